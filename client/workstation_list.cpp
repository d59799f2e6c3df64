/*
 * Builds one packed list of workstation names from two sources, the neighbourhood and the server.
 * GetListPostes feeds both through a PackedNames, which drops duplicates and names that do not
 * fit, so the neighbourhood's spelling wins over the server's. The two sources can be replaced at
 * run time; the replacements are shared by the process and guarded by sourcesLock.
 */
#include "client/workstation_list.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "client/net_work_client.h"
#include "datamodel/db_request.h"
#include "platform/text.h"

namespace {

std::mutex sourcesLock;
std::function<std::vector<std::string>()> neighbourhood;
std::function<bool()> connectedCheck;

bool ClientConnected() {
  std::function<bool()> check;
  {
    // The function is copied under the lock and called after it is released, so a check that
    // itself installs a source does not deadlock.
    std::lock_guard guard(sourcesLock);
    check = connectedCheck;
  }
  return check ? check() : GetNetWorkClient()->IsConnected();
}

std::vector<std::string> NeighbourhoodNames() {
  std::function<std::vector<std::string>()> source;
  {
    std::lock_guard guard(sourcesLock);
    source = neighbourhood;
  }
  return source ? source() : std::vector<std::string>{};
}

}  // namespace

std::vector<std::string> DecodeWorkstationRecords(const uint8_t* answer, size_t length) {
  std::vector<std::string> names;
  for (size_t at = 0; at + kWorkstationRecord <= length; at += kWorkstationRecord) {
    const auto* record = reinterpret_cast<const char*>(answer + at);
    // A name of 16 bytes has no NUL in its record, hence the bounded length.
    std::string name(record, strnlen(record, kWorkstationRecord));
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
    names.push_back(std::move(name));
  }
  return names;
}

// Writes the first byte at once, so even a list that receives no name is terminated; this is why
// the size must be at least 1.
PackedNames::PackedNames(char* buffer, int32_t size) : buffer_(buffer), size_(size) { buffer_[0] = '\0'; }

void PackedNames::Add(std::string_view name) {
  while (!name.empty() && (name.front() == '\\' || name.front() == '/')) name.remove_prefix(1);
  if (name.empty()) return;  // an empty name would end the list early
  std::string upper = platform::UpperW1252(name);
  if (std::find(upper_.begin(), upper_.end(), upper) != upper_.end()) return;
  const auto length = static_cast<int64_t>(name.size());
  // Room is kept for the name, its NUL and the final NUL. With 5 bytes used of 9, "CC" gives 5 + 2
  // + 1 = 8 and fits; of 8 it does not. The sum is 64-bit, so a huge length cannot wrap. A refused
  // name is not remembered, and a shorter one may still follow.
  if (position_ + length + 1 >= size_) return;
  std::memcpy(buffer_ + position_, name.data(), name.size());
  position_ += static_cast<int32_t>(length);
  buffer_[position_++] = '\0';
  // The final NUL is not counted in position_, so the next name overwrites it.
  buffer_[position_] = '\0';
  upper_.push_back(std::move(upper));
}

void SetNeighbourhoodSource(std::function<std::vector<std::string>()> source) {
  std::lock_guard guard(sourcesLock);
  neighbourhood = std::move(source);
}

void SetConnectedCheck(std::function<bool()> check) {
  std::lock_guard guard(sourcesLock);
  connectedCheck = std::move(check);
}

int32_t GetListPostes(char* buffer, int32_t size) {
  if (buffer == nullptr || size < 1) return 0;
  PackedNames list(buffer, size);
  for (const std::string& name : NeighbourhoodNames()) list.Add(name);
  if (ClientConnected()) {
    // n is below the limit: a buffer of the limit holds every answer that
    // counts, and only the n bytes the result announces are read.
    std::vector<uint8_t> answer(kWorkstationListLimit);
    const int32_t n = DbNetCall(kWorkstationListRequest, nullptr, 0, answer.data(),
                                static_cast<uint32_t>(answer.size()));
    // A negative result fails here too, which leaves just the neighbourhood's names in the list.
    if (n >= 0 && n < kWorkstationListLimit)
      for (const std::string& name : DecodeWorkstationRecords(answer.data(), static_cast<size_t>(n)))
        list.Add(name);
  }
  return list.Length();
}
