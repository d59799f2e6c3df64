// One attempt of a request: sent from the caller's memory, waited for, its
// reply decoded and its server message handled.
#include <cstring>

#include "base/filetime.h"
#include "base/strprintf.h"
#include "base/system_time.h"
#include "client/long_operation.h"
#include "client/main_window_messages.h"
#include "client/message_boxes.h"
#include "client/net_work_client.h"
#include "client/reply_copy.h"
#include "client/server_requests.h"
#include "platform/clock.h"
#include "platform/text_literal.h"

using namespace platform::literals;

namespace {

// Set on the code of a request made inside another one: 0x20001 goes out as 0x80020001.
constexpr uint32_t kNestedMark = 0x80000000;
constexpr uint32_t kInformationBox = 1u << 28;
constexpr uint32_t kInformationBoxFlags = 0x10040;  // information icon, set foreground
// Drops bits 24 to 30 before the comparison, so 0x8103F006 counts as 0x8003F006.
constexpr uint32_t kNoticeMask = 0x80FFFFFF;
constexpr uint32_t kNoticeResults[] = {0x8003F001, 0x8003F006};

// Bits 16 to 23 of the code: 0x1E0001 gives 0x1E. Class 0 is a login; the nested mark in bit 31
// does not disturb the result.
uint32_t RequestClass(uint32_t code) { return (code >> 16) & 0xFF; }

std::string UtcStamp() {
  FILETIME now;
  const uint64_t value = platform::Clock().NowUtc();
  now.low = static_cast<uint32_t>(value);
  now.high = static_cast<uint32_t>(value >> 32);
  SYSTEMTIME time{};
  FileTimeToSystemTime(now, time);
  return StrPrintf("%02d:%02d:%02d", time.wHour, time.wMinute, time.wSecond);
}

}  // namespace

// Returns the server's result, or a negative code of the client's own: -4 asks the caller to try
// again, and a lost connection returns what ReportConnectionLost gives. The path is Send,
// WaitForReply, DecodeReply, then the server's message if the result is negative.
int32_t NetWorkClient::CallOnce(uint32_t code, const void* input, uint32_t inputSize, void* output,
                                uint32_t outputSize) {
  statistics_.m_Request.Increment();
  statistics_.m_SendBytes.Add(static_cast<int32_t>(inputSize));
  const bool isLogin = RequestClass(code) == 0;
  if (callDepth_ > 1 && !isLogin) code |= kNestedMark;
  NetCallTrailer trailer;
  trailer.words[0] = code;
  CMessageBuffer reply;
  const std::shared_ptr<CallWaiter> waiter =
      Send(false, trailer, input, inputSize, &reply, intermediateAnswerHandler_);
  waiter->Run();
  const uint32_t number = waiter->requestNumber;
  statistics_.m_LastMessageID.Set(static_cast<int32_t>(number));
  if (logLevel_ & kLogData)
    Log(__FILE__, __LINE__, "%s : MsgID=%d, CallType=%x, InBuf=%s", "Données envoyées"_w1252,
        static_cast<int>(number), code, DumpBytes(input, inputSize).c_str());
  // Raised for the wait alone and lowered before the first return, so code that runs during the
  // wait can tell a login.
  if (isLogin) inLogin_ = true;
  int32_t result = 0;
  const bool ok = WaitForReply(code, input, inputSize, waiter, result);
  if (isLogin) inLogin_ = false;
  if (!ok) {
    // Send was given the address of the local `reply`, so the request is cancelled before that
    // buffer goes out of scope. `result` already holds what WaitForReply decided.
    waiter->Cancel(NET_ERROR(kNetErrorCancelled), true);
    return result;
  }
  if (const CNetworkErrorPtr error = waiter->GetError()) {
    PurgeFinishedCalls();
    statistics_.m_LastError.Set(StrPrintf("%s %d (%s) line = %d file = %s", UtcStamp().c_str(),
                                          error->GetCode(), error->GetDescription().c_str(),
                                          error->GetLocation().line, error->GetLocation().file));
    if (error->GetCode() == kNetErrorTryAgain) return -4;
    return ReportConnectionLost(__FILE__, __LINE__, kCallerText, error->GetDescription().c_str());
  }
  const uint8_t* data = nullptr;
  uint32_t length = 0;
  // A reply that cannot be decoded is treated as a broken connection, with the protocol error's
  // text, since no result can be read from it.
  if (!DecodeReply(reply, output, outputSize, result, &data, &length)) {
    Log(__FILE__, __LINE__, "%s : MsgID=%d, %u octets", "Réponse sans en-queue"_w1252,
        static_cast<int>(number), reply.GetLength());
    return ReportConnectionLost(__FILE__, __LINE__, kCallerText,
                                NET_ERROR(kNetErrorProtocol)->GetDescription().c_str());
  }
  statistics_.m_RecvBytes.Add(static_cast<int32_t>(length));
  if (logLevel_ & kLogData)
    Log(__FILE__, __LINE__, "%s : MsgID=%d, retCode=%x, OutMsg=%s", "Données reçues"_w1252,
        static_cast<int>(number), static_cast<uint32_t>(result), DumpMessage(reply).c_str());
  if (result < 0) {
    // Without a text the stored message and the caller's output stay as they were, and the box
    // below shows the message stored before.
    if (length != 0) {
      HandleServerMessage(result, ServerText(data, length));
      ZeroOrdinaryOutput(output, outputSize);
    }
    // inLogin is already clear: the call's own class tells a login.
    if (callDepth_ == 1 && !inLogin_ && !isLogin) {
      const std::string text = GetLastMessage();
      // Quiet mode is tested here for the information box only; the other branch calls
      // ShowErrorMessage in either mode.
      if (static_cast<uint32_t>(result) & kInformationBox) {
        if (!QuietMode()) ShowMessageBox(text.c_str(), kInformationBoxFlags);
      } else {
        ShowErrorMessage(text.c_str());
      }
      // Posted whatever box was chosen above, but only for an outermost call that is no login.
      for (const uint32_t notice : kNoticeResults)
        if ((static_cast<uint32_t>(result) & kNoticeMask) == notice) PostEnvoyer(1, 0);
    }
  }
  return result;
}

// The path for threads that must not pump messages or show anything: no wait window, no
// reconnection, no box and no stored message. A failure of the server comes back as its own
// negative result. The client's codes are -5 not connected, -4 login needed, self-update due or
// try again, and -2 any other error.
int32_t NetWorkClient::CallFromOtherThread(uint32_t code, const void* input, uint32_t inputSize,
                                           void* output, uint32_t outputSize) {
  if (!IsConnected()) return -5;
  if (NeedsLogin(code) || IsSelfUpdatePending()) return -4;
  NetCallTrailer trailer;
  trailer.words[0] = code;
  statistics_.m_Request.Increment();
  statistics_.m_SendBytes.Add(static_cast<int32_t>(inputSize));
  CMessageBuffer reply;
  const std::shared_ptr<CallWaiter> waiter =
      Send(false, trailer, input, inputSize, &reply, intermediateAnswerHandler_);
  waiter->Run();
  const uint32_t number = waiter->requestNumber;
  // No time-out applies here: the wait ends with the reply or with an error, for instance when the
  // session is stopped. The line about the sent data is therefore logged after the wait, unlike in
  // CallOnce.
  waiter->Wait(platform::kInfinite);
  if (logLevel_ & kLogData)
    Log(__FILE__, __LINE__, "%s : MsgID=%d, CallType=%x, InBuf=%s", "Données envoyées"_w1252,
        static_cast<int>(number), code, DumpBytes(input, inputSize).c_str());
  if (const CNetworkErrorPtr error = waiter->GetError())
    return error->GetCode() == kNetErrorTryAgain ? -4 : -2;
  int32_t result = 0;
  const uint8_t* data = nullptr;
  uint32_t length = 0;
  if (!DecodeReply(reply, output, outputSize, result, &data, &length)) {
    Log(__FILE__, __LINE__, "%s : MsgID=%d, %u octets", "Réponse sans en-queue"_w1252,
        static_cast<int>(number), reply.GetLength());
    return -2;
  }
  statistics_.m_RecvBytes.Add(static_cast<int32_t>(length));
  if (logLevel_ & kLogData)
    Log(__FILE__, __LINE__, "%s : MsgID=%d, retCode=%x, OutMsg=%s", "Données reçues"_w1252,
        static_cast<int>(number), static_cast<uint32_t>(result), DumpMessage(reply).c_str());
  return result;
}
