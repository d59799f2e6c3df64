/*
 * Tests the SNTP client from single timestamps up to a whole program. The timestamp codec, the
 * request bytes and the reply checks work on bytes in memory; the queries go over loopback to a
 * responder that answers as it is told. The query takes no port argument, so the port is set
 * through a testing override around a call. Failing queries start with an offset of -7, which must
 * come back untouched.
 */
#include "client/sntp_query.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>

#include "client/library_state.h"
#include "client/testing/sntp_responder.h"
#include "platform/profile.h"
#include "testing/child_program.h"
#include "testing/temp_folder.h"

namespace {

using testing_support::SntpReplyShape;
using testing_support::SntpResponder;
using testing_support::TempFolder;
using Clock = std::chrono::steady_clock;

constexpr double kTwo32 = 4294967296.0;

// Writes the value most significant byte first, as NTP sends it: the loop fills from byte 7 back,
// taking the low 8 bits each time.
void SetBits(uint8_t (&bytes)[8], uint64_t bits) {
  for (int k = 7; k >= 0; --k, bits >>= 8) bytes[k] = static_cast<uint8_t>(bits);
}

// Seconds with the top bit set count from 1900; with it clear they get 2^32 added, so 0x80000000
// stays 2147483648 while 0x00000001 becomes 4294967297. The fractions used are exact in binary
// (0x40000000 / 2^32 = 0.25), which lets the round trip be compared bit for bit.
TEST(NtpTimestamp, EraRuleEitherSideOf2036) {
  struct Case {
    uint64_t bits;
    double seconds;
  } cases[] = {
      {0xE6B0A27F'80000000, 3870335615.5},        // 2022, era 0
      {0x80000000'00000000, 2147483648.0},        // 1968: the last date era 0 covers from below
      {0xFFFFFFFF'00000000, kTwo32 - 1},          // 2036-02-07 06:28:15
      {0x00000000'00000000, kTwo32},              // 2036-02-07 06:28:16, era 1
      {0x00000001'40000000, kTwo32 + 1.25},
      {0x7FFFFFFF'00000000, kTwo32 + 2147483647.0},  // 2104, still era 1
  };
  for (const Case& c : cases) {
    uint8_t bytes[8];
    SetBits(bytes, c.bits);
    EXPECT_DOUBLE_EQ(DecodeNtpTimestamp(bytes), c.seconds) << std::hex << c.bits;
    uint8_t again[8];
    EncodeNtpTimestamp(c.seconds, again);
    EXPECT_EQ(NtpTimestampBits(again), c.bits) << std::hex << c.bits;
  }
}

TEST(NtpTimestamp, EncodingCapsEachByteAndKeepsTheRemainder) {
  uint8_t bytes[8];
  // Between 2^31 and 2^32 neighbouring doubles lie 2^-21 apart, so storing the third can shift it
  // by up to 2^-22, about 2.4e-7, which the tolerance of 1e-6 covers.
  EncodeNtpTimestamp(3870333567.0 + 1.0 / 3, bytes);
  EXPECT_EQ(NtpTimestampBits(bytes) >> 32, 3870333567u);
  EXPECT_NEAR(static_cast<double>(NtpTimestampBits(bytes) & 0xFFFFFFFF) / kTwo32, 1.0 / 3, 1e-6);  // a double near 2^32 keeps ~20 fraction bits
}

TEST(SntpRequest, BytesAsTheyTravel) {
  const NtpPacket request = MakeSntpRequest(0x0102030405060708);
  // 0x1B is binary 00 011 011: leap 0, version 3, client mode. The bytes not listed must be zero.
  uint8_t expected[48] = {0x1B, 15, 8};
  // The transmit timestamp fills the last eight bytes; eight different values expose a wrong byte
  // order.
  for (int k = 0; k < 8; ++k) expected[40 + k] = static_cast<uint8_t>(k + 1);
  EXPECT_EQ(std::memcmp(&request, expected, sizeof expected), 0);
}

// A reply that passes every check for the request with transmit bits kSent.
constexpr uint64_t kSent = 0xE6B0A27F'12345678;
NtpPacket GoodReply() {
  NtpPacket reply{};
  reply.leapVersionMode = 0x24;  // leap 0, version 4, server
  reply.stratum = 1;
  SetBits(reply.originateTime, kSent);
  SetBits(reply.receiveTime, 0xE6B0A280'00000000);
  SetBits(reply.transmitTime, 0xE6B0A280'80000000);
  // Root dispersion is 16.16 fixed point, so byte 2 is the first fraction byte: 0x80 / 256 = 0.5.
  reply.rootDispersion[2] = 0x80;  // 0.5 s
  return reply;
}

// A case alters one field of the good reply or its length, so a refusal can be put down to that
// one thing. The first byte holds leap (2 bits), version (3) and mode (3): 0xE4 is 11 100 100,
// leap 3 with version 4 and server mode kept.
TEST(SntpReply, ChecksEveryFieldThatMakesItUsable) {
  struct Case {
    const char* what;
    void (*change)(NtpPacket&);
    size_t length;
    bool usable;
  } cases[] = {
      {"as sent", [](NtpPacket&) {}, 48, true},
      {"longer (extension fields)", [](NtpPacket&) {}, 60, true},
      {"version 1", [](NtpPacket& p) { p.leapVersionMode = 0x0C; }, 48, true},
      {"leap second warning", [](NtpPacket& p) { p.leapVersionMode = 0x64; }, 48, true},
      {"stratum 15", [](NtpPacket& p) { p.stratum = 15; }, 48, true},
      {"short", [](NtpPacket&) {}, 47, false},
      {"client mode", [](NtpPacket& p) { p.leapVersionMode = 0x23; }, 48, false},
      {"broadcast mode", [](NtpPacket& p) { p.leapVersionMode = 0x25; }, 48, false},
      {"version 0", [](NtpPacket& p) { p.leapVersionMode = 0x04; }, 48, false},
      {"version 5", [](NtpPacket& p) { p.leapVersionMode = 0x2C; }, 48, false},
      {"unsynchronised (LI 3)", [](NtpPacket& p) { p.leapVersionMode = 0xE4; }, 48, false},
      {"stratum 0 (kiss of death)", [](NtpPacket& p) { p.stratum = 0; }, 48, false},
      {"stratum 16", [](NtpPacket& p) { p.stratum = 16; }, 48, false},
      {"zero transmit time", [](NtpPacket& p) { std::memset(p.transmitTime, 0, 8); }, 48, false},
      {"wrong echo", [](NtpPacket& p) { p.originateTime[7] ^= 0x40; }, 48, false},
  };
  for (const Case& c : cases) {
    // Larger than the packet, so that the 60-byte case reads zeros past it; the 47-byte case loses
    // the last byte of the transmit time.
    uint8_t bytes[64] = {};
    NtpPacket reply = GoodReply();
    c.change(reply);
    std::memcpy(bytes, &reply, sizeof reply);
    const auto times = DecodeSntpReply(std::span(bytes, c.length), kSent);
    EXPECT_EQ(times.has_value(), c.usable) << c.what;
    if (times && c.length == 48 && reply.stratum == 1) {
      EXPECT_DOUBLE_EQ(times->receive, 3870335616.0);
      EXPECT_DOUBLE_EQ(times->transmit, 3870335616.5);
      EXPECT_DOUBLE_EQ(times->rootDispersion, 0.5);
    }
  }
}

// The port outlives the call, so it goes back to 0 before returning and a later query does not
// inherit this responder's port.
bool AskLoopback(uint16_t port, uint32_t timeoutMs, double& offset) {
  SetSntpPortForTesting(port);
  const bool answered = QuerySntpOffset("127.0.0.1", timeoutMs, offset);
  SetSntpPortForTesting(0);
  return answered;
}

long long MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

TEST(SntpQuery, ALoopbackServerAnHourAheadGivesAbout3600) {
  SntpResponder responder({.aheadSeconds = 3600});
  ASSERT_NE(responder.Port(), 0);
  double offset = 0;
  const auto start = Clock::now();
  ASSERT_TRUE(AskLoopback(responder.Port(), 5000, offset));
  // Far below the 5000 ms allowed: the query has to return on the reply instead of sitting out its
  // time-out.
  EXPECT_LT(MsSince(start), 1000);
  EXPECT_NEAR(offset, 3600, 1.5);  // whole-second local times
  EXPECT_EQ(responder.Requests(), 1);
}

TEST(SntpQuery, UnusableRepliesAndSilenceFailAndLeaveTheOffset) {
  struct Case {
    const char* what;
    SntpReplyShape shape;
  } cases[] = {
      {"short", {.aheadSeconds = 3600, .length = 40}},
      {"client mode", {.aheadSeconds = 3600, .leapVersionMode = 0x23}},
      {"stratum 0", {.aheadSeconds = 3600, .stratum = 0}},
      {"LI 3", {.aheadSeconds = 3600, .leapVersionMode = 0xE4}},
      {"zero transmit", {.aheadSeconds = 3600, .zeroTransmit = true}},
      {"wrong echo", {.aheadSeconds = 3600, .wrongEcho = true}},
  };
  for (const Case& c : cases) {
    SntpResponder responder(c.shape);
    double offset = -7;
    EXPECT_FALSE(AskLoopback(responder.Port(), 2000, offset)) << c.what;
    EXPECT_EQ(offset, -7) << c.what;
  }
  SntpResponder silent({.silent = true});
  double offset = -7;
  const auto start = Clock::now();
  EXPECT_FALSE(AskLoopback(silent.Port(), 300, offset));
  const long long waited = MsSince(start);
  // The lower bound proves that the query waited for a reply, with 10 ms of slack for timer
  // granularity.
  EXPECT_GE(waited, 290);
  EXPECT_LT(waited, 2000);
  EXPECT_EQ(offset, -7);
  EXPECT_EQ(silent.Requests(), 1);
}

TEST(SntpQuery, AnAddressThatIsNoneFailsWithoutSending) {
  double offset = -7;
  // This one is well formed, but its value equals INADDR_NONE, which inet_addr also returns for
  // text it cannot parse.
  EXPECT_FALSE(QuerySntpOffset("255.255.255.255", 100, offset));
  EXPECT_FALSE(QuerySntpOffset("1.2.3.4.5", 100, offset));
  EXPECT_FALSE(QuerySntpOffset("", 100, offset));
  EXPECT_EQ(offset, -7);
}

// Points the global ini path at a file in the test's own folder. The destructor body runs before
// folder_ is destroyed, so the path is cleared before its folder goes.
class SntpSetting : public ::testing::Test {
 protected:
  SntpSetting() {
    const std::string ini = folder_.Windows("HOST.INI");
    std::memcpy(szINIFILE, ini.c_str(), ini.size() + 1);
  }
  ~SntpSetting() override { szINIFILE[0] = '\0'; }
  TempFolder folder_;
};

// A time-out that is absent or 0 yields 5000 and leaves the stored text alone; a missing key
// yields the default server and is written to the file.
TEST_F(SntpSetting, ServerAndTimeOutWithTheDefaultWrittenBack) {
  struct Case {
    const char* stored;  // null: no key
    const char* server;
    uint32_t timeoutMs;
    const char* after;
  } cases[] = {
      {"127.0.0.1, 2500", "127.0.0.1", 2500, "127.0.0.1, 2500"},
      {"time.example.org", "time.example.org", 5000, "time.example.org"},
      {"time.example.org, 0", "time.example.org", 5000, "time.example.org, 0"},
      {nullptr, kSntpDefaultServer, 5000, "pool.ntp.org, 5000"},
      {"", kSntpDefaultServer, 5000, "pool.ntp.org, 5000"},
  };
  for (const Case& c : cases) {
    folder_.Write("HOST.INI", c.stored ? std::string("[TimeSync]\r\nSNTPServer=") + c.stored + "\r\n" : "");
    const SntpServerSetting setting = ReadSntpServerSetting();
    EXPECT_EQ(setting.server, c.server);
    EXPECT_EQ(setting.timeoutMs, c.timeoutMs);
    EXPECT_EQ(setting.text, c.after);
    // Reads the file itself; the fallback "?" matches no expected text, so a key that was not
    // written fails here.
    EXPECT_EQ(platform::ReadProfileString(szINIFILE, "TimeSync", "SNTPServer", "?"), c.after);
  }
}

TEST(SntpProbe, PrintsTheOffsetOrFailed) {
  SntpResponder ahead({.aheadSeconds = 3600});
  testing_support::ChildProgram probe(TRM_SNTP_PROBE_PATH,
                                      {"127.0.0.1:" + std::to_string(ahead.Port()), "1000"});
  ASSERT_TRUE(probe.Started());
  const std::string value = probe.ReadValue("offset");
  // std::stod throws on text without a number, so an empty value must end the test first.
  ASSERT_FALSE(value.empty());
  EXPECT_NEAR(std::stod(value), 3600, 1.5);

  SntpResponder silent({.silent = true});
  testing_support::ChildProgram failing(TRM_SNTP_PROBE_PATH,
                                        {"127.0.0.1:" + std::to_string(silent.Port()), "200"});
  EXPECT_EQ(failing.ReadLine(), "failed");
}

}  // namespace
