/*
 * Measures how far the workstation's clock is from an SNTP server's. ReadSntpServerSetting
 * supplies the server and time-out; QuerySntpOffset resolves the address, sends one request and
 * waits for one reply. The request's transmit bits link the two halves: they are kept after
 * sending, and DecodeSntpReply rejects a reply that does not echo them. Times are handled as
 * seconds since 1900, and the only shared state is the atomic test port.
 */
#include "client/sntp_query.h"

#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <poll.h>

#include "base/ini_list.h"
#include "client/library_state.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/host_lookup.h"
#include "platform/profile.h"
#include "platform/random.h"
#include "platform/socket.h"

namespace {

constexpr double kTwoPow32 = 4294967296.0;
constexpr size_t kSettingRoom = 512;
constexpr uint8_t kModeServer = 4;
constexpr uint8_t kLeapUnsynchronised = 3;
constexpr int64_t kFiletimeToUnixSeconds = 11644473600;

std::atomic<uint16_t> portForTesting{0};

uint32_t Be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Whole seconds since 1900 now, from the clock provider.
int64_t NtpSecondsNow() {
  // The clock counts 100 ns ticks from 1601: dividing gives seconds, the subtraction moves the
  // origin to 1970 and the addition moves it back to 1900.
  return static_cast<int64_t>(platform::Clock().NowUtc() / 10000000) - kFiletimeToUnixSeconds +
         kNtpToUnixSeconds;
}

}  // namespace

uint64_t NtpTimestampBits(const uint8_t (&bytes)[8]) {
  uint64_t bits = 0;
  for (const uint8_t b : bytes) bits = bits << 8 | b;
  return bits;
}

double DecodeNtpTimestamp(const uint8_t (&bytes)[8]) {
  const uint64_t bits = NtpTimestampBits(bytes);
  double seconds = static_cast<double>(bits) / kTwoPow32;
  // A seconds field of 0x80000000 stays 2147483648, whereas a field of 0 becomes 4294967296.
  if ((bits >> 63) == 0) seconds += kTwoPow32;  // era 1
  return seconds;
}

void EncodeNtpTimestamp(double secondsSince1900, uint8_t (&bytes)[8]) {
  double rest = std::fmod(secondsSince1900, kTwoPow32) / kTwoPow32;
  // Written as a negation so that NaN is caught along with negative values; both encode as zero.
  if (!(rest >= 0)) rest = 0;
  for (uint8_t& b : bytes) {
    // Each pass moves the next eight bits above the point. For 0.5 s the first four bytes are 0
    // and the fifth is 128.
    rest *= 256.0;
    const double whole = std::floor(rest);
    b = static_cast<uint8_t>(whole > 255 ? 255 : whole);
    rest -= b;
  }
}

NtpPacket MakeSntpRequest(uint64_t transmitBits) {
  NtpPacket request{};
  request.leapVersionMode = 0x1B;  // leap 0, version 3, client
  request.stratum = 15;
  request.poll = 8;
  // Filled from the last byte backwards, giving the big-endian order that NtpTimestampBits reads
  // back.
  for (int k = 7; k >= 0; --k, transmitBits >>= 8)
    request.transmitTime[k] = static_cast<uint8_t>(transmitBits);
  return request;
}

std::optional<SntpReplyTimes> DecodeSntpReply(std::span<const uint8_t> reply,
                                              uint64_t requestTransmitBits) {
  if (reply.size() < sizeof(NtpPacket)) return std::nullopt;
  NtpPacket packet;
  std::memcpy(&packet, reply.data(), sizeof packet);
  // A first byte of 0x1C, for example, splits into leap 0, version 3 and mode 4.
  const uint8_t leap = packet.leapVersionMode >> 6;
  const uint8_t version = (packet.leapVersionMode >> 3) & 7;
  const uint8_t mode = packet.leapVersionMode & 7;
  if (mode != kModeServer || version < 1 || version > 4 || leap == kLeapUnsynchronised)
    return std::nullopt;
  if (packet.stratum < 1 || packet.stratum > 15) return std::nullopt;
  if (NtpTimestampBits(packet.transmitTime) == 0) return std::nullopt;
  if (NtpTimestampBits(packet.originateTime) != requestTransmitBits) return std::nullopt;
  return SntpReplyTimes{DecodeNtpTimestamp(packet.receiveTime),
                        DecodeNtpTimestamp(packet.transmitTime),
                        Be32(packet.rootDispersion) / 65536.0};
}

SntpServerSetting ReadSntpServerSetting() {
  SntpServerSetting setting;
  setting.text = platform::ReadProfileString(szINIFILE, "TimeSync", "SNTPServer", "");
  // Leaves space for the terminator, so even a single field as long as the whole text fits the
  // buffer below.
  if (setting.text.size() >= kSettingRoom) setting.text.resize(kSettingRoom - 1);
  char server[kSettingRoom] = "";
  TGIniString fields(setting.text.c_str());
  fields.GetString(server, sizeof server);
  const auto timeout = static_cast<uint32_t>(fields.GetLong());
  // An empty first field counts as no setting: the default is written back and a time-out given
  // beside it is dropped.
  if (setting.text.empty() || server[0] == '\0') {
    char text[kSettingRoom];
    std::snprintf(text, sizeof text, "%s, %d", kSntpDefaultServer, int(kSntpDefaultTimeoutMs));
    platform::WriteProfileString(szINIFILE, "TimeSync", "SNTPServer", text);
    setting.text = text;
    setting.server = kSntpDefaultServer;
    return setting;
  }
  setting.server = server;
  setting.timeoutMs = timeout == 0 ? kSntpDefaultTimeoutMs : timeout;
  return setting;
}

void SetSntpPortForTesting(uint16_t port) { portForTesting = port; }

bool QuerySntpOffset(const char* server, uint32_t timeoutMs, double& offset) {
  // Loaded once, so the test and the use see the same port even if it is changed meanwhile.
  const uint16_t testPort = portForTesting.load();
  const uint16_t port = testPort != 0 ? testPort : kSntpPort;
  if (server == nullptr || server[0] == '\0') return false;
  // The cast matters because isalpha is undefined for negative char values.
  const bool named = std::isalpha(static_cast<unsigned char>(server[0])) != 0;
  const uint32_t address = named ? platform::LookupIPv4(server) : platform::ParseIPv4(server);
  if (address == platform::kNoAddress) return false;
  const std::unique_ptr<platform::Socket> socket =
      platform::Socket::Create(platform::Socket::Kind::kDatagram);
  if (!socket) return false;
  // A connected datagram socket takes replies from that peer only.
  if (!socket->Connect({address, port})) return false;
  uint32_t fraction = 0;
  if (!platform::SystemRandom(&fraction, sizeof fraction)) return false;
  const int64_t t1 = NtpSecondsNow();
  // The shift drops seconds above 32 bits, which is the wrap the timestamp format expects. The
  // random half tells apart requests made within the same second.
  const uint64_t transmitBits = static_cast<uint64_t>(t1) << 32 | fraction;
  const NtpPacket request = MakeSntpRequest(transmitBits);
  if (socket->Send(&request, sizeof request, nullptr) != static_cast<int64_t>(sizeof request))
    return false;
  platform::SocketHandle readable(*socket, POLLIN);
  if (!readable.IsValid()) return false;
  // One reply is awaited: a stray datagram of another shape ends the query.
  if (platform::WaitForOne(readable, timeoutMs) != platform::kWaitObject0) return false;
  // Read before the reply is received and decoded, so that this work does not count as travel
  // time.
  const int64_t t4 = NtpSecondsNow();
  uint8_t reply[sizeof(NtpPacket) + 1] = {};
  const int64_t received = socket->Receive(reply, sizeof reply, nullptr);
  if (received < 0) return false;
  const std::optional<SntpReplyTimes> times =
      DecodeSntpReply(std::span(reply, static_cast<size_t>(received)), transmitBits);
  if (!times) return false;
  // Midpoint of the server's times minus midpoint of ours: sent at 100, received at 102, with both
  // server times 111, gives 111 - 101 = 10. Equal delays each way cancel out.
  offset = (times->receive + times->transmit) / 2 -
           (static_cast<double>(t4) + static_cast<double>(t1)) / 2;
  return true;
}
