/*
 * Runs the server's life from Open through Start to Stop, and carries each request from the
 * network to its answer. Loop waits for one message at a time and gives it to OnRequest, which
 * splits it, asks Answers for the reply and sends that through SendAnswer, at once or as a waiting
 * script directs. Push goes the other way, sending requests to the clients that Remember has
 * noted. Handlers run on the pool's threads while commands and Stop come from elsewhere, so
 * server_, peers_ and the log have their own locks and scripts_ is read and replaced atomically.
 */
#include "devserver/dev_server.h"

#include <chrono>
#include <cstring>
#include <ctime>
#include <thread>

#include "Network/protocol_mem.h"
#include "Network/protocol_tcp.h"
#include "Network/url.h"
#include "base/strprintf.h"
#include "base/tick.h"
#include "devserver/login_answers.h"
#include "devserver/netcall_message.h"
#include "devserver/seed.h"
#include "platform/clock.h"
#include "platform/text.h"

namespace devserver {

namespace {
constexpr uint32_t kCancelRequest = 0x20005;
}  // namespace

// Turns connections away during a cut, and keeps the accepted ones (weakly)
// so that a cut can close them.
class DevServer::Access final : public IPeerAccessCheck {
 public:
  // Closed connections are pruned before the count, so they take no place: with 256 still alive
  // the next is turned away, and with 255 it is taken.
  bool AcceptConnection(const std::shared_ptr<CConnection>& connection) override {
    std::lock_guard guard(lock_);
    if (GetTickCount64Safe() < refuseUntil_) return false;
    std::erase_if(connections_, [](const std::weak_ptr<CConnection>& c) { return c.expired(); });
    if (connections_.size() >= kMaxConnections) return false;
    connections_.push_back(connection);
    return true;
  }
  bool AcceptPeer(const PeerInfo& /*record*/) override { return true; }

  // The refusal time and the list change under one lock. A connection is therefore either in the
  // list taken here and gets closed, or it arrives later and meets the refusal; none slips between
  // the two.
  void Cut(uint32_t refuseMs) {
    std::vector<std::weak_ptr<CConnection>> open;
    {
      std::lock_guard guard(lock_);
      // With refuseMs 0 this is the present tick, which AcceptConnection's "less than" no longer
      // refuses, so a cut of 0 closes connections and also ends an earlier refusal.
      refuseUntil_ = GetTickCount64Safe() + refuseMs;
      open.swap(connections_);
    }
    for (const auto& weak : open)  // outside the lock: closing runs handlers
      if (auto connection = weak.lock()) connection->Close();
  }

 private:
  std::mutex lock_;  // guards the two fields below
  uint64_t refuseUntil_ = 0;
  std::vector<std::weak_ptr<CConnection>> connections_;  // pruned at each accept
};

// Waits for the next request, hands it to the server, and waits again.
class DevServer::Loop final : public std::enable_shared_from_this<Loop> {
 public:
  Loop(std::weak_ptr<DevServer> owner, std::shared_ptr<CServer> server)
      : owner_(std::move(owner)), server_(std::move(server)) {}

  // Each wait gets its own Incoming, and target holds plain pointers into it. Arrived keeps both
  // alive until the operation is done; without that the wait would write into freed memory.
  void WaitNext() {
    auto incoming = std::make_shared<Incoming>();
    auto target = std::make_shared<CRequestManager::RequestTarget>();
    target->peer = &incoming->peer;
    target->message = &incoming->message;
    target->number = &incoming->number;
    server_->WaitRequest(target, std::make_shared<Arrived>(weak_from_this(), incoming, target))->Run();
  }

 private:
  struct Incoming {
    std::shared_ptr<CRemotePeer> peer;
    CMessageBuffer message;
    uint32_t number = 0;
  };
  class Arrived final : public IOperationHandler {
   public:
    Arrived(std::weak_ptr<Loop> loop, std::shared_ptr<Incoming> incoming,
            std::shared_ptr<CRequestManager::RequestTarget> target)
        : loop_(std::move(loop)), incoming_(std::move(incoming)), target_(std::move(target)) {}
    // The next wait starts only after OnRequest returns, so this loop handles requests one after
    // another. A failed wait, or a loop already released by Stop, starts no other and ends the
    // chain.
    void Invoke(const std::shared_ptr<IOperation>& operation) override {
      auto loop = loop_.lock();
      if (!loop || operation->HasError()) return;
      if (auto owner = loop->owner_.lock()) owner->OnRequest(incoming_->peer, incoming_->message, incoming_->number);
      loop->WaitNext();
    }

   private:
    const std::weak_ptr<Loop> loop_;
    const std::shared_ptr<Incoming> incoming_;  // filled by the wait
    const std::shared_ptr<CRequestManager::RequestTarget> target_;
  };

  // Weak, so that a pending wait does not keep the DevServer alive; the CServer below is held
  // strongly, which is why Stop has to drop the loop as well.
  const std::weak_ptr<DevServer> owner_;
  const std::shared_ptr<CServer> server_;
};

std::shared_ptr<DevServer> DevServer::Open(const std::string& dataDir, std::string& error) {
  // The constructor is private, out of reach of std::make_shared. On each early return below, the
  // destructor cleans up what was opened so far.
  std::shared_ptr<DevServer> server(new DevServer());
  if (!ReadSettings(dataDir, server->settings_, error)) return nullptr;
  server->logPath_ = LogPath(dataDir);
  server->log_ = std::fopen(server->logPath_.c_str(), "a");
  // Moves to the end so that ftell in Log counts what earlier runs wrote; the size limit then
  // holds across restarts.
  if (!server->log_ || std::fseek(server->log_, 0, SEEK_END) != 0) {
    error = "cannot open " + server->logPath_;
    return nullptr;
  }
  server->store_ = Store::Open(StorePath(dataDir), error);
  if (!server->store_) return nullptr;
  if (!SeedIfFresh(*server->store_)) {
    error = "cannot seed the store: " + server->store_->LastError();
    return nullptr;
  }
  // The callback is stored in answers_, which the server owns: a shared pointer in it would form a
  // cycle and the server would never be destroyed.
  std::weak_ptr<DevServer> weak = server;
  server->scripts_ = std::make_shared<ScriptRunner>(server->settings_.clockFactor);
  server->answers_ = std::make_unique<Answers>(*server->store_, [weak](const std::string& line) {
    if (auto s = weak.lock()) s->Log(line);
  });
  // The cast relies on OnRequest passing its CRemotePeer as the caller. Any other code that calls
  // Answer with a caller on these answers must pass a CRemotePeer too, or null, which gets an
  // empty name.
  server->answers_->Host().SetNamer([](const HostAnswers::Caller& caller) {
    if (!caller) return std::string();
    const PeerInfo record = static_cast<const CRemotePeer*>(caller.get())->GetInfo();
    return platform::Utf16ToW1252(record.computerName);
  });
  server->answers_->ServeFiles(dataDir);
  return server;
}

// Stop may have run already; a second call finds null pointers and does nothing. The log closes
// after it.
DevServer::~DevServer() {
  Stop();
  if (log_) std::fclose(log_);
}

void DevServer::Log(const std::string& line) {
  const uint64_t filetime = platform::Clock().NowUtc();
  // From 100-nanosecond units since 1601 to seconds since 1970: 116'444'736'000'000'000 /
  // 10'000'000 is 11'644'473'600, which gives 0, the first second of 1970.
  const std::time_t seconds = static_cast<std::time_t>(filetime / 10'000'000 - 11'644'473'600ULL);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  std::lock_guard guard(logLock_);
  // The size is checked before writing, so a file can pass kMaxLogBytes by the end of its last
  // line. If reopening fails, log_ stays null and lines are dropped from then on.
  if (log_ && std::ftell(log_) >= kMaxLogBytes) {
    std::fclose(log_);
    const bool moved = std::rename(logPath_.c_str(), (logPath_ + ".1").c_str()) == 0;
    log_ = std::fopen(logPath_.c_str(), moved ? "a" : "w");  // not moved: started again
  }
  if (!log_) return;
  std::fprintf(log_, "%04d-%02d-%02d %02d:%02d:%02d %s\n", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
               utc.tm_hour, utc.tm_min, utc.tm_sec, line.c_str());
  // Flushed at each line so that another process can read it while the server runs.
  std::fflush(log_);
}

std::vector<std::string> DevServer::Start(uint32_t timeoutMs) {
  pool_ = std::make_shared<COperationPool>();
  info_ = std::make_shared<CServerLocalPeerInfo>(GUID{});
  info_->SetName(platform::Utf8ToUtf16(settings_.channel));
  info_->SetAppData(WriteServerDescription(settings_.description));
  auto server = std::make_shared<CServer>(info_, pool_);
  // Only the number of departed clients kept is changed; the idle time stays at the default of
  // ServerPeerLimits.
  server->SetPeerLimits({ServerPeerLimits{}.idleMs, kMaxDisconnected});
  {
    std::lock_guard guard(serverLock_);
    server_ = server;
  }
  info_->SetServer(server);
  access_ = std::make_shared<Access>();
  // Set before any Listen, so that the first connection already counts towards the limit.
  server->SetAccessCheck(access_);
  for (const std::string& url : settings_.listenUrls) {
    const CUrl address(platform::Utf8ToUtf16(url));
    std::shared_ptr<CProtocol> protocol;
    if (address.GetScheme() == u"mem")
      protocol = CreateProtocolMemory(pool_);
    else
      protocol = CreateProtocolTcp(pool_);
    server->Listen(protocol, address);
  }
  std::vector<CUrl> urls;
  // Listening completes on the pool's threads, so the addresses are polled every 10 ms until there
  // are as many as the settings name. The sum of the pauses is compared with timeoutMs, not the
  // time really spent.
  for (uint32_t waited = 0; waited < timeoutMs; waited += 10) {
    urls = server->GetListenUrls();
    if (urls.size() == settings_.listenUrls.size()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One missing address fails the whole start, before any request is waited for. What was created
  // stays until Stop.
  if (urls.size() != settings_.listenUrls.size()) return {};
  loop_ = std::make_shared<Loop>(weak_from_this(), server);
  loop_->WaitNext();
  // Port 0 means no advertising at all.
  if (settings_.discoveryPort != 0) {
    locator_ = std::make_shared<CLocatorUdp>(pool_);
    locator_->SetBindAddress({platform::kAnyAddress, settings_.discoveryPort});
    auto records = std::make_shared<CServerRecordSource>();
    records->AddLocalPeer(info_);
    locator_->SetRecordSource(records);
    locator_->Advertise(true);  // answers this machine's discoveries only
  }
  std::vector<std::string> listening;
  for (const CUrl& url : urls) listening.push_back(platform::Utf16ToUtf8(url.ToString()));
  Log("started, channel " + settings_.channel);
  return listening;
}

void DevServer::Stop() {
  // The scripts end first, their final answers sent while the server still serves.
  std::atomic_store(&scripts_, std::shared_ptr<ScriptRunner>());
  std::shared_ptr<CServer> server;
  {
    std::lock_guard guard(serverLock_);
    // Taken out under the lock but released further down without it. From here SendAnswer and Push
    // find null and send nothing.
    server.swap(server_);
  }
  locator_.reset();
  // The loop holds a reference to the CServer too, so the reset of server below could not free it
  // while the loop lives.
  loop_.reset();
  server.reset();  // before the pool stops: its accept operations would retry in a stopping pool
  if (pool_) pool_->Stop();
  pool_.reset();
}

void DevServer::Cut(uint32_t refuseMs) {
  Log(StrPrintf("cut, new connections refused for %u ms", refuseMs));
  // Before Start there is no Access, and a cut only leaves its log line.
  if (access_) access_->Cut(refuseMs);
}

// Before Start only the setting changes, and Start then takes the name from it; afterwards the
// advertised name changes as well.
void DevServer::SetChannel(const std::string& channel) {
  settings_.channel = channel;
  if (info_) info_->SetName(platform::Utf8ToUtf16(channel));
  Log("channel " + channel);
}

bool DevServer::LoginCommand(const std::string& line) {
  if (!answers_->Login().Command(line)) return false;
  Log("login " + line);
  return true;
}

// Copies the message into one block, splits off its trailer and picks one of four ends: no reply
// when muted, a cancellation, a plain answer, or an answer shaped by a script.
void DevServer::OnRequest(const std::shared_ptr<CRemotePeer>& peer, const CMessageBuffer& message,
                          uint32_t number) {
  Bytes bytes(message.GetLength());
  if (!bytes.empty()) message.CopyOut(bytes.data(), 0, static_cast<uint32_t>(bytes.size()));
  const std::optional<NetCallRequest> request = SplitRequest(bytes.data(), bytes.size());
  if (trace_.load()) {
    // The length is that of the whole message: 3 bytes of payload print as 35 with the 32-byte
    // trailer. A message that cannot be split prints code 0.
    std::printf("request %X %u %zu\n", request ? request->code : 0u, number, bytes.size());
    std::fflush(stdout);
  }
  // Done before the mute check, so a client that gets no answers can still be reached by Push.
  Remember(peer);
  if (mute_.load()) return;
  // The top bit is ignored: 0x80020005 cancels just as 0x20005 does.
  if (request && (request->code & 0x7FFFFFFF) == kCancelRequest) {
    // Sent one-way: no answer. Ends the named request's script early.
    if (request->length == 4) {
      uint32_t cancelled;
      // Copied bytewise because the payload need not be aligned for a uint32_t.
      std::memcpy(&cancelled, request->payload, sizeof cancelled);
      std::shared_ptr<ScriptRunner> scripts = std::atomic_load(&scripts_);
      if (!scripts || !scripts->Cancel(cancelled)) Log(StrPrintf("cancel of %u: no script runs", cancelled));
    }
    return;
  }
  // The request is carried out even when a script waits for its code, so its effects on the store
  // happen and the script receives the real result and data to work from.
  const Reply reply = request ? answers_->Answer(peer, request->code, request->payload, request->length)
                              : answers_->Fail(kMalformedRequest, 0, bytes.size(), "message sans en-queue de 32 octets");
  std::shared_ptr<ScriptRunner> scripts = std::atomic_load(&scripts_);
  // A message that could not be split has no code and so uses up no script.
  std::optional<Script> script = request && scripts ? scripts->Take(request->code) : std::nullopt;
  if (!script) {
    SendAnswer(peer, number, reply.result, reply.data, false);
    return;
  }
  // The runner belongs to this server and keeps these callbacks, so they hold it weakly; a step
  // that comes due after the server is gone does nothing.
  const std::weak_ptr<DevServer> weak = weak_from_this();
  // Runs under the request's own number, the one a later cancellation names.
  scripts->Run(
      number, std::move(*script), reply.result, reply.data,
      [weak, peer, number](int32_t result, const Bytes& data, bool more) {
        if (auto self = weak.lock()) self->SendAnswer(peer, number, result, data, more);
      },
      [weak](uint32_t refuseMs) {
        if (auto self = weak.lock()) self->Cut(refuseMs);
      });
}

void DevServer::SendAnswer(const std::shared_ptr<CRemotePeer>& peer, uint32_t number, int32_t result,
                           const Bytes& data, bool more) {
  auto answer = std::make_shared<CRequestManager::Answer>();
  answer->peer = peer;
  answer->number = number;
  answer->more = more ? 1 : 0;
  // The data goes into the message once, then its trailer.
  const auto trailer = ReplyTrailer(result);
  answer->message.Reserve(static_cast<uint32_t>(data.size() + trailer.size()));
  answer->message.Append(data.data(), static_cast<uint32_t>(data.size()));
  answer->message.Append(trailer.data(), static_cast<uint32_t>(trailer.size()));
  std::shared_ptr<CServer> server;
  {
    std::lock_guard guard(serverLock_);
    server = server_;
  }
  // Sent outside the lock through a local reference, which keeps the CServer alive during the call
  // even if Stop takes server_ meanwhile.
  if (server) server->SendAnswer(answer, nullptr)->Run();
}

// Keeps peers_ ordered by latest request, each client once: with A, B, C noted, a request from B
// leaves A, C, B. Expired entries go first, so a live client is dropped only when kMaxPeers others
// are still known.
void DevServer::Remember(const std::shared_ptr<CRemotePeer>& peer) {
  std::lock_guard guard(peersLock_);
  std::erase_if(peers_, [&](const std::weak_ptr<CRemotePeer>& p) { return p.expired() || p.lock() == peer; });
  if (peers_.size() == kMaxPeers) peers_.erase(peers_.begin());  // the one silent for longest
  peers_.push_back(peer);
}

bool DevServer::AddScript(const std::string& text, std::string& error) {
  Script script;
  // Parsed before anything is queued, so a text that cannot be read leaves the waiting scripts as
  // they were.
  if (!ParseScript(text, script, error)) return false;
  std::shared_ptr<ScriptRunner> scripts = std::atomic_load(&scripts_);
  if (!scripts || !scripts->Add(std::move(script))) {
    error = "too many scripts wait";
    return false;
  }
  Log("script " + text);
  return true;
}

// Copies the peers and the server under their locks and sends without holding either, so requests
// can go on being handled meanwhile. Nothing here waits for the clients' answers.
size_t DevServer::Push(uint32_t count, uint32_t code) {
  std::vector<std::shared_ptr<CRemotePeer>> peers;
  {
    std::lock_guard guard(peersLock_);
    for (const auto& weak : peers_)
      if (auto peer = weak.lock()) peers.push_back(std::move(peer));
  }
  std::shared_ptr<CServer> server;
  {
    std::lock_guard guard(serverLock_);
    server = server_;
  }
  if (!server) return 0;
  for (const auto& peer : peers)
    for (uint32_t i = 0; i < count; ++i) {
      // The code stands where a reply has its result. Request 258 carries 02 01 00 00.
      const Bytes message = BuildReply(static_cast<int32_t>(code),  // the payload, then the trailer
                                       Bytes{static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8),
                                             static_cast<uint8_t>(i >> 16), static_cast<uint8_t>(i >> 24)});
      auto request = std::make_shared<CRequestManager::Request>();
      request->peer = peer;
      request->message.Append(message.data(), static_cast<uint32_t>(message.size()));
      server->SendRequest(request, nullptr)->Run();
    }
  Log(StrPrintf("pushed %u requests %X to %zu clients", count, code, peers.size()));
  return peers.size();
}

}  // namespace devserver
