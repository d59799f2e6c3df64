#pragma once
// Free SQL queries whose rows come back as text. The reply is a u16 column
// count, then each row as column-count zero-terminated texts; the request's
// result is the number of rows. A reply is checked whole when it arrives:
// counts or texts running past its bytes (or rows without columns) give
// 1792 and nothing is kept, so the walk never reads outside it.
//
// Texts given to QueryFmt from outside must be quoted with Intl::PrintSQLText.
// One thread at a time per query.
#include <cstdint>

#include "base/collect.h"
#include "base/dtime.h"
#include "base/export.h"
#include "base/packed_date.h"

class TRM_EXPORT TSQLQuery {
 public:
  static constexpr uint32_t kRequest = 0x170010;
  static constexpr uint32_t kRequestFlagged = 0x170014;
  // The longest text QueryFmt sends.
  static constexpr uint32_t kMaxFormatted = 1024;
  // SQL times are TDTime plus this.
  static constexpr int32_t kSqlTimeShift = 315522000;

  TSQLQuery() = default;
  ~TSQLQuery();
  TSQLQuery(const TSQLQuery&) = delete;
  TSQLQuery& operator=(const TSQLQuery&) = delete;

  // Sends the text (with its terminator) and keeps the reply: 0 with rows,
  // 2 without, 1792 on a failure or a malformed reply; a null text gives 0
  // and sends nothing.
  int32_t Query(const char* sql);
  // Intl::VPrintf into 1024 characters, then Query; a longer text gives 1792, unsent.
  int32_t QueryFmt(const char* format, ...);
  // To the next row (the first after Query or Reset): 0, or 2 past the last
  // row and without a reply.
  int32_t FetchRow();
  int32_t Reset();
  // The text of column i (from 0) of the current row; "" without a current
  // row or past the last column.
  const char* GetColumn(int32_t i);
  int32_t GetColumn_AsLong(int32_t i);
  double GetColumn_AsDouble(int32_t i);
  TDTime GetColumn_AsDTime(int32_t i);
  // "Y-M-D" gives (Y << 16) | (M << 8) | D, "Y-D" month 0, a text without '-' its value.
  TPackedDate GetColumn_AsDate(int32_t i);
  static int32_t DTimeToSQL(TDTime time) { return time + kSqlTimeShift; }

  int32_t RowCount() const { return rowCount; }
  uint16_t ColumnCount() const { return columnCount; }

  uint8_t flag = 0;  // sends kRequestFlagged

 private:
  void Clear();
  bool CheckReply() const;

  int32_t rowCount = 0;
  int32_t currentRow = -1;
  uint16_t columnCount = 0;
  uint16_t currentColumn = 0;
  TCollect* reply = nullptr;  // the reply's bytes, one per item
  uint32_t rowStart = 0;      // offsets into the reply
  uint32_t columnStart = 0;
};
