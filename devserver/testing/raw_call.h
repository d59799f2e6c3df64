#pragma once
// A NetCall request sent raw through a test's CClient session: the payload,
// then the 32-byte trailer holding the code (none when `bare`), and the
// reply split back into its result and data.
#include <string>

#include "Network/operation_waiter.h"
#include "base/little_endian.h"
#include "devserver/netcall_message.h"
#include "platform/text.h"
#include "testing/net_test_programs.h"

namespace devserver {

constexpr uint32_t kRawCallTimeoutMs = 20'000;

struct Call {
  int32_t result = 0;
  Bytes data;
  std::string error;  // a failure of the transport or of the reply's form
};

// One NetCall message (the payload, then the trailer unless `bare`) and its reply.
inline Call Send(testing_support::EchoClient& client, uint32_t code, const Bytes& payload, bool bare = false) {
  Bytes message = payload;
  if (!bare) {
    message.resize(payload.size() + kTrailerSize, 0);
    StoreLittle(message.data() + payload.size(), code);
  }
  auto request = std::make_shared<CRequestManager::Request>();
  request->message.Append(message.data(), static_cast<uint32_t>(message.size()));
  CMessageBuffer reply;
  request->reply = &reply;
  auto operation = client.Client().SendRequest(client.SessionId(), request, nullptr);
  Call call;
  if (!RunOperationAndWait(kRawCallTimeoutMs, operation)) {
    operation->Cancel(NET_ERROR(kNetErrorCancelled), true);
    call.error = "no reply in time";
    return call;
  }
  if (operation->HasError()) {
    call.error = platform::W1252ToUtf8(operation->GetError()->Describe());
    return call;
  }
  Bytes bytes(reply.GetLength());
  if (!bytes.empty()) reply.CopyOut(bytes.data(), 0, static_cast<uint32_t>(bytes.size()));
  if (bytes.size() < kTrailerSize) {
    call.error = "a reply without trailer";
    return call;
  }
  call.result = static_cast<int32_t>(LoadLittle<uint32_t>(bytes.data() + bytes.size() - kTrailerSize));
  call.data.assign(bytes.begin(), bytes.end() - kTrailerSize);
  return call;
}

}  // namespace devserver
