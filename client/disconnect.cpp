// The user's stop of a waiting request, and the orderly disconnection.
#include "base/wait_dialog.h"
#include "client/control_exports.h"
#include "client/long_operation.h"
#include "client/message_boxes.h"
#include "client/net_work_client.h"
#include "platform/msgbox.h"
#include "platform/text_literal.h"
#include "platform/window.h"

using namespace platform::literals;

namespace {

constexpr uint32_t kCancelRequest = 0x20005;
constexpr uint32_t kDisconnectRequest = 0xFFFFFFFF;
constexpr uint32_t kDisconnectWaitMs = 1000;
constexpr uint32_t kQuitInstead = 1u << 25;
constexpr uint32_t kConfirmFirst = 1u << 27;
constexpr uint32_t kVkControl = 0x11;

void ClearStopFlags(TLongOperationWait* window) {
  if (window == nullptr) return;
  window->stopRequested = 0;
  window->cancelled = 0;
}

// Requests whose first stop only asks for confirmation (with bit 27).
bool ConfirmsFirst(uint32_t code) {
  // The class is bits 16 to 23; the top byte is ignored. 0xF0084 gives class 15 and number 132, so
  // it asks first; 0xF0085 gives 133 and does not.
  const uint32_t requestClass = (code >> 16) & 0xFF;
  return requestClass <= 2 || (requestClass == 15 && (code & 0xFFFF) < 133);
}

}  // namespace

// A stop ends in one of three ways: a question on the wait window, a one-way cancellation naming
// the waiter's request, or, with bit 25 or the Control key down, leaving the application.
void NetWorkClient::OnUserCancel(const std::shared_ptr<CallWaiter>& waiter, int32_t flags,
                                 uint32_t code) {
  const uint32_t bits = static_cast<uint32_t>(flags);
  TLongOperationWait* window = LongOperationWindow();
  if (!(bits & kQuitInstead) && !platform::IsKeyDown(kVkControl)) {
    // Once stopRequested is set, a further stop skips the question and cancels; without a window
    // there is nothing to ask on, so it cancels at once.
    if ((bits & kConfirmFirst) && window != nullptr && !window->stopRequested && ConfirmsFirst(code)) {
      window->StartStopQuery();
      return;
    }
    const uint32_t number = waiter->requestNumber;
    if (logLevel_ & kLogData)
      Log(__FILE__, __LINE__, "%s: MsgID=%d", "Annulation d’une opération trop longue"_w1252,
          static_cast<int>(number));
    SendOneWay(kCancelRequest, &number, sizeof number, nullptr, nullptr)->Run();
    ClearStopFlags(window);
    return;
  }
  // Cleared before the question, so that a No leaves the window ready for a new stop.
  ClearStopFlags(window);
  if (!QuietMode() &&
      ShowMessageBox("Etes-vous sûr de vouloir quitter l'application ?"_w1252,
                     platform::kMbYesNo | platform::kMbIconQuestion) != platform::kIdYes)
    return;
  FatalClose(true);
}

// A late answer changes only the log text: nothing is returned, and Disconnect goes on either way.
void NetWorkClient::SendDisconnectNotice() {
  NetCallTrailer trailer;
  trailer.words[0] = kDisconnectRequest;
  CMessageBuffer reply;  // its content is not read
  const std::shared_ptr<CallWaiter> waiter = Send(false, trailer, nullptr, 0, &reply, nullptr);
  waiter->Run();
  // At the limit the wait cancels the request and waits for that to take
  // effect: nothing writes to `trailer` or `reply` afterwards.
  const bool inTime = waiter->Wait(kDisconnectWaitMs);
  if (logLevel_ & kLogData)
    Log(__FILE__, __LINE__, "%s : CALLTYPE_DISCONNECT",
        inTime ? "Données envoyées"_w1252 : "Annulé la requête"_w1252);
}

void NetWorkClient::Disconnect() {
  const uint32_t session = GetSessionId();
  // Switched off first, or the client could reopen the connection being taken down. The notice
  // still needs that connection, so it precedes the actual disconnection.
  GetClient()->SetAutoReconnect(session, false);
  SendDisconnectNotice();
  RunOperationAndWait(platform::kInfinite, GetClient()->Disconnect(session, nullptr));
}

void NetWorkClient::Stop() {
  if (!connected_) return;
  Disconnect();
  GetClient()->CloseSession(GetSessionId(), NET_ERROR(kNetErrorCancelled));
  SetLoggedIn(false);
  selfUpdatePending_ = true;
  connected_ = false;
  CancelAllCalls(NET_ERROR(kNetErrorCancelled), true);
  PurgeFinishedCalls();
  // Reset last: Disconnect and CloseSession above both work with this id.
  SetSessionId(0);
}

// Unlike Stop, leaves connected_, the session id and automatic reconnection as they are, so the
// connection can come back.
void NetWorkClient::CloseConnection() {
  if (const std::shared_ptr<CConnection> connection = GetClient()->GetConnection(GetSessionId()))
    connection->Close();
}
