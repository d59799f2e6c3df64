/*
 * Formats a head with StrPrintf, lets WithDump add as much of the data as fits, and sends the
 * result to the default client log as a dated line. The head states the full length given, even
 * when the dump is cut.
 */
#include "client/debug_lines.h"

#include <algorithm>
#include <string>

#include "base/strprintf.h"
#include "client/db_log.h"
#include "client/notice_queue.h"
#include "datamodel/helpers.h"

namespace {

constexpr std::size_t kDebugLineLimit = 255;
constexpr std::size_t kSpecialLineLimit = 279;

// The head, then ":" and as many bytes of the data as fit within `limit`
// characters, when there is data.
std::string WithDump(std::string line, const void* data, int32_t length, std::size_t limit) {
  line.resize(std::min(line.size(), limit));
  if (data == nullptr || length <= 0) return line;
  line += ':';
  // A byte takes two characters: "L 400:" leaves 273 of 279, so 136 bytes fit. Comparing before
  // subtracting keeps the unsigned difference from wrapping when the head fills the limit.
  const std::size_t room = line.size() < limit ? (limit - line.size()) / 2 : 0;
  const int32_t bytes = static_cast<int32_t>(std::min<std::size_t>(room, length));
  // One character more than the digits need; pop_back removes it, so that the line does not end in
  // a NUL.
  std::string dump(2 * static_cast<std::size_t>(bytes) + 1, '\0');
  WriteArray(data, bytes, dump.data());
  dump.pop_back();
  return line + dump;
}

}  // namespace

void NCWriteDebug(uint32_t id, const void* data, int32_t length, int32_t value) {
  const std::string head = StrPrintf("%s%X %i %i", "[Netcall]Debug ", id, value, length);
  WriteClientLine(WithDump(head, data, length, kDebugLineLimit).c_str(), nullptr, true);
  for (const NsNotice& notice : Notices().Pending())
    WriteClientLine(StrPrintf("NSO id=%Xh %X %X", notice.code, notice.object, notice.value).c_str(),
                    nullptr, true);
}

void NCWriteDebugSpecial(const char* label, const void* data, int32_t length) {
  const std::string head = StrPrintf("%s %i", label != nullptr ? label : "", length);
  WriteClientLine(WithDump(head, data, length, kSpecialLineLimit).c_str(), nullptr, true);
}
