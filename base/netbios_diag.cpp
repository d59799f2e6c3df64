#include "base/netbios_diag.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "platform/errors.h"
#include "platform/registry.h"
#include "platform/text_literal.h"

using namespace platform::literals;
using platform::Ncb;
using platform::RegistryRoot;

namespace {

std::atomic<NetbiosFunction> gNetbios{nullptr};

uint8_t Call(Ncb& ncb) {
  const NetbiosFunction function = gNetbios.load();
  return function ? function(ncb) : platform::Netbios(ncb);
}

constexpr const char* kLinkageKey = "System\\CurrentControlSet\\Services\\NetBIOS\\Linkage";
constexpr const char* kNetbtKey = "System\\CurrentControlSet\\Services\\Netbt\\Parameters";
constexpr std::size_t kMaxSessions = 36864 / sizeof(NetbiosSessionRecord);

struct CodeText {
  uint8_t code;
  const char* text;
};
constexpr CodeText kCodeTexts[] = {
    {0x00, "Ok"},
    {0x01, "illegal buffer length"},
    {0x03, "illegal command"},
    {0x05, "command timed out"},
    {0x06, "message incomplete, issue another command"},
    {0x07, "illegal buffer address"},
    {0x08, "session number out of range"},
    {0x09, "no resource available"},
    {0x0A, "session closed"},
    {0x0B, "command cancelled"},
    {0x0D, "duplicate name"},
    {0x0E, "name table full"},
    {0x0F, "no deletions, name has active sessions"},
    {0x11, "local session table full"},
    {0x12, "remote session table full"},
    {0x13, "illegal name number"},
    {0x14, "no callname"},
    {0x15, "cannot put * in NCB_NAME"},
    {0x16, "server run on remote adapter"},
    {0x17, "name deleted"},
    {0x18, "session ended abnormally"},
    {0x19, "name conflict detected"},
    {0x21, "interface busy, IRET before retrying"},
    {0x22, "too many commands outstanding, retry later"},
    {0x23, "ncb_lana_num field invalid"},
    {0x24, "command completed while cancel occurring"},
    {0x26, "command not valid to cancel"},
    {0x30, "name defined by another local process"},
    {0x34, "environment undefined. RESET required"},
    {0x35, "required OS resources exhausted"},
    {0x36, "max number of applications exceeded"},
    {0x37, "no saps available for netbios"},
    {0x38, "requested resources are not available"},
    {0x39, "invalid ncb address or length > segment"},
    {0x3B, "invalid NCB DDID"},
    {0x3C, "lock of user area failed"},
    {0x3F, "NETBIOS not loaded"},
    {0x40, "system error"},
    {0xFF, "asynchronous command is not yet finished"},
};

// The adapter's entry of the linkage: "LanaMap" pairs (flags, adapter), the
// pair's index naming the entry of "Route".
std::string AdapterDescription(uint8_t adapter) {
  const auto map = platform::RegistryGetValue(RegistryRoot::kLocalMachine, kLinkageKey, "LanaMap");
  const auto route = platform::RegistryGetValue(RegistryRoot::kLocalMachine, kLinkageKey, "Route");
  if (!map || !route || route->type != platform::kRegMultiSz) return {};
  const std::string lanaMap = map->data.substr(0, 64);
  std::size_t index = 0;
  bool found = false;
  for (std::size_t offset = 1; offset < lanaMap.size() && !found; offset += 2)
    if (static_cast<uint8_t>(lanaMap[offset]) == adapter) index = offset / 2, found = true;
  if (!found) return {};
  const std::string routes = route->data.substr(0, 512);
  std::size_t start = 0;
  for (std::size_t i = 0; i < index && start != std::string::npos; ++i) {
    start = routes.find('\0', start);
    if (start != std::string::npos) ++start;
  }
  if (start == std::string::npos || start >= routes.size()) return {};
  const std::string entry = routes.substr(start, routes.find('\0', start) - start);
  if (entry.empty()) return {};
  std::string description;
  for (const char c : entry) {
    if (c == '"') continue;
    if (c == '{' && description.size() > 3) break;
    if (description.size() == 63) break;
    description += c;
  }
  if (!description.empty() && description.back() == ' ') description.pop_back();
  if (strcasecmp(description.c_str(), "Nbf") == 0) description = "NetBEUI";
  return description;
}

}  // namespace

NetbiosFunction SetNetbiosFunction(NetbiosFunction function) { return gNetbios.exchange(function); }

void NetbiosInitNcb(Ncb* block, uint8_t adapter, uint8_t command, platform::Event* event) {
  platform::ClearNcb(*block);
  block->lanaNum = adapter;
  block->command = command;
  if (event) {
    block->event = event;
    block->command |= platform::kNcbAsync;
  }
}

void NetbiosPrepareEnum(Ncb* block, LanaEnum* list) {
  NetbiosInitNcb(block, 0, platform::kNcbEnumerate, nullptr);
  list->length = 0;
  list->lana[0] = 0;
  block->buffer = reinterpret_cast<uint8_t*>(list);
  block->length = sizeof *list;
}

uint8_t NetbiosCancelIfPending(Ncb* block) {
  const uint8_t completion = platform::NcbCompletion(*block);
  if (completion < platform::kNrcPending && completion == block->retcode) return 0;
  Ncb cancel;
  NetbiosInitNcb(&cancel, block->lanaNum, platform::kNcbCancel, nullptr);
  cancel.buffer = reinterpret_cast<uint8_t*>(block);
  const uint8_t result = Call(cancel);
  if (result != 0 && result != 0x24) return result;
  if (block->retcode == platform::kNrcCommandCancelled || block->retcode == 0x24) block->retcode = 0;
  return 0;
}

const char* NetbiosRetCodeText(uint8_t code) {
  for (const CodeText& entry : kCodeTexts)
    if (entry.code == code) return entry.text;
  return "undefined error";
}

uint8_t NetbiosSessionStatus(uint8_t adapter, uint8_t nameNumber, const char* name, NetbiosSessionHeader* header,
                             std::vector<NetbiosSessionRecord>* sessions) {
  std::vector<uint8_t> reply(sizeof(NetbiosSessionHeader) + (sessions ? kMaxSessions * sizeof(NetbiosSessionRecord) : 0));
  Ncb ncb;
  NetbiosInitNcb(&ncb, adapter, kNcbSessionStatus, nullptr);
  ncb.num = nameNumber;
  if (name) std::memcpy(ncb.name, name, std::min<std::size_t>(std::strlen(name), sizeof ncb.name));
  ncb.buffer = reply.data();
  ncb.length = static_cast<uint16_t>(reply.size());
  const uint8_t result = Call(ncb);
  if (result != 0 && !(result == platform::kNrcIncomplete && !sessions)) return result;
  NetbiosSessionHeader head;
  std::memcpy(&head, reply.data(), sizeof head);
  if (header) *header = head;
  if (sessions) {
    const std::size_t held = std::min<std::size_t>(ncb.length, reply.size()) - sizeof head;
    const std::size_t count = std::min<std::size_t>(head.sessionCount, held / sizeof(NetbiosSessionRecord));
    sessions->resize(count);
    std::memcpy(sessions->data(), reply.data() + sizeof head, count * sizeof(NetbiosSessionRecord));
  }
  return 0;
}

// On failure "Erreur en appelant NetBIOS : <code> <text>"; otherwise a
// heading with the adapter count, then each adapter's name: compact, " %i
// lan(s): " and the names separated by ","; full, one name a line.
int32_t NetbiosAdapterReportText(std::string& text, bool compact) {
  Ncb ncb;
  LanaEnum list;
  NetbiosPrepareEnum(&ncb, &list);
  char line[160];
  const uint8_t result = Call(ncb);
  if (result != 0) {
    std::snprintf(line, sizeof line, "Erreur en appelant NetBIOS : %X %s", result, NetbiosRetCodeText(result));
    text = line;
    return 1;
  }
  const int count = std::min<int>(list.length, sizeof list.lana);
  std::snprintf(line, sizeof line, compact ? " %i lan(s): " : "Numéro(s) d'adaptateur(s) disponible(s) (total %i) :\n"_w1252,
                count);
  text = line;
  for (int i = 0; i < count; ++i) {
    char name[kNetbiosAdapterNameMax];
    NetbiosAdapterName(list.lana[i], true, name);
    if (compact && i > 0) text += ",";
    text += name;
    if (!compact) text += "\n";
  }
  return 0;
}

int32_t NetbiosAdapterReport(char* text, uint32_t size, bool compact) {
  std::string report;
  const int32_t result = NetbiosAdapterReportText(report, compact);
  if (size > 0) {
    const std::size_t length = std::min<std::size_t>(report.size(), size - 1);
    std::memcpy(text, report.data(), length);
    text[length] = '\0';
  }
  return result;
}

int32_t NetbiosAdapterName(uint8_t adapter, bool, char* text) {
  return std::snprintf(text, kNetbiosAdapterNameMax, "%i %s", adapter, AdapterDescription(adapter).c_str());
}

uint32_t GetNetbtKeepAlive() {
  const auto value = platform::RegistryGetValue(RegistryRoot::kLocalMachine, kNetbtKey, "SessionKeepAlive");
  const std::optional<uint32_t> ms = value ? platform::AsDword(*value) : std::nullopt;
  return ms ? *ms / 60000 : 0;
}

uint32_t SetNetbtKeepAlive(uint32_t minutes) {
  if (platform::RegistrySetValue(RegistryRoot::kLocalMachine, kNetbtKey, "SessionKeepAlive",
                                 platform::DwordValue(minutes * 60000)))
    return 0;
  return platform::LastError();
}
