/*
 * Builds the NetCall connection object from the ini and keeps the process's single reference to
 * it. Creation has two steps: the constructor reads the settings, adds the transports and
 * schedules the periodic tasks, then Init creates the handlers that need a reference to the
 * finished object. Afterwards the connection callbacks update the statistics, session, login state
 * and kept error, and signal the closed and reconnected events that waiting code relies on. Texts
 * and the server session are guarded by textLock_, login and error state by lock_, and the
 * process's reference by a small spin lock.
 */
#include "client/net_work_client.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstring>
#include <thread>

#include "Network/protocol_mem.h"
#include "Network/protocol_tcp.h"
#include "base/file_util.h"
#include "base/module_info.h"
#include "base/path_util.h"
#include "base/printable_encoding.h"
#include "base/random.h"
#include "base/strprintf.h"
#include "base/system_time.h"
#include "client/db_log.h"
#include "client/duplicate_servers.h"
#include "client/library_state.h"
#include "client/local_server_start.h"
#include "client/server_requests.h"
#include "platform/case_paths.h"
#include "platform/clock.h"
#include "platform/debugger.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "platform/text.h"
#include "platform/text_literal.h"

using namespace platform::literals;

namespace {

constexpr size_t kMaxChannelSource = 259;
constexpr size_t kMaxListText = 4095;

uint32_t Now() { return platform::Clock().Tick32(); }

// Lets OnOwnThread recognise the timer queue's thread, which the pool check does not cover.
thread_local bool inOwnTimerTask = false;

// Marks the queue's thread while one of the object's tasks runs.
class MarkedTask final : public ITimerTask {
 public:
  explicit MarkedTask(std::shared_ptr<ITimerTask> task) : task_(std::move(task)) {}
  void Run() override {
    // Raised around the whole run because the task may drop the last reference to the client; the
    // deleter made in Create then sees the mark and moves the destruction elsewhere.
    inOwnTimerTask = true;
    task_->Run();
    inOwnTimerTask = false;
  }

 private:
  const std::shared_ptr<ITimerTask> task_;
};

// A value longer than `limit` is cut, not rejected.
std::string IniString(const char* key, size_t limit) {
  std::string text = platform::ReadProfileString(szINIFILE, "NetCall", key, "");
  if (text.size() > limit) text.resize(limit);
  return text;
}

// A missing key reads as 0, so callers treat 0 as "not set".
int32_t IniInt(const char* key) { return platform::ReadProfileInt(szINIFILE, "NetCall", key, 0); }

// A directory, its name found as spelled first and then without regard to
// case.
bool NamesDirectory(const std::string& text) {
  const std::string native = platform::ResolvePathCase(platform::ToNativePath(text));
  return IsDirectory(platform::FromNativePath(native).c_str());
}

bool IsFullPath(const std::string& text) {
  return IsValidFullPath(text.c_str()) || (!text.empty() && text[0] == '/');
}

// " tcp " gives "tcp"; text of nothing but blanks and tabs gives an empty string, which
// ReadExcludedProtocols drops.
std::u16string Trimmed(std::u16string_view text) {
  const size_t first = text.find_first_not_of(u" \t");
  if (first == std::u16string_view::npos) return {};
  return std::u16string(text.substr(first, text.find_last_not_of(u" \t") - first + 1));
}

std::atomic<uint32_t> reconnectFlags{0};
// Not recursive: code that runs while it is held must not call back into the functions below that
// take it, or the thread would spin forever.
std::atomic<uint32_t> singletonLock{0};
std::shared_ptr<NetWorkClient> singleton;  // under singletonLock
NetWorkClient::Options nextOptions;         // under singletonLock

void LockSingleton() {
  // A failed exchange writes the value it saw into `expected`, so it is put back to 0 each round;
  // otherwise the next try would match the held state 1 and take a lock that is not free.
  for (uint32_t expected = 0; !singletonLock.compare_exchange_weak(expected, 1); expected = 0)
    std::this_thread::yield();
}

void UnlockSingleton() { singletonLock.exchange(0); }

}  // namespace

std::shared_ptr<NetWorkClient> NetWorkClient::Create(const Options& options) {
  // The custom deleter decides at the last release where the destructor runs. The helper thread is
  // detached because the releasing thread cannot wait for it without blocking the very pool or
  // queue being torn down.
  return std::shared_ptr<NetWorkClient>(new NetWorkClient(options), [](NetWorkClient* client) {
    if (client->OnOwnThread()) {
      std::thread([client] { delete client; }).detach();
    } else {
      delete client;
    }
  });
}

NetWorkClient::NetWorkClient(const Options& options)
    : NetworkClientBase(kNetCallServiceId, options.discovery),
      closedEvent_(platform::Event::Create(false, false)),
      reconnectedEvent_(platform::Event::Create(true, false)),
      blockToken_(Random32()),
      answerEvent_(platform::Event::Create(false, false)) {
  graceDeadline_ = Now() + kGracePeriodMs;
  RefreshChannelName();
  // 0 or a missing key keeps the client's own discovery time-out.
  if (const int32_t timeout = IniInt("DiscoverTimeout"); timeout != 0)
    GetClient()->SetDiscoverTimeout(static_cast<uint32_t>(timeout));
  singleWorkstation_ = IniInt("Monoposte") != 0;
  AddTransports();
  // Must come before the test below, which looks at the level's kLogCallTimes bit.
  ReadLogLevel();
  if (logLevel_ & kLogCallTimes)
    OpenCallLog(options.callLogFolder.empty()
                    ? GetModuleDir(reinterpret_cast<const void*>(&GetNetWorkClient))
                    : options.callLogFolder);
  Schedule(std::make_shared<NetAddressWatcher>(), kDuplicateServerPeriodMs);
  Schedule(std::make_shared<DuplicateServerTask>(), kDuplicateServerPeriodMs);
}

NetWorkClient::~NetWorkClient() {
  // -1 means the call log was not opened.
  if (callLogFile_ >= 0) close(callLogFile_);
}

namespace {
std::atomic<uint32_t> initRuns{0};
}  // namespace

// Cannot be part of the constructor: shared_from_this works only once a shared_ptr owns the
// object. The handlers get a weak reference, because the object owns them and a strong one would
// form a cycle that keeps it alive.
void NetWorkClient::Init() {
  const std::weak_ptr<NetWorkClient> self =
      std::static_pointer_cast<NetWorkClient>(shared_from_this());
  intermediateAnswerHandler_ = std::make_shared<IntermediateAnswerHandler>(self);
  serverRequestSlot_ = std::make_shared<ServerRequestSlot>();
  serverRequestHandler_ = std::make_shared<ServerRequestHandler>(self, serverRequestSlot_);
  serverRequestTarget_ = std::make_shared<CRequestManager::RequestTarget>();
  NetworkClientBase::Init();
  ++initRuns;
}

uint32_t NetWorkClient::InitRuns() { return initRuns; }

std::vector<std::u16string> NetWorkClient::ReadExcludedProtocols() {
  std::vector<std::u16string> excluded;
  const std::u16string list = platform::W1252ToUtf16(IniString("NoProtocols", kMaxListText));
  // For "tcp;mem" the parts start at 0 and 4; the next start, 8, is past the size 7 and ends the
  // loop. With a trailing ";" the last part is empty and dropped.
  for (size_t start = 0; start <= list.size();) {
    size_t end = list.find(u';', start);
    if (end == std::u16string::npos) end = list.size();
    if (std::u16string name = Trimmed(std::u16string_view(list).substr(start, end - start));
        !name.empty())
      excluded.push_back(std::move(name));
    start = end + 1;
  }
  return excluded;
}

void NetWorkClient::AddTransports() {
  const std::vector<std::u16string> excluded = ReadExcludedProtocols();
  auto isExcluded = [&](std::u16string_view name) {
    return std::find(excluded.begin(), excluded.end(), name) != excluded.end();
  };
  if (!isExcluded(u"mem")) GetClient()->AddProtocol(CreateProtocolMemory(GetPool()));
  if (!isExcluded(u"tcp")) GetClient()->AddProtocol(CreateProtocolTcp(GetPool()));
}

bool NetWorkClient::OnOwnThread() const {
  return inOwnTimerTask || GetPool()->IsPoolThread(platform::CurrentThreadId());
}

void NetWorkClient::SetHostChannelName(std::string text) {
  std::lock_guard guard(textLock_);
  hostChannelName_ = std::move(text);
}

std::string NetWorkClient::GetHostChannelName() {
  std::lock_guard guard(textLock_);
  return hostChannelName_;
}

bool NetWorkClient::InGracePeriod() const {
  // Read once, so both tests see the same value even if SetGraceDeadline runs in between.
  const uint32_t deadline = graceDeadline_.load();
  return deadline != 0 && Now() < deadline;
}

// The name set by the host wins over the ini's. Up to four characters are used in upper case and
// padded with "0", so "ab" becomes "AB00"; anything longer, such as "sales", is replaced by the
// four hex digits of its CRC-16. Client and server meet only if both arrive at the same four
// characters.
bool NetWorkClient::ResolveChannelName(char* buffer, size_t size) {
  channelDerived_ = false;
  if (size != 0) buffer[0] = '\0';
  std::string source = GetHostChannelName();
  if (source.empty()) {
    source = IniString("ChannelName", kMaxChannelSource);
  } else if (source.size() > kMaxChannelSource) {
    source.resize(kMaxChannelSource);
  }
  const std::string upper = platform::UpperW1252(source);
  std::string name = upper;
  // A short text is hashed too when it names an existing directory and is written as a full path
  // or starts with a dot, since such a path is not usable as a name.
  if (upper.size() > 4 ||
      (NamesDirectory(upper) && (IsFullPath(upper) || upper.rfind('.', 0) == 0))) {
    channelDerived_ = true;
    name = StrPrintf("%04X", CalcCrc16(upper.data(), static_cast<uint32_t>(upper.size())));
  }
  // Noted before the padding, which would turn an empty name into "0000" and hide that none was
  // given.
  const bool named = !name.empty();
  if (name.size() < 4) name.append(4 - name.size(), '0');
  if (size != 0) {
    // Cuts the name to the buffer and leaves room for the terminating zero.
    const size_t n = std::min(name.size(), size - 1);
    std::memcpy(buffer, name.data(), n);
    buffer[n] = '\0';
  }
  return named;
}

std::u16string NetWorkClient::GetChannelNameW() {
  char name[8];
  // With no name configured the padded text is ignored in favour of the default channel.
  if (!ResolveChannelName(name, sizeof name)) return platform::W1252ToUtf16(kDefaultChannel);
  return platform::W1252ToUtf16(name);
}

void NetWorkClient::RefreshChannelName() {
  // Resolved before the lock is taken: the lookup calls GetHostChannelName, which locks textLock_
  // itself, and a std::mutex must not be locked twice by one thread.
  std::u16string name = GetChannelNameW();
  std::lock_guard guard(textLock_);
  channelName_ = std::move(name);
}

std::u16string NetWorkClient::GetChannelName() {
  std::lock_guard guard(textLock_);
  return channelName_;
}

void NetWorkClient::OnReconnected(uint32_t) {
  if (logLevel_ & kLogProgress) Log(__FILE__, __LINE__, "%s %s", "Reconnexion au serveur", "réussie"_w1252);
  std::shared_ptr<CClient::ClientInfo> session = GetClient()->GetSession(GetSessionId());
  statistics_.m_ReconnectToServer.Increment();
  // The session may already be gone again; the statistic then keeps its old value and the stored
  // session becomes null.
  if (session) {
    const GUID id = session->GetId();
    uint32_t first;
    std::memcpy(&first, &id, sizeof first);
    statistics_.m_ServerAddress.Set(static_cast<int32_t>(first));
  }
  {
    std::lock_guard guard(textLock_);
    // Needs an earlier session to compare with, so a first connection leaves the flag alone. Equal
    // ids mean the same server instance came back after a mere cut.
    if (serverSession_ && session && !(serverSession_->GetId() == session->GetId()))
      selfUpdatePending_ = true;
    serverSession_ = session;
  }
  // A login belongs to the connection it was made on, so requests that need one must log in again.
  SetLoggedIn(false);
  // Set after the session and login state are updated, so a thread woken by it finds the new
  // values.
  reconnectedEvent_->Set();
  TLockGuard guard(&lock_);
  pendingConnectError_.reset();
}

void NetWorkClient::OnReconnectFailed(const CNetworkErrorPtr& error) {
  if (logLevel_ & kLogProgress) Log(__FILE__, __LINE__, "%s %s", "Reconnexion au serveur", "échouée"_w1252);
  TLockGuard guard(&lock_);
  // Keeps just the several-servers error, for the text shown while not connected; any other
  // failure clears one kept earlier.
  pendingConnectError_ = error && error->GetCode() == kNetErrorSeveralServers ? error : nullptr;
}

void NetWorkClient::OnConnectionClosed(uint32_t sessionId) {
  statistics_.m_LostServer.Increment();
  if (logLevel_ & kLogProgress) Log(__FILE__, __LINE__, "%s", "Connexion au serveur fermée"_w1252);
  // The loss is counted and logged for any session, but the events follow the current one alone.
  if (sessionId == GetSessionId()) {
    // Reset first: a thread woken by closedEvent_ may go on to wait for the reconnection and must
    // not find the signal of the previous one.
    reconnectedEvent_->Reset();
    closedEvent_->Set();
  }
}

void NetWorkClient::SetLoginRefused(bool refused) {
  std::shared_ptr<CClient::ClientInfo> session = GetClient()->GetSession(GetSessionId());
  TLockGuard guard(&lock_);
  loginRefused_ = refused;
  // Remembering the session object limits the refusal to it; after a reconnection NeedsLogin
  // compares against a different object and asks for a login again.
  refusedSession_ = std::move(session);
}

bool NetWorkClient::NeedsLogin(uint32_t requestCode) {
  std::shared_ptr<CClient::ClientInfo> session = GetClient()->GetSession(GetSessionId());
  TLockGuard guard(&lock_);
  if (loginRefused_ && refusedSession_ == session) return false;
  // Bits 16 to 23 are the class: 0x10000 gives 1 and needs a login, 0x20001 gives 2 and does not.
  const uint32_t requestClass = (requestCode >> 16) & 0xFF;
  if (requestClass == 0x00 || requestClass == 0x02 || requestClass == 0x1A) return false;
  return !loggedIn_;
}

void NetWorkClient::SetLoggedIn(bool on) {
  TLockGuard guard(&lock_);
  loggedIn_ = on;
}

CNetworkErrorPtr NetWorkClient::GetPendingConnectError() {
  TLockGuard guard(&lock_);
  return pendingConnectError_;
}

std::shared_ptr<CClient::ClientInfo> NetWorkClient::GetServerSession() {
  std::lock_guard guard(textLock_);
  return serverSession_;
}

void NetWorkClient::ReadLogLevel() {
  uint32_t level = static_cast<uint32_t>(IniInt("LogLevel"));
  // A LogLevel of 0 looks like a missing key, so it selects the default 3 and does not turn
  // logging off.
  if (level == 0) level = kDefaultLogLevel;
  logLevel_ = level;
  logLevelReadTick_ = Now();
  statistics_.SetDisplayEnabled((level & kLogStatistics) != 0);
}

void NetWorkClient::Log(const char* file, int line, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  va_list again;
  // The measuring call uses up `arguments`, so the formatting call needs its own copy.
  va_copy(again, arguments);
  const int length = std::vsnprintf(nullptr, 0, format, arguments);
  std::string message(length > 0 ? length : 0, '\0');
  // The size plus one covers the terminating zero, which lands on the string's own terminator. A
  // formatting error gives a negative length and leaves the message empty.
  if (length > 0) std::vsnprintf(message.data(), message.size() + 1, format, again);
  va_end(again);
  va_end(arguments);
  if (logLevel_ & kLogSourcePrefix) {
    const char* name = std::strrchr(file, '/');
    const char* other = std::strrchr(file, '\\');
    // Takes whichever separator comes later, so paths written with "/", "\" or both are cut to the
    // file name.
    if (other != nullptr && (name == nullptr || other > name)) name = other;
    message = StrPrintf("FILE=\"%s\" LINE=\"%d\" PID=\"%d\" TID=\"%d\" ",
                        name != nullptr ? name + 1 : file, line, static_cast<int>(getpid()),
                        static_cast<int>(platform::CurrentThreadId())) +
              message;
  }
  WriteClientLine(message.c_str(), nullptr, true);
}

void NetWorkClient::OpenCallLog(const std::string& folder) {
  // The folder must end with a separator, because the file name is appended directly.
  const std::string path = platform::ToNativePath(folder + "Netcall.log");
  // O_APPEND puts each write at the current end of the file, even when several processes share it;
  // O_CLOEXEC keeps the descriptor out of programs the process starts.
  callLogFile_ = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
}

void NetWorkClient::WriteCallLog(uint32_t requestCode, int32_t elapsedMs) {
  if (callLogFile_ < 0) return;
  SYSTEMTIME now;
  GetLocalTime(now);
  char line[256];
  const int length = std::snprintf(line, sizeof line, "%02d/%02d %02d:%02d:%02d.%03d CallType: %08X, Elapsed: %d\r\n",
                                   now.wDay, now.wMonth, now.wHour, now.wMinute, now.wSecond,
                                   now.wMilliseconds, requestCode, elapsedMs);
  // snprintf returns the length it needed, not the length it wrote, so the count is capped at 255.
  // A failed write is ignored: the timing log must not disturb the call.
  if (length > 0) (void)!write(callLogFile_, line, std::min<size_t>(length, sizeof line - 1));
}

void NetWorkClient::Schedule(std::shared_ptr<ITimerTask> task, uint32_t intervalMs) {
  // Tasks must enter the queue here and not directly, or OnOwnThread would not recognise the
  // thread they run on.
  timerQueue_.Schedule(std::make_shared<MarkedTask>(std::move(task)), intervalMs);
}

std::shared_ptr<NetWorkClient> GetNetWorkClient() {
  LockSingleton();
  // Creation and Init both happen under the lock, so another thread cannot obtain an object that
  // is only half set up.
  if (!singleton) {
    singleton = NetWorkClient::Create(nextOptions);
    singleton->Init();
    SetLocalServerControl(std::make_shared<LocalServerStart>(singleton));
  }
  std::shared_ptr<NetWorkClient> copy = singleton;
  UnlockSingleton();
  return copy;
}

std::shared_ptr<NetWorkClient> CurrentNetWorkClient() {
  LockSingleton();
  std::shared_ptr<NetWorkClient> copy = singleton;
  UnlockSingleton();
  return copy;
}

std::shared_ptr<NetWorkClient> DetachNetWorkClient() {
  LockSingleton();
  // The reference is moved out and not destroyed here, so a destructor triggered by it runs in the
  // caller, after the lock is released.
  std::shared_ptr<NetWorkClient> detached = std::move(singleton);
  singleton.reset();
  UnlockSingleton();
  return detached;
}

bool IsFirstLongCall(uint32_t requestCode) {
  static constexpr size_t kMaxCodes = 6;
  static std::mutex lock;
  static std::vector<uint32_t> codes;
  std::lock_guard guard(lock);
  // Once six codes are stored the answer is false for every code, known or not. Checking and
  // adding share one lock, so two threads with the same code cannot both get true.
  if (codes.size() >= kMaxCodes || std::find(codes.begin(), codes.end(), requestCode) != codes.end())
    return false;
  codes.push_back(requestCode);
  return true;
}

void SetNetWorkClientOptions(const NetWorkClient::Options& options) {
  LockSingleton();
  // Takes effect at the next creation; an object that already exists keeps the options it was
  // built with.
  nextOptions = options;
  UnlockSingleton();
}

void SetReconnectFlags(uint32_t flags) { reconnectFlags = flags; }

uint32_t GetReconnectFlags() { return reconnectFlags; }
