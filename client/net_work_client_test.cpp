/*
 * Runs NetWorkClient against a temporary ini without a server and checks what it makes of its
 * settings, its sessions and its own lifetime. The fixture points szINIFILE at that ini, and a
 * test writes the file before it creates a client, because Init reads the settings. The later
 * tests feed session events in directly, or let the last reference fall on one of the client's own
 * threads. Those lifetime tests compare the count of live CClient objects with the count taken at
 * their start, so they need no other client to come or go meanwhile.
 */
#include "client/net_work_client.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "Network/object_counters.h"
#include "Network/testing/udp.h"
#include "base/printable_encoding.h"
#include "base/strprintf.h"
#include "client/library_state.h"
#include "client/testing/free_tcp_port.h"
#include "platform/debugger.h"
#include "platform/text.h"
#include "testing/fake_clock.h"
#include "testing/temp_folder.h"

namespace {

using testing_support::TempFolder;

// A file that cannot be opened gives an empty string, so a missing log shows up as a failed
// comparison.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A host ini in a temporary folder, named by szINIFILE.
class NetWorkClientConfig : public ::testing::Test {
 protected:
  NetWorkClientConfig() {
    const std::string ini = folder_.Windows("HOST.INI");
    std::memcpy(szINIFILE, ini.c_str(), ini.size() + 1);
    // A free loopback port keeps discovery away from real servers, so names like ZQ99 find nobody.
    options_.discovery.target = {platform::kLoopbackAddress, nettest::FreeUdpPort()};
    // Netcall.log goes to the temporary folder, where the call log tests look for it.
    options_.callLogFolder = folder_.Windows("");
  }
  // Clears the global path so that later code does not use an ini in a folder that is about to go.
  ~NetWorkClientConfig() override { szINIFILE[0] = '\0'; }
  // Replaces the whole file. A client that already exists sees the change only when it reads the
  // setting again.
  void Ini(const std::string& netCall) {
    std::ofstream(folder_.Native("HOST.INI")) << "[NetCall]\r\n" << netCall << "\r\n";
  }
  std::shared_ptr<NetWorkClient> Make() {
    auto client = NetWorkClient::Create(options_);
    client->Init();
    return client;
  }

  TempFolder folder_{"trmnwc"};
  NetWorkClient::Options options_;
};

// Parts are split at semicolons, stripped of spaces and tabs, and dropped when empty. Case is
// kept, so "TCP" does not become "tcp".
TEST_F(NetWorkClientConfig, NoProtocolsNamesExactly) {
  const struct {
    const char* value;
    std::vector<std::u16string> excluded;
  } cases[] = {
      {"mem", {u"mem"}},
      {" tcp ; mem ", {u"tcp", u"mem"}},
      {"TCP", {u"TCP"}},
      {"\ttcp\t;;", {u"tcp"}},
      {"", {}},
  };
  for (const auto& c : cases) {
    Ini(std::string("NoProtocols=") + c.value);
    EXPECT_EQ(NetWorkClient::ReadExcludedProtocols(), c.excluded) << c.value;
  }
}

// Connecting by a name nobody serves ends after the discovery time-out: the
// locator's 500 ms when DiscoverTimeout is 0.
TEST_F(NetWorkClientConfig, DiscoverTimeoutZeroKeepsHalfASecond) {
  for (int32_t value : {0, 100}) {
    Ini(StrPrintf("DiscoverTimeout=%d", value));
    auto client = Make();
    const auto start = std::chrono::steady_clock::now();
    auto connect = client->GetClient()->Connect(u"ZQ99", nullptr, nullptr);
    // The 10 s limit only guards against a hang. The discovery time-out is expected to end the
    // operation with an error long before.
    ASSERT_TRUE(RunOperationAndWait(10000, connect));
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - start)
                             .count();
    ASSERT_NE(connect->GetError(), nullptr);
    if (value == 0) {
      // The bound of 450 ms leaves 50 ms of tolerance below the default and still separates it
      // clearly from the 100 ms case.
      EXPECT_GE(elapsed, 450) << "the default 500 ms";
    } else {
      EXPECT_LT(elapsed, 450) << "the ini's 100 ms";
    }
  }
}

// The value is read as decimal: 264 is 0x108, while "0x10" counts as 0 and so gives the default
// level 3.
TEST_F(NetWorkClientConfig, LogLevelZeroMeansThree) {
  const struct {
    const char* ini;
    uint32_t level;
  } cases[] = {{"", 3}, {"LogLevel=0", 3}, {"LogLevel=264", 0x108}, {"LogLevel=0x10", 3}};
  for (const auto& c : cases) {
    Ini(c.ini);
    EXPECT_EQ(Make()->GetLogLevel(), c.level) << c.ini;
  }
}

// Names of up to four characters are upper-cased and filled with zeros. Longer ones, and existing
// folders given by full path, become the four hex digits of a CRC over the upper-cased text, and
// only these count as derived. With no name set, the result is GV17 and ResolveChannelName returns
// false.
TEST_F(NetWorkClientConfig, ChannelNames) {
  mkdir(folder_.Native("ab").c_str(), 0700);
  const std::string crcNine = StrPrintf("%04X", CalcCrc16("ABCDEFGHI", 9));
  const std::string crcTmp = StrPrintf("%04X", CalcCrc16("/TMP", 4));
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // Makes "ab" an existing folder relative to the working directory, which must still not turn it
  // into a CRC name.
  ASSERT_EQ(chdir(folder_.Path().c_str()), 0);
  const struct {
    const char* source;
    const char* name;
    bool derived;
    bool named;
  } cases[] = {
      {"", "GV17", false, false},
      {"ab", "AB00", false, true},  // also an existing folder here, but relative
      {"a", "A000", false, true},
      {"abcdefghi", crcNine.c_str(), true, true},
      {"/tmp", crcTmp.c_str(), true, true},  // an existing folder, by its full path
      {"/tmq", "/TMQ", false, true},         // no such folder
      {"é", "\xC9" "000", false, true},
  };
  for (const auto& c : cases) {
    // The ini holds Windows-1252, where "é" is a single byte. It is upper-cased to 0xC9 and then
    // filled with three zeros.
    Ini(std::string("ChannelName=") + platform::Utf8ToW1252(c.source));
    auto client = Make();
    char name[8];
    EXPECT_EQ(client->ResolveChannelName(name, sizeof name), c.named) << c.source;
    EXPECT_EQ(platform::Utf16ToW1252(client->GetChannelName()), c.name) << c.source;
    EXPECT_EQ(client->IsChannelDerived(), c.derived) << c.source;
  }
  // The working directory is restored before the fixture removes the folder it points to.
  ASSERT_EQ(chdir(cwd), 0);
  Ini("ChannelName=ab");
  auto client = Make();
  // The ini still says "ab". The host's name replaces it at the next RefreshChannelName, under the
  // same padding rule.
  client->SetHostChannelName("xy");
  client->RefreshChannelName();
  EXPECT_EQ(client->GetChannelName(), u"XY00") << "the host's name comes first";
}

TEST_F(NetWorkClientConfig, CallLogLineOnAFixedClock) {
  // 2048 is bit 0x800, which opens the call log during Init.
  Ini("LogLevel=2048");
  testing_support::FakeClock clock;
  // The fixed time makes the whole line predictable. The call type is written as eight hex digits
  // and the elapsed time as a signed number, so -1 stays -1.
  clock.SetLocal(2026, 3, 4, 5, 6, 7);
  auto client = Make();
  ASSERT_TRUE(client->IsCallLogOpen());
  client->WriteCallLog(0x1A2B, 42);
  client->WriteCallLog(0xFFFFFFFF, -1);
  EXPECT_EQ(ReadAll(folder_.Native("Netcall.log")),
            "04/03 05:06:07.000 CallType: 00001A2B, Elapsed: 42\r\n"
            "04/03 05:06:07.000 CallType: FFFFFFFF, Elapsed: -1\r\n");
}

TEST_F(NetWorkClientConfig, CallLogBitSetLaterOpensNothing) {
  Ini("LogLevel=3");
  auto client = Make();
  Ini("LogLevel=2048");
  // Reading the level again does set bit 0x800, but the file is opened only at Init. WriteCallLog
  // must therefore cope with a log that is not open.
  client->ReadLogLevel();
  EXPECT_EQ(client->GetLogLevel(), 0x800u);
  client->WriteCallLog(0x20001, 1);
  struct stat st;
  EXPECT_NE(stat(folder_.Native("Netcall.log").c_str(), &st), 0);
}

TEST_F(NetWorkClientConfig, SourcePrefixWithBit0x100) {
  // Level 8 logs the closed connection without a source prefix. 264 is 8 + 0x100 and adds it. Both
  // clients append to the same HOST.log, so the two lines can be compared.
  Ini("LogLevel=8");
  Make()->OnConnectionClosed(99);
  Ini("LogLevel=264");
  Make()->OnConnectionClosed(99);
  const std::string log = platform::W1252ToUtf8(ReadAll(folder_.Native("HOST.log")));
  const size_t lineEnd = log.find("\r\n");
  ASSERT_NE(lineEnd, std::string::npos) << log;
  const std::string first = log.substr(0, lineEnd), second = log.substr(lineEnd + 2);
  EXPECT_NE(first.find("  Connexion au serveur fermée"), std::string::npos) << first;
  EXPECT_EQ(first.find("FILE="), std::string::npos) << first;
  // StrPrintf fills in the process id and turns each %%d into %d, so the result is itself a sscanf
  // format that reads the line and thread numbers.
  const std::string prefix =
      StrPrintf("  FILE=\"net_work_client.cpp\" LINE=\"%%d\" PID=\"%d\" TID=\"%%d\" Connexion",
                static_cast<int>(getpid()));
  int line = 0, tid = 0;
  const size_t at = second.find("  FILE=");
  ASSERT_NE(at, std::string::npos) << second;
  EXPECT_EQ(std::sscanf(second.c_str() + at, prefix.c_str(), &line, &tid), 2) << second;
  EXPECT_GT(line, 0);
  EXPECT_GT(tid, 0);
}

TEST(LongCallFilter, SixCodesAtMost) {
  // The filter keeps its codes for the whole process, so these six calls must find it unused. They
  // fill it, and after that neither a repeated code nor a new one passes.
  for (uint32_t code = 1; code <= 6; ++code) EXPECT_TRUE(IsFirstLongCall(0x70000 + code));
  EXPECT_FALSE(IsFirstLongCall(0x70001)) << "the same code twice";
  EXPECT_FALSE(IsFirstLongCall(0x70007)) << "a seventh code";
}

TEST_F(NetWorkClientConfig, NeedsLoginByClassAndRefusal) {
  Ini("");
  auto client = Make();
  // These codes need no login even while the client is logged out, whereas 0x10000 does until
  // SetLoggedIn(true).
  for (uint32_t code : {0x00001u, 0x20001u, 0x1A0000u}) EXPECT_FALSE(client->NeedsLogin(code));
  EXPECT_TRUE(client->NeedsLogin(0x10000));
  client->SetLoggedIn(true);
  EXPECT_FALSE(client->NeedsLogin(0x10000));
  client->SetLoggedIn(false);
  // A refusal counts for the session on which it happened. Here there is none before or after, so
  // it still applies and no new login is asked for until it is cleared.
  client->SetLoginRefused(true);
  EXPECT_FALSE(client->NeedsLogin(0x10000)) << "refused on the same (absent) session";
  client->SetLoginRefused(false);
  EXPECT_TRUE(client->NeedsLogin(0x10000));
}

TEST_F(NetWorkClientConfig, EventsOfTheCurrentSessionOnly) {
  Ini("");
  auto client = Make();
  client->SetSessionId(7);
  client->ReconnectedEvent().Set();
  // A closing of session 8 is counted as a lost server but leaves both events as they were,
  // because the current session is 7.
  client->OnConnectionClosed(8);
  EXPECT_EQ(client->Statistics().m_LostServer.Get(), 1);
  EXPECT_EQ(platform::WaitForOne(client->ClosedEvent(), 0), platform::kWaitTimeout);
  EXPECT_EQ(platform::WaitForOne(client->ReconnectedEvent(), 0), platform::kWaitObject0);
  // For the current session the closing resets the reconnected event and sets the closed one. The
  // waits of 0 ms only poll the state.
  client->OnConnectionClosed(7);
  EXPECT_EQ(client->Statistics().m_LostServer.Get(), 2);
  EXPECT_EQ(platform::WaitForOne(client->ReconnectedEvent(), 0), platform::kWaitTimeout);
  EXPECT_EQ(platform::WaitForOne(client->ClosedEvent(), 0), platform::kWaitObject0);
}

TEST_F(NetWorkClientConfig, OnlyASeveralServersFailureIsKept) {
  Ini("");
  auto client = Make();
  client->OnReconnectFailed(NET_ERROR(kNetErrorSeveralServers));
  ASSERT_NE(client->GetPendingConnectError(), nullptr);
  // A failure of another kind clears the stored error instead of leaving the older one in place.
  client->OnReconnectFailed(NET_ERROR(kNetErrorConnectionClosed));
  EXPECT_EQ(client->GetPendingConnectError(), nullptr);
  client->OnReconnectFailed(NET_ERROR(kNetErrorSeveralServers));
  client->SetLoggedIn(true);
  // Session 1 is unknown, so the reconnection is counted and the login dropped, but no server
  // address is counted.
  client->OnReconnected(1);  // a session the client does not know
  EXPECT_EQ(client->GetPendingConnectError(), nullptr);
  EXPECT_TRUE(client->NeedsLogin(0x10000)) << "a reconnection logs in again";
  EXPECT_EQ(client->Statistics().m_ReconnectToServer.Get(), 1);
  EXPECT_EQ(client->Statistics().m_ServerAddress.Get(), 0);
}

class NetWorkClientRace : public NetWorkClientConfig {};

TEST_F(NetWorkClientRace, EightThreadsGetOneObject) {
  Ini("");
  // The shared client is dropped first so that the threads have to create one, and the options
  // must be set before the first of them asks for it.
  DetachNetWorkClient();
  SetNetWorkClientOptions(options_);
  const uint32_t initsBefore = NetWorkClient::InitRuns();
  std::vector<std::shared_ptr<NetWorkClient>> got(8);
  std::vector<std::thread> threads;
  // Each thread writes only its own slot. The vector has its full size already, so the references
  // stay valid.
  for (auto& slot : got) threads.emplace_back([&slot] { slot = GetNetWorkClient(); });
  for (auto& thread : threads) thread.join();
  for (auto& client : got) EXPECT_EQ(client, got[0]);
  EXPECT_EQ(NetWorkClient::InitRuns(), initsBefore + 1);
  EXPECT_EQ(DetachNetWorkClient(), got[0]);
  // got still holds the old object, so the new one cannot reuse its address and the comparison is
  // meaningful.
  EXPECT_NE(GetNetWorkClient(), got[0]) << "a new object after the old one left";
  DetachNetWorkClient();
}

// Polls for up to 10 s until the count is back at the given starting value, since the destruction
// runs on another thread.
bool WaitForNoClient(uint32_t live) {
  for (int i = 0; i < 1000 && LiveObjectCount(kObj_CClient_CClient) > live; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return LiveObjectCount(kObj_CClient_CClient) <= live;
}

// The last reference falls in a timer task: the destruction happens on
// another thread, which waits for the task's run to end before the client
// goes.
TEST_F(NetWorkClientRace, LastReferenceInATimerTask) {
  Ini("");
  const uint32_t live = LiveObjectCount(kObj_CClient_CClient);
  struct Release final : ITimerTask {
    std::shared_ptr<NetWorkClient> held;
    std::atomic<uint32_t> liveAfter{0};
    void Run() override {
      held.reset();
      // Gives a destruction that did not wait for this run the time to finish. liveAfter would
      // then show one client fewer.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      liveAfter = LiveObjectCount(kObj_CClient_CClient);
      done = true;
    }
    std::atomic<bool> done{false};
  };
  auto task = std::make_shared<Release>();
  {
    auto client = Make();
    // The task's reference becomes the last one when the block ends, which has to happen within
    // the 10 ms before the task runs.
    task->held = client;
    client->Schedule(task, 10);
  }
  EXPECT_TRUE(WaitForNoClient(live));
  ASSERT_TRUE(task->done) << "the destruction waited for the run";
  EXPECT_EQ(task->liveAfter, live + 1) << "not destroyed on the queue's thread";
}

// The last reference falls in a connection handler, on a pool thread: the
// destruction elsewhere stops the pool after the handler has returned.
TEST_F(NetWorkClientRace, LastReferenceInAConnectionHandler) {
  Ini("");
  const uint32_t live = LiveObjectCount(kObj_CClient_CClient);
  struct Release final : IOperationHandler {
    std::shared_ptr<NetWorkClient> held;
    // A weak reference lets the handler see whether the pool still exists without keeping it alive
    // itself.
    std::weak_ptr<COperationPool> pool;
    std::atomic<bool> poolAliveAfter{false};
    std::atomic<bool> onPoolThread{false};
    void Invoke(const std::shared_ptr<IOperation>&) override {
      // Asked before the reset, because held is needed to reach the pool.
      onPoolThread = held->GetPool()->IsPoolThread(platform::CurrentThreadId());
      held.reset();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      poolAliveAfter = !pool.expired();
      done = true;
    }
    std::atomic<bool> done{false};
  };
  auto handler = std::make_shared<Release>();
  {
    auto client = Make();
    handler->held = client;
    handler->pool = client->GetPool();
    // A TCP connect that nobody accepts ends on a pool thread.
    client->GetClient()
        ->ConnectToUrls({CUrl(platform::Utf8ToUtf16(StrPrintf("tcp://127.0.0.1:%u", testing_support::FreeTcpPort())))},
                        nullptr, handler)
        ->Run();
  }
  EXPECT_TRUE(WaitForNoClient(live));
  // The handler runs on its own thread, so its result is awaited separately, again for up to 10 s.
  for (int i = 0; i < 1000 && !handler->done; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(handler->done);
  EXPECT_TRUE(handler->onPoolThread);
  EXPECT_TRUE(handler->poolAliveAfter) << "not destroyed on the pool's thread";
}

}  // namespace
