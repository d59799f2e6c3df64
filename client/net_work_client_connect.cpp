// NetWorkClient's connection step and its error reports.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "Network/operation_waiter.h"
#include "base/error_texts.h"
#include "base/strprintf.h"
#include "base/wait_cursor.h"
#include "client/app_kind.h"
#include "client/library_state.h"
#include "client/local_server.h"
#include "client/message_boxes.h"
#include "client/net_work_client.h"
#include "client/server_report.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/profile.h"
#include "platform/text.h"
#include "platform/text_literal.h"
#include "platform/handle.h"

using namespace platform::literals;

namespace {

constexpr uint32_t kDefaultTimeoutS = 1200;
constexpr uint32_t kMinTimeoutS = 3;
// The upper limit keeps seconds * 1000 inside uint32_t: 1000000 s gives 1000000000 ms.
constexpr uint32_t kMaxTimeoutS = 1000000;
constexpr size_t kMaxConnectUrls = 4095;
constexpr size_t kStartErrorRoom = 1024;

std::atomic<uint8_t> reportCounter{0};

// Stands in while no control is set. Its true answer makes Connect skip the kLocalServerNotStarted
// branch and go on to the other error kinds.
class LocalServerMayBeRunning final : public LocalServerControl {
 public:
  bool EnsureLocalServer() override { return true; }
  std::string ProgramPath() override { return {}; }
};

std::mutex controlLock;
std::shared_ptr<LocalServerControl> control;

// Takes one report from the count when it is still below 2.
bool TakeFirstReport() {
  uint8_t seen = reportCounter.load();
  // A failed exchange reloads seen, so the limit is tested again before each retry. Two threads
  // racing for the last place cannot both get it, and the count stops at 2 instead of wrapping.
  while (seen < 2)
    if (reportCounter.compare_exchange_weak(seen, seen + 1)) return true;
  return false;
}

}  // namespace

// The lock covers the choice of the object, not its use. The reference stays valid only as long as
// something owns that control, so a replacement must not drop the last owner during a call.
LocalServerControl& CurrentLocalServerControl() {
  static LocalServerMayBeRunning fallback;
  std::lock_guard guard(controlLock);
  return control ? *control : fallback;
}

void SetLocalServerControl(std::shared_ptr<LocalServerControl> replacement) {
  std::lock_guard guard(controlLock);
  control = std::move(replacement);
}

void ResetConnectReportCounter() { reportCounter = 0; }

uint32_t NetWorkClient::ReadTimeoutMs() {
  uint32_t seconds =
      static_cast<uint32_t>(platform::ReadProfileInt(szINIFILE, "NetCall", "Timeout", 0));
  // A negative setting wraps to a huge unsigned value and so fails the upper test: -5 becomes
  // 4294967291 and yields the default, 1200000 ms.
  if (seconds < kMinTimeoutS || seconds > kMaxTimeoutS) seconds = kDefaultTimeoutS;
  return seconds * 1000;
}

std::vector<CUrl> NetWorkClient::ReadConnectUrls() {
  std::string text = platform::ReadProfileString(szINIFILE, "NetCall", "ConnectUrls", "");
  if (text.size() > kMaxConnectUrls) text.resize(kMaxConnectUrls);
  std::vector<CUrl> urls;
  if (text.empty()) return urls;
  size_t start = 0;
  while (true) {
    const size_t bar = text.find('|', start);
    // Without a further bar the length is npos - start, which substr cuts at the end of the text.
    // Empty parts are kept, so "a|b|" gives "a", "b" and "".
    urls.emplace_back(platform::W1252ToUtf16(text.substr(start, bar - start)));
    if (bar == std::string::npos) return urls;
    start = bar + 1;
  }
}

// Returns 0 when connected, otherwise the negative code of the report. Configured URLs take
// precedence over the channel name, which is refreshed only when there are none.
int32_t NetWorkClient::Connect() {
  TWaitCursor cursor;
  timeoutMs_ = ReadTimeoutMs();
  const std::vector<CUrl> urls = ReadConnectUrls();
  uint32_t session = 0;
  std::string target;
  std::shared_ptr<IOperation> operation;
  if (urls.empty()) {
    RefreshChannelName();
    const std::u16string name = GetChannelName();
    target = platform::Utf16ToW1252(name);
    operation = GetClient()->Connect(name, &session, nullptr);
  } else {
    for (const CUrl& url : urls) target += platform::Utf16ToW1252(url.ToString()) + "|";
    operation = GetClient()->ConnectToUrls(urls, &session, nullptr);
  }
  const bool progress = (logLevel_ & kLogProgress) != 0;
  if (progress) Log(__FILE__, __LINE__, "Début de la connexion à %s"_w1252, target.c_str());
  // The operation holds the address of the local session, so this frame must outlive it. The wait
  // therefore has no limit, and timeoutMs_ is not applied here.
  RunOperationAndWait(platform::kInfinite, operation);
  const CNetworkErrorPtr error = operation->GetError();
  if (error == nullptr) {
    SetSessionId(session);
    if (progress) Log(__FILE__, __LINE__, "Connexion à %s réussie"_w1252, target.c_str());
    connected_ = true;
    if (!WaitsForServerRequests()) StartWaitServerRequest();
    {
      std::lock_guard guard(textLock_);
      serverSession_ = GetClient()->GetSession(session);
    }
    graceDeadline_ = 0;
    return 0;
  }
  if (progress) Log(__FILE__, __LINE__, "Connexion à %s échouée"_w1252, target.c_str());
  // EnsureLocalServer is reached only for a derived channel name. This is the one failure that
  // Connect also shows in a message box, using the text ReportConnectError has just stored.
  if (channelDerived_ && !CurrentLocalServerControl().EnsureLocalServer()) {
    const int32_t result = ReportConnectError(__FILE__, __LINE__, kLocalServerNotStarted, nullptr);
    ShowErrorMessage(GetLastMessage().c_str());
    return result;
  }
  if (singleWorkstation_)
    return ReportConnectError(__FILE__, __LINE__, kLocalServerNotFound, nullptr);
  // The error's own description is passed on here, while the kinds around it build their text from
  // the channel name.
  if (error->GetCode() == kNetErrorSeveralServers)
    return ReportConnectError(__FILE__, __LINE__, kCallerText, error->GetDescription().c_str());
  return ReportConnectError(__FILE__, __LINE__, kServerUnreachable, nullptr);
}

int32_t NetWorkClient::ReportConnectError(const char* file, int line, int32_t kind,
                                          const char* text) {
  // The system error is read first, because later calls may change it. Zero is replaced so that
  // AppendOsError gets a nonzero code.
  uint32_t code = platform::LastError();
  if (code == 0) code = 0xFFFFFFFF;
  const std::string name = platform::Utf16ToW1252(GetChannelName());
  // The leading "?" stays in the stored message but is skipped in the log line. The
  // kLocalServerNotStarted case overwrites it.
  std::string s = "?";
  switch (kind) {
    case kLocalServerNotStarted: {
      char buffer[kStartErrorRoom];
      std::snprintf(buffer, sizeof buffer, "Erreur de démarrage du serveur local %s ( Ligne %d )"_w1252,
                    CurrentLocalServerControl().ProgramPath().c_str(), line);
      // snprintf terminates even a cut text, so used is at most 1023 and at least one byte is left
      // for AppendOsError.
      const size_t used = std::strlen(buffer);
      AppendOsError(buffer + used, static_cast<int32_t>(sizeof buffer - used), code);
      s = buffer;
      break;
    }
    case kTimedOut:
      s += StrPrintf("%s (serveur %s, ligne %i)",
                     "Opération non terminée : délai d’attente dépassé."_w1252, name.c_str(), line);
      break;
    case kCallerText:
      if (text != nullptr) s += text;
      break;
    case kUserStopped:
      s += StrPrintf("%s (serveur %s, ligne %i)", "Arrêt de l'utilisateur."_w1252, name.c_str(), line);
      break;
    case kServerUnreachable:
      s += "Connexion impossible au serveur \"" + name + "\"";
      break;
    case kServerLost:
      s += "Serveur \"" + name + "\" perdu";
      break;
    case kLocalServerNotFound:
      s += StrPrintf("Serveur local Galvorn Quenzo avec le nom '%s' introuvable. (ligne %i)",
                     name.c_str(), line);
      break;
    default:
      break;
  }
  if (CurrentAppKind() != kAppO) {
    const uint32_t level = logLevel_;
    // The count is touched only when the first-reports bit is set. It is taken before the grace
    // period is tested, so a report silenced by that period still uses up one of the two places.
    const bool first = (level & kLogConnectErrorsFirst) != 0 && TakeFirstReport();
    if ((first || (level & kLogConnectErrors) != 0) && !InGracePeriod())
      Log(file, line, "%s (%d): %s", "Erreur réseau"_w1252, kind,
          s.c_str() + (s.starts_with('?') ? 1 : 0));
  }
  if (kind == kLocalServerNotStarted) {
    SetLastMessage(s);
    return -3;
  }
  SetLastMessage(s + "\nGalvorn Quenzo est en train de rechercher le serveur de nouveau. Veuillez "
                     "patienter ou cliquez sur Alt+F4 pour quitter l'application.");
  return -2;
}

// Stores and logs the same text as a connect error, but its result is -4 for each kind.
int32_t NetWorkClient::ReportConnectionLost(const char* file, int line, int32_t kind,
                                            const char* text) {
  ReportConnectError(file, line, kind, text);
  return -4;
}

std::string NetWorkClient::GetConnectErrorText(bool shortForm) {
  const CNetworkErrorPtr pending = GetPendingConnectError();
  // The cast gives null both for no pending error and for one of another type, and the last
  // message is used then. pending keeps the error alive while its server list is formatted.
  if (const auto* several = dynamic_cast<const CSeveralServersError*>(pending.get()))
    return std::string("?").append(FormatDuplicateServerReport(several->GetServers(), shortForm));
  return GetLastMessage();
}
