/*
 * Answers the requests that host programs make on their own account. Answer names the caller
 * through a copied namer, lists that name as a workstation, then dispatches on the code to one
 * handler. Parameters go to the store, while idle orders, workstations, notices and host answers
 * stay in memory behind mutex_. Commands from another thread enter through the public setters and
 * getters, which take the same lock. That mutex is not recursive, so no method here may call
 * another locking one while holding it.
 */
#include "devserver/host_answers.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "base/little_endian.h"
#include "base/strprintf.h"
#include "platform/text.h"
#include "platform/text_literal.h"

using namespace platform::literals;

namespace devserver {
namespace {

constexpr size_t kIdlePayload = 5;
constexpr char kSeparator = '\x1F';
constexpr char kParameterPrefix[] = "param\x1F";  // "param" and the separator

// "Site" and "Cle" give "param\x1FSite\x1FCle"; reads and writes must build the same name to meet
// on one record.
std::string ParameterName(const std::string& name, const std::string& key) {
  return kParameterPrefix + name + kSeparator + key;
}
// Stored values start with this byte: the store keeps no empty record.
constexpr uint8_t kValueMark = '=';

// Appends first and then drops from the front, so at a limit of 1000 the 1001st item pushes out
// the oldest. The caller holds mutex_.
template <typename T>
void KeepLatest(std::deque<T>& kept, T item, size_t limit) {
  kept.push_back(std::move(item));
  while (kept.size() > limit) kept.pop_front();
}

}  // namespace

// With "ab\0c\0" and limits {2, 1}, the first text ends at 2 and moves `at` to 3, the second moves
// it to 5, which equals the size.
std::vector<std::string> SplitTexts(const uint8_t* input, size_t size, const std::vector<size_t>& limits) {
  std::vector<std::string> texts;
  size_t at = 0;
  for (const size_t limit : limits) {
    const auto* start = reinterpret_cast<const char*>(input + at);
    // The test on `at` keeps memchr off an empty or null input, and turns a missing text into a
    // refusal.
    const void* end = at < size ? std::memchr(start, '\0', size - at) : nullptr;
    if (!end) return {};
    const size_t length = static_cast<const char*>(end) - start;
    if (length > limit) return {};
    texts.emplace_back(start, length);
    // Skips the NUL too; an empty text is valid and advances by one.
    at += length + 1;
  }
  if (at != size) return {};
  return texts;
}

HostAnswers::HostAnswers(Store& store, LogSink log, Fail fail)
    : store_(store), log_(std::move(log)), fail_(std::move(fail)) {}

// Ignores bit 31, so 0x800D0000 is served as 0xD0000. Answer compares the code unmasked, so the
// bit must be gone by then.
bool HostAnswers::Serves(uint32_t code) {
  switch (code & 0x7FFFFFFF) {
    case kIdleRequest: case kGetParam: case kSetParam: case kWorkstations: case kNotices: case kHostAnswer:
      return true;
    default:
      return false;
  }
}

void HostAnswers::SetNamer(Namer namer) {
  std::lock_guard guard(mutex_);
  namer_ = std::move(namer);
}

Reply HostAnswers::Answer(const Caller& caller, uint32_t code, const uint8_t* input, size_t size) {
  // The copy lets the namer run without mutex_, so it may take its time or be replaced meanwhile.
  Namer namer;
  {
    std::lock_guard guard(mutex_);
    namer = namer_;
  }
  const std::string workstation = namer ? namer(caller) : std::string();
  // Comes before the dispatch so that a caller asking for the list finds itself in it.
  Seen(workstation);
  switch (code) {
    case kIdleRequest: return Idle(workstation, input, size);
    case kGetParam: return GetParam(input, size);
    case kSetParam: return SetParam(input, size);
    case kWorkstations: return Workstations();
    case kNotices: return RecordNotices(input, size);
    // Whatever is not matched above is recorded as a host answer, so callers filter with Serves
    // first.
    default: return RecordAnswer(input, size);
  }
}

Reply HostAnswers::Idle(const std::string& workstation, const uint8_t* /*input*/, size_t size) {
  if (size != kIdlePayload) return fail_(kMalformedRequest, kIdleRequest, size, "5 octets attendus");
  std::lock_guard guard(mutex_);
  // The workstation's own orders win; those under "*" then stay for a later poll. Finding and
  // erasing under one lock gives each order out once.
  for (const std::string& key : {platform::UpperW1252(workstation), std::string("*")}) {
    const auto found = idleOrders_.find(key);
    if (found == idleOrders_.end()) continue;
    const int32_t orders = found->second;
    idleOrders_.erase(found);
    return {orders, {}};
  }
  return {0, {}};
}

Reply HostAnswers::GetParam(const uint8_t* input, size_t size) {
  const auto texts = SplitTexts(input, size, {kMaxText, kMaxText});
  if (texts.empty()) return fail_(kMalformedRequest, kGetParam, size, "nom et clé attendus");
  // An unset parameter and one stored as an empty text both end as length 0 with no data.
  Bytes value = store_.SiteRecord(ParameterName(texts[0], texts[1]));
  if (!value.empty()) value.erase(value.begin());  // the mark
  const auto length = static_cast<int32_t>(value.size());
  return {length, std::move(value)};
}

Reply HostAnswers::SetParam(const uint8_t* input, size_t size) {
  const auto texts = SplitTexts(input, size, {kMaxText, kMaxText, kMaxValue});
  if (texts.empty()) return fail_(kMalformedRequest, kSetParam, size, "nom, clé et valeur attendus");
  const std::string name = ParameterName(texts[0], texts[1]);
  // The mark makes a stored record non-empty, so empty means new, and only new names meet the
  // limit. Check and write are separate store calls, which relies on requests coming one at a
  // time.
  if (store_.SiteRecord(name).empty() && store_.CountSiteRecords(kParameterPrefix) >= kMaxParameters)
    return fail_(kStoreFailure, kSetParam, size, StrPrintf("plus de %u paramètres"_w1252, kMaxParameters));
  // "v" is stored as "=v", and an empty value as "=" alone.
  Bytes value(texts[2].size() + 1, kValueMark);
  std::memcpy(value.data() + 1, texts[2].data(), texts[2].size());
  if (!store_.PutSiteRecord(name, value))
    return fail_(kStoreFailure, kSetParam, size, store_.LastError());
  return {0, {}};
}

Reply HostAnswers::Workstations() {
  std::lock_guard guard(mutex_);
  Reply reply;
  // The zero fill supplies the padding, and copying 15 bytes at most leaves each record's last
  // byte NUL.
  reply.data.assign(workstations_.size() * kWorkstationRecord, 0);
  for (size_t i = 0; i < workstations_.size(); ++i) {
    const std::string& name = workstations_[i];
    std::memcpy(reply.data.data() + i * kWorkstationRecord, name.data(), std::min(name.size(), kWorkstationRecord - 1));
  }
  reply.result = static_cast<int32_t>(reply.data.size());
  return reply;
}

Reply HostAnswers::RecordNotices(const uint8_t* input, size_t size) {
  // 0xFFF0 bytes make 4095 records.
  if (size == 0 || size % sizeof(NoticeRecord) != 0 || size > 0xFFF0)
    return fail_(kMalformedRequest, kNotices, size, "notices de 16 octets attendues");
  if (log_) {
    std::string tags;
    // Tags sit at 12, 28 and 44; the bound of 48 stops after three.
    for (size_t at = offsetof(NoticeRecord, tag); at < size && at < 3 * sizeof(NoticeRecord); at += sizeof(NoticeRecord))
      tags += StrPrintf(" %X", LoadLittle<uint32_t>(input + at));
    log_(StrPrintf("notices %zu, tags%s", size / sizeof(NoticeRecord), tags.c_str()));
  }
  // Taken after logging, so the sink runs unlocked.
  std::lock_guard guard(mutex_);
  for (size_t at = 0; at < size; at += sizeof(NoticeRecord)) {
    NoticeRecord record;
    std::memcpy(&record, input + at, sizeof record);
    KeepLatest(notices_, record, kMaxRecorded);
  }
  return {0, {}};
}

Reply HostAnswers::RecordAnswer(const uint8_t* input, size_t size) {
  std::lock_guard guard(mutex_);
  KeepLatest(answers_, Bytes(input, input + std::min(size, kMaxAnswer)), kMaxRecorded);
  return {0, {}};
}

void HostAnswers::Seen(const std::string& workstation) {
  if (!workstation.empty()) AddWorkstation(workstation);
}

void HostAnswers::SetIdleOrders(const std::string& workstation, int32_t orders) {
  std::lock_guard guard(mutex_);
  const std::string key = workstation == "*" ? workstation : platform::UpperW1252(workstation);
  // A name already waiting gets its orders replaced even when the map is full.
  if (idleOrders_.size() < kMaxWorkstations || idleOrders_.count(key)) idleOrders_[key] = orders;
}

void HostAnswers::AddWorkstation(const std::string& name) {
  std::lock_guard guard(mutex_);
  const std::string upper = platform::UpperW1252(name);
  // With "ADMIN" listed, "admin" adds nothing and the first spelling stays.
  for (const std::string& known : workstations_)
    if (platform::UpperW1252(known) == upper) return;
  if (workstations_.size() < kMaxWorkstations) workstations_.push_back(name.substr(0, kWorkstationRecord - 1));
}

std::vector<NoticeRecord> HostAnswers::Notices() const {
  std::lock_guard guard(mutex_);
  return {notices_.begin(), notices_.end()};
}

std::vector<Bytes> HostAnswers::HostRequestAnswers() const {
  std::lock_guard guard(mutex_);
  return {answers_.begin(), answers_.end()};
}

}  // namespace devserver
