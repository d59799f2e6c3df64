#pragma once
// The development server's answers to the host programs' own requests:
//   0xD0000   idle poll: {u32 id, u8 kind letter}; the result is the orders
//             a test set for the caller's workstation (once), else 0
//   0x20025   parameter read: name NUL key NUL; the value (no NUL) and its
//             length as the result, or 0 and no data when it is not set
//   0x20026   parameter write: name NUL key NUL value NUL; result 0
//   0x20024   the workstations known: the names set by command and those
//             of the callers of these requests, one 16-byte record each (NUL-padded, 15
//             characters at most); the result is the byte count
//   0x1E0C00  server-operation notices: 16-byte records {code, object,
//             value, tag}, at most 0xFFF0 bytes, recorded and logged with
//             the count and the first three tags; result 0
//   0x1C0002  a host's answer to a server request: recorded (its first
//             kMaxAnswer bytes); result 0
// Parameters live in the store (site records named "param", the name and
// the key, separated by 0x1F, holding "=" and the value), at most
// kMaxParameters of them: a new one beyond fails and writes nothing. Every
// input is checked before it is read; what is recorded is bounded (the
// latest kMaxRecorded of each kind), as are the workstations
// (kMaxWorkstations) and the texts (kMaxText bytes, a value kMaxValue).
// Thread-safe: commands come from another thread than requests.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "devserver/answers.h"
#include "devserver/store.h"

namespace devserver {

constexpr uint32_t kIdleRequest = 0xD0000;
constexpr uint32_t kGetParam = 0x20025;
constexpr uint32_t kSetParam = 0x20026;
constexpr uint32_t kWorkstations = 0x20024;
constexpr uint32_t kNotices = 0x1E0C00;
constexpr uint32_t kHostAnswer = 0x1C0002;

struct NoticeRecord {
  uint32_t code;
  uint32_t object;
  uint32_t value;
  uint32_t tag;
};
static_assert(sizeof(NoticeRecord) == 16);

class HostAnswers {
 public:
  static constexpr size_t kMaxRecorded = 1000;
  static constexpr size_t kMaxWorkstations = 256;
  static constexpr size_t kMaxText = 255;
  static constexpr size_t kMaxValue = 65536;
  static constexpr size_t kMaxAnswer = 65536;
  static constexpr uint32_t kMaxParameters = 1024;
  static constexpr size_t kWorkstationRecord = 16;
  using Caller = std::shared_ptr<const void>;
  using Namer = std::function<std::string(const Caller&)>;
  using LogSink = Answers::LogSink;

  using Fail = std::function<Reply(int32_t, uint32_t, size_t, const std::string&)>;
  // Keeps `store`, which must outlive this object; `fail` builds failure
  // answers (Answers::Fail); `log` (may be empty) gets the notices' lines.
  HostAnswers(Store& store, LogSink log, Fail fail);

  static bool Serves(uint32_t code);
  // `code` without bit 31; called one request at a time.
  Reply Answer(const Caller& caller, uint32_t code, const uint8_t* input, size_t size);

  // How a caller's workstation is named (the server end: its peer record's
  // computer name); without one, every caller is "".
  void SetNamer(Namer namer);

  // The next idle answer to `workstation` ("*": to any) carries `orders`
  // (orders for more than kMaxWorkstations names at once are not kept).
  void SetIdleOrders(const std::string& workstation, int32_t orders);
  // Adds a name to the workstation list.
  void AddWorkstation(const std::string& name);
  // What the hosts sent, oldest first.
  std::vector<NoticeRecord> Notices() const;
  std::vector<Bytes> HostRequestAnswers() const;

 private:
  Reply Idle(const std::string& workstation, const uint8_t* input, size_t size);
  Reply GetParam(const uint8_t* input, size_t size);
  Reply SetParam(const uint8_t* input, size_t size);
  Reply Workstations();
  Reply RecordNotices(const uint8_t* input, size_t size);
  Reply RecordAnswer(const uint8_t* input, size_t size);
  void Seen(const std::string& workstation);

  Store& store_;
  const LogSink log_;
  const Fail fail_;
  mutable std::mutex mutex_;  // guards what follows
  Namer namer_;
  std::map<std::string, int32_t> idleOrders_;  // by upper-cased name, "*" for any
  std::vector<std::string> workstations_;
  std::deque<NoticeRecord> notices_;
  std::deque<Bytes> answers_;
};

// The texts of a payload made of exactly `count` NUL-terminated texts, each
// at most `limits[i]` bytes; empty when it is not.
std::vector<std::string> SplitTexts(const uint8_t* input, size_t size, const std::vector<size_t>& limits);

}  // namespace devserver
