#pragma once
// The development server's network end: a CServer on every listening
// address of its settings, advertised by channel name to discoveries from
// this machine, whose requests are NetCall messages answered by Answers on
// the store of its data folder; its log is DATADIR/trm_devserver.log, moved
// to trm_devserver.log.1 (replacing the one before) once it holds
// kMaxLogBytes.
//
// At most kMaxConnections connections are open at once (one more is
// turned away before its handshake); of the clients without connection the
// server end keeps the kMaxDisconnected that left last, each for ten
// minutes at most.
//
// A message shorter than its trailer gets the failure answer. Cut closes
// every client's connection and turns new ones away for a time; with
// tracing on, each request prints "request CODE NUMBER LENGTH" (code in
// hex) on standard output; muted, it answers nothing. A script shapes the
// answer to the next request of its code (devserver/script.h); the
// cancellation request 0x20005 ends a running one early and gets no answer.
// Thread-safe.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Network/locator_udp.h"
#include "Network/operation_pool.h"
#include "Network/server.h"
#include "Network/server_local_peer_info.h"
#include "devserver/answers.h"
#include "devserver/host_answers.h"
#include "devserver/script.h"
#include "devserver/settings.h"
#include "devserver/store.h"

namespace devserver {

class DevServer : public std::enable_shared_from_this<DevServer> {
 public:
  static constexpr size_t kMaxPeers = 64;
  static constexpr size_t kMaxConnections = 256;
  static constexpr uint32_t kMaxDisconnected = 32;
  static constexpr long kMaxLogBytes = 16l << 20;

  // Opens the store (seeded when fresh), the log and the settings of
  // `dataDir`; null with the reason in `error` when one of them fails.
  static std::shared_ptr<DevServer> Open(const std::string& dataDir, std::string& error);
  ~DevServer();

  // Starts listening and advertising; the addresses listened on, port
  // included, or empty when one could not be listened on within
  // `timeoutMs`.
  std::vector<std::string> Start(uint32_t timeoutMs);
  // Stops serving and stops the pool; call it from a thread that is not the
  // pool's (the program's main thread) before the last reference goes.
  void Stop();

  void Cut(uint32_t refuseMs);
  // The next request of the script's code follows it (devserver/script.h);
  // false with the reason when it cannot be read or too many wait.
  bool AddScript(const std::string& text, std::string& error);
  // Sends `count` requests of `code` to every client remembered, in order,
  // request i carrying i as a little-endian u32; the number of clients
  // reached. The clients remembered are the kMaxPeers that sent a request
  // last, as long as the server end still knows them (a departed client is
  // forgotten with its peer record).
  size_t Push(uint32_t count, uint32_t code);
  void SetTrace(bool on) { trace_.store(on); }
  void SetChannel(const std::string& channel);
  // The answers, for the commands that change their settings.
  Answers& GetAnswers() { return *answers_; }
  // The login side's commands (devserver/login_answers.h); false when not
  // understood.
  bool LoginCommand(const std::string& line);
  // While muted, requests are read (and traced) but never answered.
  void SetMute(bool on) { mute_.store(on); }
  // The host programs' answers (devserver/host_answers.h): idle orders, the
  // workstation list, what the hosts sent.
  HostAnswers& Host() { return answers_->Host(); }
  // A line of the log, with the time.
  void Log(const std::string& line);

 private:
  class Loop;
  class Access;
  DevServer() = default;
  void OnRequest(const std::shared_ptr<CRemotePeer>& peer, const CMessageBuffer& message, uint32_t number);

  Settings settings_;
  std::unique_ptr<Store> store_;
  std::unique_ptr<Answers> answers_;
  std::mutex logLock_;  // guards log_
  std::string logPath_;
  FILE* log_ = nullptr;
  std::atomic<bool> trace_{false};
  std::atomic<bool> mute_{false};
  std::shared_ptr<COperationPool> pool_;
  std::shared_ptr<CServerLocalPeerInfo> info_;
  std::mutex serverLock_;  // guards server_, which requests read on the pool's threads
  std::shared_ptr<CServer> server_;
  std::shared_ptr<Access> access_;
  std::shared_ptr<Loop> loop_;
  std::shared_ptr<CLocatorUdp> locator_;
  // Scripted answers and requests pushed to the clients.
  std::shared_ptr<ScriptRunner> scripts_;  // atomic access: requests read it on the pool's threads
  std::mutex peersLock_;  // guards peers_
  std::vector<std::weak_ptr<CRemotePeer>> peers_;  // the latest to send a request last
  void Remember(const std::shared_ptr<CRemotePeer>& peer);
  void SendAnswer(const std::shared_ptr<CRemotePeer>& peer, uint32_t number, int32_t result,
                  const Bytes& data, bool more);
};

}  // namespace devserver
