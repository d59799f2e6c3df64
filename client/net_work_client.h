#pragma once
// The NetCall client's connection object, one per process (GetNetWorkClient),
// configured from [NetCall] of szINIFILE when it is built: the channel name
// discovery looks for, the discovery time-out, the single-workstation mode,
// the transports ("mem", then "tcp", less those NoProtocols names), the log
// level and the per-call timing log. It counts what it does (statistics),
// writes diagnostic lines to the client log, and follows its connection's
// events (lost, reconnected, reconnection failed).
//
// The object is never destroyed on a thread of its own pool or timer queue:
// a last reference dropped there hands the destruction to a new thread.
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "Network/timer_queue.h"
#include "client/network_client_base.h"
#include "client/netcall_statistics.h"
#include "platform/handle.h"

struct ServerRequestSlot;
class ServerRequestHandler;
class IntermediateAnswerHandler;

class NetWorkClient final : public NetworkClientBase {
 public:
  // [NetCall] LogLevel bits.
  enum : uint32_t {
    kLogConnectErrorsFirst = 0x1,
    kLogUserCancel = 0x2,
    kLogConnectErrors = 0x4,
    kLogProgress = 0x8,
    kLogData = 0x10,
    kLogUserTexts = 0x40,
    kLogInnerCalls = 0x80,
    kLogSourcePrefix = 0x100,
    kLogStatistics = 0x200,
    kLogLongCalls = 0x400,
    kLogCallTimes = 0x800,
  };
  static constexpr uint32_t kDefaultLogLevel = 3;
  static constexpr uint32_t kGracePeriodMs = 15000;
  static constexpr char kDefaultChannel[] = "GV17";

  // What tests change; the defaults are the product's.
  struct Options {
    DiscoverySettings discovery;
    std::string callLogFolder;  // empty: the library's folder
  };

  // Creates the object (behind a reference whose last release never
  // destroys it on its own threads); Init is the caller's.
  static std::shared_ptr<NetWorkClient> Create(const Options& options);
  ~NetWorkClient() override;

  // Registers the object with its client; counted by InitRuns.
  void Init();
  static uint32_t InitRuns();

  // [NetCall] NoProtocols: the names between ";", trimmed of blanks and
  // tabs, empty ones dropped. A transport is left out when its name ("mem",
  // "tcp") is one of them exactly.
  static std::vector<std::u16string> ReadExcludedProtocols();

  bool IsConnected() const { return connected_.load(); }
  bool IsBusy() const { return callDepth_.load() >= maxCallDepth_.load(); }
  uint32_t GetBlockToken() const { return blockToken_; }
  void SetHostChannelName(std::string text);
  std::string GetHostChannelName();
  bool IsChannelDerived() const { return channelDerived_.load(); }
  bool IsSingleWorkstation() const { return singleWorkstation_; }
  bool IsSelfUpdatePending() const { return selfUpdatePending_.load(); }
  void SetSelfUpdatePending(bool on) { selfUpdatePending_ = on; }
  bool InGracePeriod() const;
  // Ends the grace period at `tick` (a 32-bit millisecond tick; 0: none).
  void SetGraceDeadline(uint32_t tick) { graceDeadline_ = tick; }

  // The channel name (always four characters once padded); false when the
  // source text is empty.
  bool ResolveChannelName(char* buffer, size_t size);
  std::u16string GetChannelNameW();
  void RefreshChannelName();
  std::u16string GetChannelName();

  // Connecting. [NetCall] Timeout in seconds (below 3 or above 1000000:
  // 1200) as milliseconds; ConnectUrls cut at every "|", empty parts kept as
  // empty addresses. Connect makes one attempt: 0 connected, -2 failed (may
  // be retried), -3 failed for good.
  static uint32_t ReadTimeoutMs();
  static std::vector<CUrl> ReadConnectUrls();
  uint32_t GetTimeoutMs() const { return timeoutMs_.load(); }
  // Connect sets it from the ini; tests set others.
  void SetTimeoutMs(uint32_t milliseconds) { timeoutMs_ = milliseconds; }
  int32_t Connect();

  // Connection-error reports: the kind's text becomes the last message (with
  // the "searching again" sentence for every kind but 0) and may be logged;
  // -3 for kind 0, else -2. ReportConnectionLost returns -4.
  enum ConnectErrorKind : int32_t {
    kLocalServerNotStarted = 0,
    kTimedOut = 1,
    kCallerText = 2,
    kUserStopped = 3,
    kServerUnreachable = 4,
    kServerLost = 5,
    kLocalServerNotFound = 6,
  };
  int32_t ReportConnectError(const char* file, int line, int32_t kind, const char* text);
  int32_t ReportConnectionLost(const char* file, int line, int32_t kind, const char* text);
  // The text to show while not connected: "?" and the duplicate-server
  // report of a kept code-9 error, else the last message.
  std::string GetConnectErrorText(bool shortForm);
  // Opens the long-operation window with `windowParameter` when none is
  // open; outside the grace period, logs the text (bit 0x40) and shows it
  // (null: the default text). Flags bit 24: cancelling is forbidden when bit
  // 29 is set as well, allowed otherwise.
  enum : uint32_t { kSetCancelMode = 1u << 24, kForbidCancel = 1u << 29 };
  void ShowUserMessage(uint32_t windowParameter, const char* text, int line, uint32_t flags);

  // Connection events, on pool threads.
  void OnReconnected(uint32_t sessionId) override;
  void OnReconnectFailed(const CNetworkErrorPtr& error) override;
  void OnConnectionClosed(uint32_t sessionId) override;
  void SetLoginRefused(bool refused);
  bool NeedsLogin(uint32_t requestCode);
  void SetLoggedIn(bool on);
  // Set while a login request (class 0) waits for its reply.
  bool InLogin() const { return inLogin_.load(); }
  void SetInLogin(bool on) { inLogin_ = on; }

  // One attempt of a request: on the loading thread (nested mark, the wait
  // and its windows, server messages shown) and on any other thread (a plain
  // wait, nothing shown). The output follows the request call's size rules.
  int32_t CallOnce(uint32_t code, const void* input, uint32_t inputSize, void* output, uint32_t outputSize);
  int32_t CallFromOtherThread(uint32_t code, const void* input, uint32_t inputSize, void* output,
                              uint32_t outputSize);
  CNetworkErrorPtr GetPendingConnectError();
  std::shared_ptr<CClient::ClientInfo> GetServerSession();

  platform::Event& ClosedEvent() { return *closedEvent_; }
  platform::Event& ReconnectedEvent() { return *reconnectedEvent_; }
  NetCallStatistics& Statistics() { return statistics_; }

  // The log.
  void ReadLogLevel();
  uint32_t GetLogLevel() const { return logLevel_.load(); }
  void Log(const char* file, int line, const char* format, ...) __attribute__((format(printf, 4, 5)));
  bool IsCallLogOpen() const { return callLogFile_ >= 0; }
  void WriteCallLog(uint32_t requestCode, int32_t elapsedMs);

  // Runs `task` every `intervalMs` on the object's timer queue.
  void Schedule(std::shared_ptr<ITimerTask> task, uint32_t intervalMs);

  // The request call's side (client/run_request.cpp, client/login.cpp,
  // client/control_exports_channel.cpp). RunRequest: one request of the
  // loading thread with connection, login and up to five attempts.
  // EnsureConnected: connects (and logs in when the request needs it) until
  // it may be sent, the user cancels or the object quits. Login: the login
  // loop with the nesting limit raised by one. Blocks: while any is held
  // RunRequest gives the blocked result.
  int32_t RunRequest(uint32_t code, const void* input, uint32_t inputSize, void* output,
                     uint32_t outputSize);
  bool EnsureConnected(uint32_t code, int line);
  uint32_t Login(uint32_t flags);
  uint32_t EnterBlock();
  void LeaveBlock(uint32_t token);
  uint32_t BlockCount() const { return blockCount_.load(); }
  // Set once NetCallQuit has detached the object: waits end with -2.
  bool IsQuitting() const { return quitting_.load(); }
  void SetQuitting(bool on) { quitting_ = on; }
  // The server's computer name noted at the last reconnection notice.
  std::string GetServerComputerName();
  void SetServerComputerName(std::string name);

  // ---- One attempt and its wait, server messages and requests, stops and
  // disconnection.
  // Requests in progress on this object; the request call raises the count
  // around each request.
  uint32_t CallDepth() const { return callDepth_.load(); }
  void RaiseCallDepth() { ++callDepth_; }
  void LowerCallDepth() { --callDepth_; }
  platform::Event& AnswerEvent() { return *answerEvent_; }
  // The flags of the last wait for a reply (client/reply_wait.h).
  uint32_t LastWaitFlags() const { return lastWaitFlags_.load(); }

  // The loading thread's wait for `waiter`'s reply: silent for 1 s, under
  // the hourglass to 10 s, then in the long-operation window until the
  // time-out (none once an intermediate answer came, or when nested),
  // through losses and reconnections. False with `result` -2 or -4 when the
  // wait was given up.
  bool WaitForReply(uint32_t code, const void* input, uint32_t inputSize,
                    const std::shared_ptr<CallWaiter>& waiter, int32_t& result);
  // Takes the oldest queued intermediate answer (its result word into
  // `result`) and handles its text; signals answerEvent again while more
  // wait. An empty queue changes nothing.
  void TakeIntermediateAnswer(int32_t& result);
  // A server message: stored as the last message with its suffix, logged
  // (bit 26) and shown in the long-operation window (bit 24) as `result`'s
  // bits say. An empty text does nothing.
  void HandleServerMessage(int32_t result, const std::string& text);
  // The intermediate answers waiting (under the lock), at most
  // kMaxIntermediateAnswers: a server that sends more loses its oldest.
  static constexpr size_t kMaxIntermediateAnswers = 64;
  size_t PendingIntermediateAnswers();

  // The permanent wait for requests from the server: (re)started once per
  // request; each request goes to the host's registered window.
  void StartWaitServerRequest();
  bool WaitsForServerRequests();
  void OnServerRequest(const std::shared_ptr<ServerRequestSlot>& slot, bool failed);
  void OnIntermediateAnswer(const CMessageBuffer& message);

  // The user stopped a waiting request; `flags` is the result word of its
  // last intermediate answer: the stop question, the cancel request 0x20005
  // for it, or the quit question.
  void OnUserCancel(const std::shared_ptr<CallWaiter>& waiter, int32_t flags, uint32_t code);
  // CALLTYPE_DISCONNECT, waited for at most 1000 ms.
  void SendDisconnectNotice();
  // For good: no more reconnection, the notice, the session's end.
  void Disconnect();
  // Disconnect and back to "not connected"; nothing when never connected.
  void Stop();
  // Closes the current connection; the client reconnects by itself.
  void CloseConnection();
  // One discovery of the channel name; more than one server answering
  // breaks the connection.
  void DetectDuplicateServers();

 private:
  explicit NetWorkClient(const Options& options);
  void AddTransports();
  void OpenCallLog(const std::string& folder);
  // Whether this thread is one of the object's own (pool or timer queue).
  bool OnOwnThread() const;

  // The wait's parts.
  bool WaitLoop(uint32_t code, const void* input, uint32_t inputSize,
                const std::shared_ptr<CallWaiter>& waiter, int32_t& result, uint32_t& flags);
  uint32_t WaitWithUi(std::span<platform::Handle* const> handles, uint32_t timeoutMs);
  uint32_t WaitInLongWindow(std::span<platform::Handle* const> handles, uint32_t timeoutMs);
  bool WaitForReconnection(platform::Event& event);
  void LogUserCancel(uint32_t code, const void* input, uint32_t inputSize, uint32_t number);
  void LogLongCall(bool ok, uint32_t elapsedMs, uint32_t flags, uint32_t code, const void* input,
                   uint32_t inputSize, uint32_t number);

  std::mutex textLock_;          // guards channelName_, hostChannelName_, serverSession_
  std::u16string channelName_;
  std::atomic<bool> channelDerived_{false};
  std::atomic<bool> selfUpdatePending_{true};
  std::atomic<bool> inLogin_{false};
  std::shared_ptr<CClient::ClientInfo> serverSession_;
  std::atomic<bool> connected_{false};
  std::atomic<uint32_t> callDepth_{0};
  std::atomic<uint32_t> maxCallDepth_{2};
  std::atomic<uint32_t> graceDeadline_{0};
  std::atomic<uint32_t> timeoutMs_{1200000};
  std::atomic<uint32_t> logLevelReadTick_{0};
  std::unique_ptr<platform::Event> closedEvent_;
  std::unique_ptr<platform::Event> reconnectedEvent_;
  std::string hostChannelName_;
  bool singleWorkstation_ = false;
  std::atomic<uint32_t> logLevel_{kDefaultLogLevel};
  int callLogFile_ = -1;
  CTimerQueue timerQueue_;
  bool loggedIn_ = false;                    // under lock_
  CNetworkErrorPtr pendingConnectError_;     // under lock_
  NetCallStatistics statistics_;
  const uint32_t blockToken_;
  bool loginRefused_ = false;                             // under lock_
  std::shared_ptr<CClient::ClientInfo> refusedSession_;   // under lock_
  // One attempt, its wait, server messages and requests.
  std::atomic<bool> quitting_{false};
  std::atomic<uint32_t> lastWaitFlags_{0};
  std::unique_ptr<platform::Event> answerEvent_;
  std::deque<CMessageBuffer> intermediateAnswers_;  // under lock_
  std::shared_ptr<IntermediateAnswerHandler> intermediateAnswerHandler_;
  std::shared_ptr<ServerRequestSlot> serverRequestSlot_;
  std::shared_ptr<ServerRequestHandler> serverRequestHandler_;
  std::shared_ptr<CRequestManager::RequestTarget> serverRequestTarget_;
  std::mutex serverRequestLock_;  // guards serverRequestWait_
  std::shared_ptr<IOperation> serverRequestWait_;
  TCritSection lock_;
  // The request call's side.
  std::atomic<uint32_t> blockCount_{0};
  std::string serverComputerName_;  // under textLock_
};

// The error lines that log bit 0x1 allows are the process's first two
// reports; the request path starts the count again.
void ResetConnectReportCounter();

// The process's object, made and initialised on first use; the local server
// control (client/local_server_start.h) is then installed for it.
std::shared_ptr<NetWorkClient> GetNetWorkClient();
// The process's object when there is one; never creates it.
std::shared_ptr<NetWorkClient> CurrentNetWorkClient();
// Empties the process's reference and returns what it held.
std::shared_ptr<NetWorkClient> DetachNetWorkClient();
// True for a request code not met before while fewer than six are known (it
// is then remembered): the long-call notice goes out for six codes at most.
bool IsFirstLongCall(uint32_t requestCode);
// The options the next object made by GetNetWorkClient gets (tests).
void SetNetWorkClientOptions(const NetWorkClient::Options& options);

extern "C" {
// The flags of the logins the library starts by itself.
TRM_EXPORT void SetReconnectFlags(uint32_t flags);
TRM_EXPORT uint32_t GetReconnectFlags();
}
