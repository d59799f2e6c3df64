#pragma once
// The base of the NetCall client's connection object: it owns the Network
// library's objects (its own peer record with the NetCall service id, one
// operation pool, the default locator, the CClient), follows the client's
// events through a weak adapter, and sends NetCall messages through the
// client's request manager, reusing the objects of finished calls.
//
// A finished call's slot is reused only while its request's peer is still
// the session's current record; after a new session or a reconnection the
// next call makes a new slot, so that no send goes to a stale record.
// Destroying the object ends every call still waiting with code 10.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "Network/client.h"
#include "Network/default_network.h"
#include "client/call_slots.h"
#include "client/netcall_common.h"

// 53991469-854C-4A49-98C1-C2AA00806F47, the serviceId of a NetCall client's
// peer record.
inline constexpr GUID kNetCallServiceId = {
    0x53991469, 0x854C, 0x4A49, {0x98, 0xC1, 0xC2, 0xAA, 0x00, 0x80, 0x6F, 0x47}};

class NetworkClientBase : public std::enable_shared_from_this<NetworkClientBase> {
 public:
  static constexpr uint32_t kPurgeIntervalMs = 10000;

  // `discovery`: where connecting by name looks for servers.
  explicit NetworkClientBase(const GUID& serviceId, const DiscoverySettings& discovery = {});
  // Releases the client and the locator, stops the pool; the registry then
  // ends the calls still waiting with code 10.
  virtual ~NetworkClientBase();
  NetworkClientBase(const NetworkClientBase&) = delete;
  NetworkClientBase& operator=(const NetworkClientBase&) = delete;

  // Registers the object (weakly) as the client's event handler.
  void Init();

  // The unstarted waiter of a NetCall message: `trailer` and `data` are sent
  // from the caller's memory (kept until the waiter has finished), unless
  // `oneWay`, which copies both and does not wait for an answer. `reply`
  // receives the answer; `handler` the intermediate ones.
  std::shared_ptr<CallWaiter> Send(bool oneWay, const NetCallTrailer& trailer, const void* data,
                                   uint32_t length, CMessageBuffer* reply,
                                   std::shared_ptr<IMessageHandler> handler);
  std::shared_ptr<CallWaiter> SendOneWay(uint32_t code, const void* data, uint32_t length,
                                         CMessageBuffer* reply,
                                         std::shared_ptr<IMessageHandler> handler);

  std::string GetLastMessage();
  void SetLastMessage(std::string text);
  const std::shared_ptr<CClient>& GetClient() const { return client_; }
  const std::shared_ptr<COperationPool>& GetPool() const { return pool_; }
  const std::shared_ptr<ILocator>& GetLocator() const { return locator_; }
  uint32_t GetSessionId() const { return sessionId_.load(std::memory_order_acquire); }
  void SetSessionId(uint32_t id) { sessionId_.store(id, std::memory_order_release); }
  bool GetServerInfo(PeerInfo& record);
  std::u16string GetServerUrlText();
  void PurgeFinishedCalls();
  void CancelAllCalls(const CNetworkErrorPtr& error, bool wait);
  size_t CallSlotCount() { return calls_.Count(); }

  virtual void OnReconnected(uint32_t sessionId) = 0;
  virtual void OnReconnectFailed(const CNetworkErrorPtr& error) = 0;
  virtual void OnConnectionClosed(uint32_t sessionId) = 0;

 private:
  std::atomic<uint32_t> sessionId_{0};
  CallSlotRegistry calls_;
  std::shared_ptr<ILocator> locator_;
  std::shared_ptr<CClient> client_;
  std::shared_ptr<COperationPool> pool_;
  std::string lastMessage_;  // under messageLock_
  std::atomic<uint32_t> lastPurgeTick_{0};
  TCritSection messageLock_;
};
