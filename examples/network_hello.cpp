// A host program using the network library of libTRMCall.so: one operation
// pool, a server and a client in the same process over loopback TCP, one
// request and its answer, then the shutdown in the order the objects need
// (client, server, pool).
#include <cctype>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>
#include <memory>
#include <string>

#include "Network/client.h"
#include "Network/message_buffer.h"
#include "Network/operation_pool.h"
#include "Network/operation_waiter.h"
#include "Network/protocol_tcp.h"
#include "Network/server.h"
#include "Network/server_local_peer_info.h"
#include "Network/url.h"
#include "platform/text.h"

namespace {

// Applied to each wait separately, so a slow run can last longer than these ten seconds in total.
constexpr uint32_t kTimeoutMs = 10'000;

// The string gets its full length first, because CopyOut writes straight into its storage.
std::string Text(const CMessageBuffer& message) {
  std::string text(message.GetLength(), '\0');
  message.CopyOut(text.data(), 0, static_cast<uint32_t>(text.size()));
  return text;
}

// Waits for the next request reaching the server.
struct Incoming {
  std::shared_ptr<CRemotePeer> peer;
  CMessageBuffer message;
  uint32_t number = 0;
};
// The target holds addresses inside `incoming`, which must therefore outlive the operation. The
// operation is returned for the caller to run, and the fields are to be read only once it has
// completed.
std::shared_ptr<IOperation> WaitForRequest(CServer& server, Incoming& incoming) {
  auto target = std::make_shared<CRequestManager::RequestTarget>();
  target->peer = &incoming.peer;
  target->message = &incoming.message;
  target->number = &incoming.number;
  return server.WaitRequest(target, nullptr);
}

// An operation that carries no error is reported as timed out, so call this only after a wait
// returned false or HasError was true. The result is the exit code, which lets callers return it
// directly.
int Fail(const char* step, const std::shared_ptr<IOperation>& operation) {
  std::fprintf(stderr, "network_hello: %s failed: %s\n", step,
               operation->HasError() ? platform::W1252ToUtf8(operation->GetError()->Describe()).c_str()
                                     : "timed out");
  return 1;
}

}  // namespace

int main() {
  // Created outside the block below so that it outlives the client and the server, which both use
  // it.
  auto pool = std::make_shared<COperationPool>();
  int result = 0;
  {
    // The server listens on a free loopback port.
    auto info = std::make_shared<CServerLocalPeerInfo>(GUID{});
    info->SetName(u"network_hello");
    auto server = std::make_shared<CServer>(info, pool);
    // The server's constructor takes the info, so the link back can only be set once the server
    // exists.
    info->SetServer(server);
    // Port 0 lets the system choose, so the real address has to be read back from GetListenUrls.
    server->Listen(CreateProtocolTcp(pool), CUrl(u"tcp://127.0.0.1:0"));
    std::vector<CUrl> urls;
    // Polls up to 1000 times with 10 ms pauses, about ten seconds, and stops at the first address
    // reported.
    for (int i = 0; i < 1000 && urls.empty(); ++i) {
      urls = server->GetListenUrls();
      if (urls.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (urls.empty()) {
      std::fprintf(stderr, "network_hello: the server could not listen\n");
      return 1;
    }
    std::printf("server listening on %s\n", platform::Utf16ToUtf8(urls.front().ToString()).c_str());

    // The client connects by address.
    auto client = std::make_shared<CClient>(pool, nullptr, std::make_shared<CClientLocalPeerInfo>(GUID{}));
    client->AddProtocol(CreateProtocolTcp(pool));
    uint32_t session = 0;
    auto connect = client->ConnectToUrls(urls, &session, nullptr);
    // The wait comes first in the test: HasError and `session` mean something only once the
    // operation has ended.
    if (!RunOperationAndWait(kTimeoutMs, connect) || connect->HasError()) return Fail("connecting", connect);
    std::printf("client connected, session %u\n", session);

    // One request; the server answers it in upper case.
    Incoming incoming;
    // Both sides run on this one thread, so the server's wait and the client's send are each
    // started without blocking. Waiting for the send here would stall until the timeout, as its
    // reply comes from the SendAnswer further down.
    auto wait = WaitForRequest(*server, incoming);
    auto waitDone = std::make_shared<COperationWaiter>(wait);
    waitDone->Run();
    auto request = std::make_shared<CRequestManager::Request>();
    const std::string question = "bonjour";
    request->message.Append(question.data(), static_cast<uint32_t>(question.size()));
    CMessageBuffer reply;
    // The reply is written through this pointer, so the buffer must live until the send has
    // completed.
    request->reply = &reply;
    auto send = client->SendRequest(session, request, nullptr);
    auto sendDone = std::make_shared<COperationWaiter>(send);
    sendDone->Run();

    if (!waitDone->Wait(kTimeoutMs) || wait->HasError()) return Fail("receiving the request", wait);
    std::string text = Text(incoming.message);
    std::printf("server received request %u: \"%s\"\n", incoming.number, text.c_str());
    // The cast to unsigned char matters for bytes above 127: toupper is undefined for negative
    // values other than EOF. Here "bonjour" becomes "BONJOUR".
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    auto answer = std::make_shared<CRequestManager::Answer>();
    // The peer and number received with the request tie this answer to it.
    answer->peer = incoming.peer;
    answer->number = incoming.number;
    answer->message.Append(text.data(), static_cast<uint32_t>(text.size()));
    // Not waited for here; the client's wait below shows whether the answer arrived.
    server->SendAnswer(answer, nullptr)->Run();

    if (!sendDone->Wait(kTimeoutMs) || send->HasError()) return Fail("the request", send);
    std::printf("client received the answer: \"%s\"\n", Text(reply).c_str());

    // Shutdown: the client's session first, then the server, then the pool.
    auto disconnect = client->Disconnect(session, nullptr);
    // A failure is kept in `result` instead of returned, so the client, server and pool are still
    // shut down.
    if (!RunOperationAndWait(kTimeoutMs, disconnect) || disconnect->HasError())
      result = Fail("disconnecting", disconnect);
    client.reset();
    server.reset();
  }
  pool->Stop();
  std::printf("client, server and pool stopped in order\n");
  return result;
}
