#pragma once
// The login's wire layouts, shared by the client and the development
// server: the 34-byte request (code 0) and the answer of a result 0, whose
// fixed head of 1502 bytes is followed by the notice text and its NUL.
// Integers are little-endian.
#include <cstddef>
#include <cstdint>
#include <string>

#pragma pack(push, 1)
struct NetCallLoginRequest {
  char kindLetter;        // "W", "S", "O", "C", "D", or 0
  char posteName[15];     // right-trimmed, zero-filled
  char applicationName[10];  // at most 9 characters, then zeros
  uint32_t size;          // 34
  uint32_t sessionId;     // the remote session, 0 outside one
};

struct LoginStampPair {
  uint32_t a;  // into pTimeMod index 110 + id
  uint32_t b;  // into pTimeMod index id
};

struct LoginAnswerHead {
  static constexpr size_t kTables = 110;
  char version[10];  // NUL-terminated within the field
  uint32_t serverTime;  // a TDTime; 0: not given
  uint8_t system[578];  // the SYSTEM record
  LoginStampPair stamps[kTables];
  uint8_t noticeFlag;  // bit 2: the notice goes to the host window
  uint8_t reserved[11];
  char continuity[16];  // the server's computer name, NUL-terminated within
  uint16_t options;
};
#pragma pack(pop)
static_assert(sizeof(NetCallLoginRequest) == 34);
static_assert(offsetof(NetCallLoginRequest, applicationName) == 16);
static_assert(offsetof(NetCallLoginRequest, size) == 26);
static_assert(offsetof(NetCallLoginRequest, sessionId) == 30);
static_assert(sizeof(LoginStampPair) == 8);
static_assert(offsetof(LoginAnswerHead, serverTime) == 10);
static_assert(offsetof(LoginAnswerHead, system) == 14);
static_assert(offsetof(LoginAnswerHead, stamps) == 592);
static_assert(offsetof(LoginAnswerHead, noticeFlag) == 1472);
static_assert(offsetof(LoginAnswerHead, continuity) == 1484);
static_assert(offsetof(LoginAnswerHead, options) == 1500);
static_assert(sizeof(LoginAnswerHead) == 1502);

inline constexpr uint8_t kNoticeToHost = 0x04;

// A login answer as read: its texts bounded by their fields and the reply.
struct LoginAnswer {
  LoginAnswerHead head;
  std::string version;     // at most 9 characters
  std::string continuity;  // at most 15 characters
  std::string notice;      // up to the first NUL or the reply's end
};

// False for a reply shorter than the head; otherwise the fields.
bool DecodeLoginAnswer(const uint8_t* reply, size_t length, LoginAnswer& answer);
