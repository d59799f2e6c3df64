/*
 * Carries names and notices between the host's C calls and the shared client, converting the
 * server's UTF-16 names to Windows-1252 on the way out. Two calls are linked by a stored name:
 * NotifyServerReconnect sets it and SetSNS_tamp uses it up. The exported GetServerComputerName
 * does not read that stored name; it asks for the connected peer's information.
 */
#include <atomic>
#include <cstring>

#include "base/dtime.h"
#include "base/host_hooks.h"
#include "base/strprintf.h"
#include "base/system_info.h"
#include "client/server_requests.h"
#include "client/control_exports_channel.h"
#include "client/db_log.h"
#include "client/login_checks.h"
#include "client/net_work_client.h"
#include "client/netcall.h"
#include "datamodel/records.h"
#include "platform/text.h"

namespace {

constexpr uint32_t kAsyncMessageRegistration = 0x1C0000;
constexpr uint32_t kRealChannelBytes = 5;

// Cuts the text to fit and ends it with a NUL: a size of 5 takes at most 4 characters.
void CopyText(const std::string& text, char* buffer, uint32_t size) {
  if (buffer == nullptr || size == 0) return;
  const size_t n = std::min<size_t>(text.size(), size - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

}  // namespace

std::string NetWorkClient::GetServerComputerName() {
  // The copy returned is made under the lock, so a caller never sees a name that another thread is
  // replacing.
  std::lock_guard guard(textLock_);
  return serverComputerName_;
}

void NetWorkClient::SetServerComputerName(std::string name) {
  std::lock_guard guard(textLock_);
  serverComputerName_ = std::move(name);
}

void NotifyServerReconnect(const char* serverComputer) {
  const std::shared_ptr<NetWorkClient> client = GetNetWorkClient();
  if (!client->IsConnected()) return;
  client->SetServerComputerName(serverComputer != nullptr ? serverComputer : "");
  if (auto* hook = reinterpret_cast<void (*)()>(FindHostExport("_OnServerReconnect@0"))) hook();
}

void SetNetCallChannelName(const char* name) {
  GetNetWorkClient()->SetHostChannelName(name != nullptr ? name : "");
}

char* GetNetCallChannelName(char* buffer, uint32_t size) {
  CopyText(GetNetWorkClient()->GetHostChannelName(), buffer, size);
  return buffer;
}

void GetServerComputerName(char* buffer, uint32_t size) {
  PeerInfo server;
  std::string name;
  if (GetNetWorkClient()->GetServerInfo(server)) name = platform::Utf16ToW1252(server.computerName);
  CopyText(name, buffer, size);
}

int32_t GetRealChannelName(char* buffer) {
  const std::shared_ptr<NetWorkClient> client = GetNetWorkClient();
  // `buffer` must not be null: without a connection its first byte is written directly, without
  // CopyText's check.
  if (client->IsConnected())
    CopyText(platform::Utf16ToW1252(client->GetChannelName()), buffer, kRealChannelBytes);
  else
    buffer[0] = '\0';
  return 0;
}

bool IsServerSameComputer() {
  PeerInfo server;
  if (!GetNetWorkClient()->GetServerInfo(server)) return true;
  return platform::UpperUtf16(server.computerName) == platform::UpperUtf16(GetComputerNameStrW());
}

void SetSNS_tamp() {
  const std::shared_ptr<NetWorkClient> client = GetNetWorkClient();
  const std::string computer = client->GetServerComputerName();
  // An empty name means that no notice is waiting, or that its stamp was already saved.
  if (!client->IsConnected() || computer.empty() || mbrSys.Num_Facture == 0) return;
  loginchecks::SaveServerStamp(platform::Utf16ToW1252(client->GetChannelName()), computer,
                               static_cast<uint32_t>(SystemTime()));
  // Clearing the name makes the next call return early until another notice stores one.
  client->SetServerComputerName({});
}

int32_t NetCall_EnableAsyncMessage(uint32_t id, platform::WindowHandle window) {
  SetAsyncWindow(id, window);
  // The window is registered before the server is told of the id, so it is in place when the first
  // message can arrive.
  const int32_t r = NetCall(kAsyncMessageRegistration, &id, sizeof id, nullptr, 0);
  // A refusal by the server shows in this log line alone, since the result is 0 either way.
  if (id != 0) {
    std::string line = StrPrintf("Registration de serveur Async Message %08X: %s", id, r == 0 ? "OK" : "Erreur");
    WriteClientLine(line.c_str(), nullptr, true);
  }
  return 0;
}
