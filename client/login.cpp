/*
 * Connects the program to its server and takes over what the server answers. NetCallConnect either
 * opens the server-choice dialog or calls the client's Login, which runs LoginLoop, which repeats
 * LoginExchange while the answer is "log in again". An exchange sends the request and, on result
 * 0, lets TakeAnswer fill the process-wide tables (mbrSys, pTimeMod, wServerOptions) in a fixed
 * order before the profile is read. The logged-in mark is set at the start of that step and
 * withdrawn by the loop on any final result but 0. A server notice is shown or posted later
 * through a delayed notification.
 */
#include "client/login.h"

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "base/dtime.h"
#include "base/notification_registry.h"
#include "client/app_kind.h"
#include "client/connect_dialog.h"
#include "client/control_exports.h"
#include "client/login_checks.h"
#include "client/long_operation.h"
#include "client/main_window_messages.h"
#include "client/message_boxes.h"
#include "client/net_work_client.h"
#include "client/netcall.h"
#include "client/netcall_bytes.h"
#include "client/workstation.h"
#include "datamodel/db_request.h"
#include "datamodel/helpers.h"
#include "datamodel/profile.h"
#include "datamodel/records.h"
#include "platform/clock_setter.h"
#include "platform/text_literal.h"

using namespace platform::literals;

uint16_t wServerOptions = 0;

namespace {

constexpr uint32_t kLoginRequestCode = 0;
constexpr uint32_t kAgainPauseMs = 100;
constexpr int32_t kClockToleranceS = 40;
constexpr uint32_t kNoticeEvent = 4;
constexpr uint32_t kNoticeDelayMs = 1500;
constexpr uint32_t kResetStamp = 2;
constexpr size_t kResetStampIndex = 9;
constexpr uint32_t kResetStampMark = 0xFFFFFFFE;

std::atomic<bool> dialogOpen{false};

// Server results of a refused login.
constexpr int32_t kServerError = 2;
constexpr int32_t kRefused = 1;
constexpr int32_t kRefusedNotify = 3;

// The reply as text: up to its first NUL.
std::string ReplyText(const std::vector<unsigned char>& reply) {
  const auto* bytes = reinterpret_cast<const char*>(reply.data());
  return std::string(bytes, strnlen(bytes, reply.size()));
}

void SetLocalClock(TDTime local) {
  // The server's time is local, while the clock setter takes UTC as one 64-bit value, joined here
  // from the two 32-bit halves.
  const FILETIME time = TDTimeToFileTime(UTCTime(local));
  platform::SystemClockSetter().SetUtc((static_cast<uint64_t>(time.high) << 32) | time.low);
}

int32_t ShowLoginNotice(intptr_t context, uint32_t, uint32_t) {
  // Taken out of the registry before the buffer is handed on or released, so no later notification
  // can arrive with a stale pointer.
  UnregisterNotify(&ShowLoginNotice, context);
  char* buffer = reinterpret_cast<char*>(context);
  if ((static_cast<uint8_t>(buffer[0]) & kNoticeToHost) != 0) {
    PostEnvoyer(0, context);  // the host owns the buffer now (delete[])
    return 0;
  }
  // A notice can consist of its flag alone; then there is no text to show and the buffer is just
  // released.
  if (buffer[1] != '\0') ShowErrorMessage(buffer + 1);
  delete[] buffer;
  return 0;
}

void RegisterNotice(uint8_t flag, const std::string& text) {
  // Flag byte, text and NUL: a text of 3 characters takes 5 bytes. The pointer travels as the
  // notification's context, and ShowLoginNotice settles who releases it.
  char* buffer = new char[text.size() + 2];
  buffer[0] = static_cast<char>(flag);
  std::memcpy(buffer + 1, text.c_str(), text.size() + 1);
  RegisterPinnaxNotify(&ShowLoginNotice, reinterpret_cast<intptr_t>(buffer), kNoticeEvent, kNoticeDelayMs);
}

// What a result 0 brings, checked and taken in the login's order.
uint32_t TakeAnswer(uint32_t flags, const LoginAnswer& answer, platform::WindowHandle* window) {
  GetNetWorkClient()->SetLoggedIn(true);
  if (!loginchecks::OnStartClient(GetMainWindow(1))) FatalClose(true);
  SetServerVersion(answer.version);
  const int32_t version = VersionFromStr(answer.version.c_str());
  const int32_t ours = VersionFromStr(kClientServerVersion);
  // With the exact flag any difference ends the login without a message, and the caller sees 3072.
  // Without it a newer server is accepted and only an older one is refused, with a message.
  if ((flags & kConnectExactVersion) != 0 && version != ours) return kLoginOtherVersion;
  if (version < ours) {
    ShowErrorMessage("Votre Serveur Galvorn Quenzo a besoin d'une mise à jour. Veuillez vous "
                     "adresser au service après-vente."_w1252);
    return kLoginNotConnected;
  }
  const TDTime now = SystemTime();
  const auto serverTime = static_cast<TDTime>(answer.head.serverTime);
  // A gap of up to 40 s in either direction is tolerated; from 41 s the local clock is set. A
  // server time of 0 means none was given and must not be compared.
  if (serverTime != 0 && (static_cast<int64_t>(now) - serverTime > kClockToleranceS ||
                          static_cast<int64_t>(serverTime) - now > kClockToleranceS))
    SetLocalClock(serverTime);
  // Read before the copy below overwrites the record, for the comparison at the end.
  const int16_t previousEuro = mbrSys.PrincipalEURO;
  std::memcpy(static_cast<void*>(&mbrSys), answer.head.system, sizeof answer.head.system);
  for (size_t id = 0; id < LoginAnswerHead::kTables; ++id) {
    pTimeMod[1][id] = answer.head.stamps[id].a;
    pTimeMod[0][id] = answer.head.stamps[id].b;
  }
  // Only the main application checks continuity. A positive result has the loop log in again, a
  // negative one fails the login, and in both cases the options, notice and profile of this answer
  // are not taken.
  if (CurrentAppKind() == kAppMain) {
    const int32_t c = loginchecks::CheckContinuity(answer.head.continuity, static_cast<uint32_t>(now), window);
    if (c > 0) return kLoginAgain;
    if (c < 0) return kLoginFailed;
  }
  wServerOptions = answer.head.options;
  // A nonzero flag is enough to register a notice, even with an empty text.
  if (!QuietMode() && (!answer.notice.empty() || answer.head.noticeFlag != 0))
    RegisterNotice(answer.head.noticeFlag, answer.notice);
  const auto result = static_cast<uint32_t>(DB_ReadProfile());
  // A changed value replaces the stamps just received in row 0, so this must follow the loop that
  // filled them. A previous value of 0 does not count as a change.
  if (previousEuro != 0 && previousEuro != mbrSys.PrincipalEURO) {
    for (uint32_t& stamp : pTimeMod[0]) stamp = kResetStamp;
    pTimeMod[0][kResetStampIndex] = kResetStampMark;
  }
  return result;
}

}  // namespace

NetCallLoginRequest BuildLoginRequest() {
  NetCallLoginRequest request{};
  request.kindLetter = GetAppKindLetter();
  char poste[16];
  uint32_t session = 0;
  GetPosteName(poste, &session);
  // The name's field of 16 reaches the application name's first byte,
  // which is written after it.
  CopyPosteName(reinterpret_cast<char*>(&request) + offsetof(NetCallLoginRequest, posteName), nullptr, 16);
  request.sessionId = session;
  const char* name = NetCallInit(nullptr);
  // Clears the byte the workstation name may have reached, and leaves zeros after a short name. At
  // most 9 characters follow, so the tenth byte stays NUL.
  std::memset(request.applicationName, 0, sizeof request.applicationName);
  std::memcpy(request.applicationName, name, strnlen(name, sizeof request.applicationName - 1));
  request.size = sizeof request;
  return request;
}

uint32_t LoginExchange(uint32_t flags, platform::WindowHandle* window) {
  if ((flags & kConnectExactVersion) == 0 && GetNetWorkClient()->IsSelfUpdatePending()) {
    // The mark is down while the update runs and comes back if it fails, so a later login tries
    // the update again before sending anything.
    GetNetWorkClient()->SetSelfUpdatePending(false);
    if (!loginchecks::RunSelfUpdate(flags)) {
      GetNetWorkClient()->SetSelfUpdatePending(true);
      return kLoginFailed;
    }
  }
  const NetCallLoginRequest request = BuildLoginRequest();
  // The answer with its length: its head is read only when all of it came.
  std::vector<unsigned char> reply;
  const int32_t r = CallForBytes(&NetCall, kLoginRequestCode, &request, sizeof request, reply);
  if (r == 0) {
    LoginAnswer answer;
    // An empty or short answer counts as a failed login even though the call itself gave 0;
    // nothing of it is taken.
    if (reply.empty() || !DecodeLoginAnswer(reply.data(), reply.size(), answer)) return kLoginFailed;
    return TakeAnswer(flags, answer, window);
  }
  if (r == kServerError) {
    ShowErrorMessage(ReplyText(reply).c_str());
    return kLoginFailed;
  }
  if (r == kRefused || r == kRefusedNotify) {
    GetNetWorkClient()->SetLoginRefused(true);
    // Other kinds of application get no message unless the server-choice dialog is open; they
    // still see the refused mark and the result 1024. Result 3 also posts a message to the host.
    if (ServerChoiceDialogOpen() || CurrentAppKind() == kAppMain) ShowErrorMessage(ReplyText(reply).c_str());
    if (r == kRefusedNotify) PostEnvoyer(1, 0);
    return kLoginNotConnected;
  }
  return kLoginFailed;
}

uint32_t LoginLoop(uint32_t flags) {
  platform::WindowHandle window = 0;
  uint32_t r = LoginExchange(flags, &window);
  // The same window variable goes through every round, so a warning window handed out in one is
  // still known after the last and is destroyed once.
  while (r == kLoginAgain) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kAgainPauseMs));
    r = LoginExchange(flags, &window);
  }
  // A nonzero status of the profile read lands here too, although TakeAnswer had already marked
  // the client as logged in.
  if (r != kLoginOk) GetNetWorkClient()->SetLoggedIn(false);
  if (window != 0) platform::DestroyWindow(window);
  return r;
}

uint32_t NetWorkClient::Login(uint32_t flags) {
  statistics_.m_CallConnect.Increment();
  // The login's own request is not refused as nested one level too deep;
  // the limit comes down again however the login ends.
  struct RaisedLimit {
    // Whether the limit was raised is decided once and remembered, so the destructor undoes
    // exactly that. With depth and limit both 3, the limit is 4 during the login and 3 again
    // after.
    explicit RaisedLimit(std::atomic<uint32_t>& value, bool raise) : limit(value), raised(raise) {
      if (raised) ++limit;
    }
    ~RaisedLimit() {
      if (raised) --limit;
    }
    std::atomic<uint32_t>& limit;
    const bool raised;
  } raise(maxCallDepth_, callDepth_.load() == maxCallDepth_.load());
  return LoginLoop(flags);
}

bool ServerChoiceDialogOpen() { return dialogOpen.load(); }
void SetServerChoiceDialogOpen(bool open) { dialogOpen = open; }

uint32_t NetCallConnect(uint32_t flags) {
  const bool quiet = (flags & kConnectQuiet) != 0;
  SetQuietMode(quiet);
  if ((flags & kConnectDialog) != 0) {
    // Quiet mode forbids the dialog, so asking for both connects nothing.
    if (quiet) return kLoginNotConnected;
    SetServerChoiceDialogOpen(true);
    const intptr_t result = RunServerChoiceDialog(GetMainWindow(1));
    SetServerChoiceDialogOpen(false);
    return result > 0 ? kLoginOk : kLoginNotConnected;
  }
  const std::shared_ptr<NetWorkClient> client = GetNetWorkClient();
  // Forgets a refusal from an earlier attempt, so the mark afterwards speaks of this login only.
  client->SetLoginRefused(false);
  return client->Login(flags);
}
