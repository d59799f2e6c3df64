#pragma once
// The Internet time shown beside the workstation's and the server's clocks:
// one SNTP request and its reply (48-byte NTP header, big-endian) to the one
// server [TimeSync] SNTPServer names. The reply is used only when it passes
// the client checks: 48 bytes, server mode (4), version 1 to 4, leap
// indicator not 3 (unsynchronised), stratum 1 to 15, a transmit time that is
// not zero, and our request's transmit time echoed as its originate time.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

// Seconds from 1 January 1900 (the NTP epoch) to 1 January 1970.
inline constexpr int64_t kNtpToUnixSeconds = 2208988800;
inline constexpr uint16_t kSntpPort = 123;
inline constexpr uint32_t kSntpDefaultTimeoutMs = 5000;
inline constexpr char kSntpDefaultServer[] = "pool.ntp.org";

// The NTP header as it travels; multi-byte fields are big-endian bytes.
struct NtpPacket {
  uint8_t leapVersionMode;     // leap indicator bits 7-6, version 5-3, mode 2-0
  uint8_t stratum;
  uint8_t poll;
  int8_t precision;
  uint8_t rootDelay[4];
  uint8_t rootDispersion[4];   // 16.16 fixed point
  uint8_t referenceId[4];
  uint8_t referenceTime[8];    // timestamps: seconds since 1900, 32.32 fixed point
  uint8_t originateTime[8];
  uint8_t receiveTime[8];      // T2
  uint8_t transmitTime[8];     // T3
};
static_assert(sizeof(NtpPacket) == 48);

// Timestamps. Decoding follows RFC 4330's era rule: a seconds field whose top
// bit is 0 counts from 2036-02-07 06:28:16 UTC (2^32 s after 1900), so the
// result runs past 2^32 after that date. Encoding writes the seconds modulo
// 2^32 and the fraction, each byte the integer part of (fraction x 256),
// capped at 255.
double DecodeNtpTimestamp(const uint8_t (&bytes)[8]);
void EncodeNtpTimestamp(double secondsSince1900, uint8_t (&bytes)[8]);
uint64_t NtpTimestampBits(const uint8_t (&bytes)[8]);

// The request: client mode, version 3, stratum 15, poll 8; its transmit time
// is `transmitBits` (the whole seconds and a random fraction).
NtpPacket MakeSntpRequest(uint64_t transmitBits);

// T2 and T3 of a reply that passes the checks above for the request whose
// transmit time was `requestTransmitBits`; nullopt otherwise.
struct SntpReplyTimes {
  double receive;   // T2, seconds since 1900
  double transmit;  // T3
  double rootDispersion;
};
std::optional<SntpReplyTimes> DecodeSntpReply(std::span<const uint8_t> reply,
                                              uint64_t requestTransmitBits);

// [TimeSync] SNTPServer of szINIFILE: the server (first field) and the
// time-out in milliseconds (second field; 0 or none: 5000). Missing or
// empty: the default server with 5000, written back as "%s, %d". `text` is
// the value as read or as written.
struct SntpServerSetting {
  std::string text;
  std::string server;
  uint32_t timeoutMs = kSntpDefaultTimeoutMs;
};
SntpServerSetting ReadSntpServerSetting();

// Asks `server` (a host name when it starts with a letter, else a dotted
// IPv4 address) on port 123, waiting at most `timeoutMs` for the reply. True
// with `offset` = Internet time - workstation time in seconds; false on any
// failure, with `offset` untouched and the last error set when the system
// gave one.
bool QuerySntpOffset(const char* server, uint32_t timeoutMs, double& offset);
// Sends the queries to `port` in place of 123 (0: 123 again), for tests and
// testing/sntp_probe only: they query a responder they run on loopback.
void SetSntpPortForTesting(uint16_t port);
