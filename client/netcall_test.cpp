// The request call without a server: blocks, the blocked result, the
// latency, the host's connection hook and the notice flush's failure.
#include "client/netcall.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>

#include "base/collect.h"
#include "base/export.h"
#include "client/control_exports.h"
#include "client/library_state.h"
#include "client/net_work_client.h"
#include "client/notice_queue.h"
#include "testing/temp_folder.h"

namespace {

// The answer the NeedConnect hook below gives; the fixture puts it back to true around each test,
// so a refusal set by one test does not reach the next.
bool needConnectAnswer = true;
int needConnectAsked = 0;

}  // namespace

// The host hook, found in this program by its plain name.
extern "C" TRM_EXPORT bool NeedConnect() {
  ++needConnectAsked;
  return needConnectAnswer;
}

namespace {

constexpr uint32_t kSelect = 0x40001;

// Gives each test its own HOST.INI and puts back the process-wide state the calls depend on: the
// client object, the notice queue, the latency and the hook's answer.
class NetCallWithoutServer : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteIni("");
    const std::string ini = folder_.Windows("HOST.INI");
    // The length is size() + 1 so that the terminating NUL is copied too.
    std::memcpy(szINIFILE, ini.c_str(), ini.size() + 1);
    NetCallQuit();
    // A notice left by another test would be flushed ahead of the first call, and without a server
    // that call would return -2 instead of the -1 of a block.
    Notices().TakeAll();
    ResetSimulatedLatency();
    needConnectAnswer = true;
    needConnectAsked = 0;
  }
  void TearDown() override {
    NetCallQuit();
    Notices().TakeAll();
    ResetSimulatedLatency();
    needConnectAnswer = true;
    // Leaves a yes in place for later tests; the hook test clears it with
    // ResetHostConnectionAnswer before it counts the questions.
    SetHostConnectionAnswer(true);
    szINIFILE[0] = '\0';
  }
  // Opening the stream truncates the file, so each call replaces the whole section instead of
  // adding to it.
  void WriteIni(const std::string& lines) {
    std::ofstream(folder_.Native("HOST.INI")) << "[NetCall]\r\n" << lines;
  }
  testing_support::TempFolder folder_{"trmcall"};
};

// Sizes 0xFFFF0000 and up are markers, not lengths, so the blocked result must leave the memory
// behind them alone, as it does for size 0.
TEST_F(NetCallWithoutServer, BlockedResultZeroesOnlyAnOrdinaryBuffer) {
  struct Case {
    uint32_t size;
    bool zeroed;
  };
  for (const Case& c : {Case{1, true}, Case{16, true}, Case{0, false}, Case{0xFFFF0000, false},
                        Case{0xFFFF0010, false}, Case{0xFFFFFFFF, false}}) {
    SCOPED_TRACE(c.size);
    // A marker cannot be used as an allocation size, so the cases that must not be zeroed get 16
    // bytes of 0xAB, and the first and last bytes show whether anything was written.
    std::vector<uint8_t> buffer(c.zeroed ? c.size : 16, 0xAB);
    EXPECT_EQ(BlockedCallResult(buffer.data(), c.size), -1);
    EXPECT_EQ(buffer[0], c.zeroed ? 0 : 0xAB);
    EXPECT_EQ(buffer.back(), c.zeroed ? 0 : 0xAB);
  }
}

TEST_F(NetCallWithoutServer, BlockedCallsSendNothingAndKeepPointersAndCollections) {
  const uint32_t token = Enter_NetCall_Block();
  uint8_t buffer[16];
  std::memset(buffer, 0xAB, sizeof buffer);
  EXPECT_EQ(NetCall(kSelect, nullptr, 0, buffer, sizeof buffer), -1);
  EXPECT_EQ(buffer[0], 0);
  EXPECT_EQ(buffer[15], 0);

  // The pointer starts at a known non-null address, so clearing it or replacing it would show.
  char* pointer = reinterpret_cast<char*>(&buffer);
  EXPECT_EQ(NetCall(kSelect, nullptr, 0, &pointer, kNetCallAllocated), -1);
  EXPECT_EQ(pointer, reinterpret_cast<char*>(&buffer));

  TCollect collection(4, 0, 0);
  const uint32_t item = 7;
  collection.Insert(-1, &item);
  EXPECT_EQ(NetCall(kSelect, nullptr, 0, &collection, kNetCallCollect + 4), -1);
  EXPECT_EQ(collection.count, 1);

  // Only the token that Enter returned lifts the block: token + 1 leaves the count at 1, the right
  // one brings it to 0, and using that one again changes nothing.
  Leave_NetCall_Block(token + 1);
  EXPECT_EQ(GetNetWorkClient()->BlockCount(), 1u) << "a wrong token keeps the block";
  EXPECT_EQ(NetCall(kSelect, nullptr, 0, nullptr, 0), -1);
  Leave_NetCall_Block(token);
  EXPECT_EQ(GetNetWorkClient()->BlockCount(), 0u);
  Leave_NetCall_Block(token);
  EXPECT_EQ(GetNetWorkClient()->BlockCount(), 0u) << "never below 0";
  EXPECT_FALSE(GetNetWorkClient()->IsConnected()) << "nothing was tried";
}

// Neither token is given back here; ending the client object is enough to take the count from 2 to
// 0.
TEST_F(NetCallWithoutServer, BlocksEndWithTheClientObject) {
  Enter_NetCall_Block();
  Enter_NetCall_Block();
  EXPECT_EQ(GetNetWorkClient()->BlockCount(), 2u);
  NetCallQuit();
  EXPECT_EQ(GetNetWorkClient()->BlockCount(), 0u);
}

// Blocked calls count as well, so the counter can be checked without a server.
TEST_F(NetCallWithoutServer, CounterCountsLoadingThreadCalls) {
  const uint32_t token = Enter_NetCall_Block();
  ResetNetCallCounter();
  NetCall(kSelect, nullptr, 0, nullptr, 0);
  NetCall(kSelect, nullptr, 0, nullptr, 0);
  EXPECT_EQ(GetNetCallCounter(), 2u);
  ResetNetCallCounter();
  EXPECT_EQ(GetNetCallCounter(), 0u);
  Leave_NetCall_Block(token);
  EXPECT_FALSE(NetCall_IsBusy());
}

// The cases sit on both sides of the steps: 16000 + 16000 gives 2 and 16002 + 16000 gives 3. How a
// total is split does not matter: 32002 + 32000 and 0 + 64002 both give 5.
TEST(NetCallLatency, FactorBySize) {
  struct Case {
    uint32_t in, out, factor;
  };
  for (const Case& c : {Case{0, 0, 1}, Case{10000, 10000, 2}, Case{8001, 0xFFFFFFFF, 1},
                        Case{8002, 0xFFFFFFFF, 2}, Case{16000, 16000, 2}, Case{16002, 16000, 3},
                        Case{32002, 32000, 5}, Case{0, 64002, 5}, Case{0xFFFFFFF0, 0, 5},
                        Case{0xFFFFFFFF, 0xFFFFFFFF, 1}}) {  // the last sum wraps in 32 bits
    SCOPED_TRACE(::testing::Message() << c.in << " " << c.out);
    EXPECT_EQ(LatencyFactor(c.in, c.out), c.factor);
  }
}

TEST_F(NetCallWithoutServer, PingIsReadByTheFirstCallThenWaited) {
  WriteIni("PING=50\r\n");
  // The block keeps the calls local, yet they still wait, so the time measured is the simulated
  // latency and not a connection attempt.
  const uint32_t token = Enter_NetCall_Block();
  using Clock = std::chrono::steady_clock;
  auto elapsedMs = [](auto call) {
    const auto start = Clock::now();
    call();
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  };
  EXPECT_LT(elapsedMs([] { NetCall(kSelect, nullptr, 0, nullptr, 0); }), 50) << "the first call only reads it";
  EXPECT_GE(elapsedMs([] { NetCall(kSelect, nullptr, 0, nullptr, 0); }), 50);
  std::vector<uint8_t> big(10000);
  // 10000 bytes each way have factor 2, so the wait is at least 2 * 50 = 100 ms.
  EXPECT_GE(elapsedMs([&] { NetCall(kSelect, big.data(), 10000, big.data(), 10000); }), 100);
  Leave_NetCall_Block(token);
}

TEST_F(NetCallWithoutServer, NeedConnectIsAskedUntilItSaysYes) {
  // Forgets the yes an earlier TearDown stored, without which the hook would not be asked at all.
  ResetHostConnectionAnswer();
  const uint32_t token = Enter_NetCall_Block();
  needConnectAnswer = false;
  EXPECT_EQ(NetCall(kSelect, nullptr, 0, nullptr, 0), -2);
  EXPECT_EQ(NetCall(kSelect, nullptr, 0, nullptr, 0), -2);
  // The hook is asked before the block is looked at: a no gives -2 although a block is held. Two
  // refusals and one yes make the 3 questions expected below.
  EXPECT_EQ(needConnectAsked, 2);
  needConnectAnswer = true;
  EXPECT_EQ(NetCall(kSelect, nullptr, 0, nullptr, 0), -1) << "past the hook, blocked";
  needConnectAnswer = false;
  EXPECT_EQ(NetCall(kSelect, nullptr, 0, nullptr, 0), -1);
  EXPECT_EQ(needConnectAsked, 3) << "never asked after a yes";
  Leave_NetCall_Block(token);
}

TEST_F(NetCallWithoutServer, FailedFlushRefusesTheCallAndLosesTheNotices) {
  // The three codes differ, so they stay three entries, counted as 48 bytes, instead of updating
  // one another.
  for (uint32_t n = 1; n <= 3; ++n) SetNsOperation(nullptr, 0x01000001 + n, n, n);
  const uint32_t token = Enter_NetCall_Block();
  // -2 and not -1 shows that the flush comes before the block check.
  EXPECT_EQ(NetCall(kSelect, nullptr, 0, nullptr, 0), -2);
  EXPECT_TRUE(Notices().Pending().empty());
  EXPECT_EQ(Notices().ByteCount(), 0u);
  Leave_NetCall_Block(token);
}

}  // namespace
