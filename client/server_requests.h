#pragma once
// What the server sends besides final answers: its own requests, which the
// client waits for permanently and hands to the host's registered window
// as NetCallRequest objects (message 1221, lParam the object's address, the
// window owning it from then on and releasing it with NetCall_FreeRequest),
// and the intermediate answers of a request still running, queued for the
// waiting caller. Both handlers reach the
// NetWorkClient through a weak reference: once it is gone they do nothing.
#include <atomic>
#include <cstdint>
#include <memory>

#include "base/export.h"

#include "Network/message_buffer.h"
#include "Network/operation.h"
#include "Network/request_manager.h"
#include "platform/window.h"

class NetWorkClient;

inline constexpr uint32_t kWmServerRequest = 1221;

// Where the request manager writes the next request from the server.
struct ServerRequestSlot {
  CMessageBuffer message;  // the payload with its NetCall trailer
  std::shared_ptr<CRemotePeer> peer;
  uint32_t number = 0;
};

// A server request handed to the host: copies of the slot's fields (the
// pooled storage shared). Live objects are counted.
struct NetCallRequest {
  NetCallRequest(const CMessageBuffer& message, std::shared_ptr<CRemotePeer> peer, uint32_t number);
  ~NetCallRequest();
  NetCallRequest(const NetCallRequest&) = delete;
  NetCallRequest& operator=(const NetCallRequest&) = delete;
  static uint32_t LiveCount();

  CMessageBuffer message;
  std::shared_ptr<CRemotePeer> peer;
  uint32_t number;
};

extern "C" {
// Releases a request the host was handed: its two shared references (the
// payload's storage and the peer) and the object itself. Null does nothing.
TRM_EXPORT void NetCall_FreeRequest(NetCallRequest* request);
}

// The host's window for server requests and its id (NetCall_EnableAsyncMessage);
// none and 0 at load.
void SetAsyncWindow(uint32_t id, platform::WindowHandle window);
platform::WindowHandle AsyncWindow();
uint32_t AsyncWindowId();

// Posts 1221 with the request to the registered window; when that fails the
// request is released and "No AsyncWindow = <handle>" goes to the client log.
void PostServerRequest(NetCallRequest* request);

class ServerRequestHandler final : public IOperationHandler {
 public:
  ServerRequestHandler(std::weak_ptr<NetWorkClient> owner, std::shared_ptr<ServerRequestSlot> slot)
      : owner_(std::move(owner)), slot_(std::move(slot)) {}
  void Invoke(const std::shared_ptr<IOperation>& operation) override;

 private:
  const std::weak_ptr<NetWorkClient> owner_;
  const std::shared_ptr<ServerRequestSlot> slot_;
};

class IntermediateAnswerHandler final : public IMessageHandler {
 public:
  explicit IntermediateAnswerHandler(std::weak_ptr<NetWorkClient> owner) : owner_(std::move(owner)) {}
  void Invoke(const CMessageBuffer& message) override;

 private:
  const std::weak_ptr<NetWorkClient> owner_;
};
