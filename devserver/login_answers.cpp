/*
 * Turns console-style commands into the content of login answers. Command parses one line and
 * stores a setting; Login reads the settings and the store under the same mutex, so it sees a
 * command's change whole or not at all. A refusal takes precedence over the other settings and is
 * sent as bare text. Otherwise a fixed head is filled field by field and copied out as raw bytes,
 * the notice text following it. Settings last until another command replaces them.
 */
#include "devserver/login_answers.h"

#include <cstdlib>
#include <cstring>

#include "base/dtime.h"
#include "base/system_info.h"
#include "client/login_answer.h"
#include "datamodel/records.h"

namespace devserver {

namespace {

constexpr int32_t kSystemTable = 9;
constexpr size_t kLoginRequestSize = sizeof(NetCallLoginRequest);
constexpr size_t kShortAnswer = 1000;
constexpr size_t kMaxNotice = 4000;
constexpr int32_t kMaxShift = 10 * 365 * 86400;

// The end check refuses trailing text, so "+x" fails. A number too big for long is clamped by
// strtol and then falls outside the ranges used here. `value` is written even when the result is
// false.
bool ParseInt(const std::string& text, long low, long high, long& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  value = std::strtol(text.c_str(), &end, 10);
  return *end == '\0' && value >= low && value <= high;
}

// Keeps at least one closing NUL: a 20-character name in a 16-byte field is cut to 15. `size` must
// not be 0, or size - 1 would wrap.
void PutText(char* field, size_t size, const std::string& text) {
  std::memset(field, 0, size);
  std::memcpy(field, text.data(), std::min(text.size(), size - 1));
}

}  // namespace

std::optional<Reply> LoginAnswers::Login(size_t size) {
  if (size != kLoginRequestSize) return std::nullopt;
  std::lock_guard guard(mutex_);
  if (refusal_ != 0) {
    Reply reply{refusal_, Bytes(refusalText_.begin(), refusalText_.end())};
    reply.data.push_back(0);
    return reply;
  }
  LoginAnswerHead head{};
  PutText(head.version, sizeof head.version, version_);
  head.serverTime = timeGiven_ ? static_cast<uint32_t>(SystemTime() + timeShift_) : 0;
  if (const std::optional<Bytes> system = store_.End(kSystemTable, false))
    std::memcpy(head.system, system->data(), std::min(system->size(), sizeof head.system));
  // Changes the answer's copy only; the store's own record keeps its value.
  if (euro_) {
    DrSystem system;
    std::memcpy(static_cast<void*>(&system), head.system, sizeof head.system);
    system.PrincipalEURO = *euro_;
    std::memcpy(head.system, static_cast<const void*>(&system), sizeof head.system);
  }
  for (size_t id = 0; id < LoginAnswerHead::kTables; ++id) {
    const uint32_t stamp = store_.Stamp(static_cast<int32_t>(id));
    head.stamps[id] = {stamp, stamp};
  }
  head.noticeFlag = noticeFlag_;
  // The name function runs with the mutex held, so it must not call back into this object.
  PutText(head.continuity, sizeof head.continuity, computerName_());
  Reply reply;
  const auto* bytes = reinterpret_cast<const uint8_t*>(&head);
  reply.data.assign(bytes, bytes + (shortAnswer_ ? kShortAnswer : sizeof head));
  if (!shortAnswer_) {
    reply.data.insert(reply.data.end(), noticeText_.begin(), noticeText_.end());
    reply.data.push_back(0);
  }
  return reply;
}

bool LoginAnswers::Command(const std::string& line) {
  // Only the first two spaces split the line, so a text keeps its own: "refuse 3 Poste refuse"
  // gives first "3" and tail "Poste refuse".
  const size_t space = line.find(' ');
  const std::string verb = line.substr(0, space);
  const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
  const size_t second = rest.find(' ');
  const std::string first = rest.substr(0, second);
  const std::string tail = second == std::string::npos ? "" : rest.substr(second + 1);
  long value = 0;
  std::lock_guard guard(mutex_);
  if (verb == "version" && !rest.empty() && rest.size() <= 9) {
    version_ = rest;
  } else if (verb == "time" && rest == "0") {
    timeGiven_ = false;
  } else if (verb == "time" && (rest[0] == '+' || rest[0] == '-') &&
             ParseInt(rest, -kMaxShift, kMaxShift, value)) {
    // The sign is required, so "time 41" is refused though ParseInt would take it.
    timeGiven_ = true;
    timeShift_ = static_cast<int32_t>(value);
  } else if (verb == "refuse" && ParseInt(first, 0, 3, value) && tail.size() <= kMaxNotice) {
    refusal_ = static_cast<int32_t>(value);
    refusalText_ = tail;
  } else if (verb == "notice" && ParseInt(first, 0, 255, value) && tail.size() <= kMaxNotice) {
    noticeFlag_ = static_cast<uint8_t>(value);
    noticeText_ = tail;
  } else if (verb == "euro" && ParseInt(rest, INT16_MIN, INT16_MAX, value)) {
    euro_ = static_cast<int16_t>(value);
  } else if (verb == "short" && (rest == "on" || rest == "off")) {
    shortAnswer_ = rest == "on";
  } else {
    return false;
  }
  return true;
}

}  // namespace devserver
