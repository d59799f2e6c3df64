/*
 * Sends a query text, keeps the reply as one block of bytes and walks it as rows of texts. Query
 * checks the whole block before accepting it, and FetchRow and GetColumn rely on that check when
 * they step from terminator to terminator without testing bounds. The position is held as offsets
 * of the current row and column, so a caller must fetch a row before reading columns. Texts are
 * handed out as pointers into the reply and die with it.
 */
#include "datamodel/sql_query.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/client_log.h"
#include "base/intl.h"
#include "datamodel/db_request.h"

namespace {
constexpr uint32_t kColumnCountSize = 2;
}

TSQLQuery::~TSQLQuery() { Clear(); }

void TSQLQuery::Clear() {
  delete reply;
  reply = nullptr;
  rowCount = 0;
  currentRow = -1;
  columnCount = 0;
  currentColumn = 0;
  rowStart = columnStart = 0;
}

bool TSQLQuery::CheckReply() const {
  const uint32_t size = reply ? static_cast<uint32_t>(reply->count) : 0;
  // Columns of 0 are refused here, since rows times 0 would make the loop below accept any row
  // count.
  if (size < kColumnCountSize || columnCount == 0) return false;
  const char* bytes = reply->At(0);
  uint32_t at = kColumnCountSize;
  // Every text takes at least its terminator, so the loop ends within the reply.
  for (int64_t texts = int64_t{rowCount} * columnCount; texts > 0; --texts) {
    const void* end = std::memchr(bytes + at, 0, size - at);
    if (end == nullptr) return false;
    at = static_cast<uint32_t>(static_cast<const char*>(end) - bytes) + 1;
  }
  return true;
}

int32_t TSQLQuery::Query(const char* sql) {
  // Frees the old reply before sql is read, so sql must not be a text that GetColumn returned from
  // this same query.
  Clear();
  if (sql == nullptr) return 0;
  reply = new TCollect(1, 0, 0);
  const int32_t result = DbNetCall(flag ? kRequestFlagged : kRequest, sql,
                                   static_cast<uint32_t>(std::strlen(sql) + 1), reply,
                                   netcall::kOutputCollect + 1);
  if (result < 0) {
    Clear();
    return 1792;
  }
  if (result == 0) {
    Clear();
    return 2;
  }
  rowCount = result;
  // A shorter reply leaves the count at 0, which CheckReply then rejects.
  if (reply->count >= static_cast<int32_t>(kColumnCountSize))
    std::memcpy(&columnCount, reply->At(0), sizeof columnCount);
  if (!CheckReply()) {
    const std::string line = "TSQLQuery: malformed reply (" + std::to_string(rowCount) + " rows, " +
                             std::to_string(reply->count) + " bytes)";
    WriteClientLog(line.c_str(), nullptr, true);
    Clear();
    return 1792;
  }
  return 0;
}

int32_t TSQLQuery::QueryFmt(const char* format, ...) {
  // One character more than the limit fits, plus the NUL, so a text of 1025 characters can be told
  // from one of 1024.
  char text[kMaxFormatted + 2];
  va_list arguments;
  va_start(arguments, format);
  const int32_t length = Intl::VPrintf(text, sizeof text, format, arguments);
  va_end(arguments);
  if (length > static_cast<int32_t>(kMaxFormatted)) {
    Clear();
    WriteClientLog("TSQLQuery: query text over 1024 characters, not sent", nullptr, true);
    return 1792;
  }
  return Query(text);
}

int32_t TSQLQuery::FetchRow() {
  // Past the last row nothing moves, so that row's columns stay readable.
  if (reply == nullptr || currentRow + 1 >= rowCount) return 2;
  if (currentRow < 0) {
    rowStart = kColumnCountSize;
  } else {
    // Past the current row's texts.
    uint32_t at = rowStart;
    for (uint16_t c = 0; c < columnCount; ++c) at += static_cast<uint32_t>(std::strlen(reply->At(at))) + 1;
    rowStart = at;
  }
  ++currentRow;
  currentColumn = 0;
  columnStart = rowStart;
  return 0;
}

int32_t TSQLQuery::Reset() {
  currentRow = -1;
  currentColumn = 0;
  rowStart = columnStart = 0;
  return 0;
}

const char* TSQLQuery::GetColumn(int32_t i) {
  if (reply == nullptr || currentRow < 0 || i < 0 || i >= columnCount) return "";
  // Texts have no index and can only be walked forwards, so an earlier column means starting again
  // at the row's first text. Reading columns in rising order avoids the repeated walk.
  if (i < currentColumn) {
    currentColumn = 0;
    columnStart = rowStart;
  }
  while (currentColumn < i) {
    columnStart += static_cast<uint32_t>(std::strlen(reply->At(columnStart))) + 1;
    ++currentColumn;
  }
  return reply->At(columnStart);
}

int32_t TSQLQuery::GetColumn_AsLong(int32_t i) { return static_cast<int32_t>(std::strtol(GetColumn(i), nullptr, 10)); }
double TSQLQuery::GetColumn_AsDouble(int32_t i) { return std::strtod(GetColumn(i), nullptr); }
TDTime TSQLQuery::GetColumn_AsDTime(int32_t i) {
  // The subtraction is done in 64 bits before narrowing: 315522060 gives 60.
  return static_cast<TDTime>(std::strtoll(GetColumn(i), nullptr, 10) - kSqlTimeShift);
}

// Each strtol stops at the dash that the next one skips: "2024-01-31" gives 2024, 1 and 31, packed
// as 0x07E8011F. A text without digits gives 0.
TPackedDate TSQLQuery::GetColumn_AsDate(int32_t i) {
  const char* text = GetColumn(i);
  char* end = nullptr;
  const long first = std::strtol(text, &end, 10);
  if (*end != '-') return static_cast<TPackedDate>(first);
  const long second = std::strtol(end + 1, &end, 10);
  if (*end != '-') return PackDate(static_cast<uint32_t>(first), 0, static_cast<uint32_t>(second));
  const long third = std::strtol(end + 1, nullptr, 10);
  return PackDate(static_cast<uint32_t>(first), static_cast<uint32_t>(second), static_cast<uint32_t>(third));
}
