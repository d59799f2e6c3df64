/*
 * Turns a record change into journal lines. The exported function checks its arguments, picks the
 * kind, and calls WriteRecord for the old record and then the new one; that builds the header,
 * appends the fields through the schema's text conversion, and may fetch a blob's bytes from the
 * server to follow the line. A failed write ends the work at once, so earlier output can remain in
 * the file.
 */
#include "datamodel/change_log.h"

#include <cstring>
#include <string>
#include <vector>

#include "base/collect.h"
#include "base/dtime.h"
#include "base/intl.h"
#include "datamodel/client_seams.h"
#include "datamodel/db_request.h"
#include "datamodel/records.h"
#include "datamodel/schema.h"
#include "datamodel/text_convert.h"

namespace {

constexpr int32_t kBlobs = 36;
constexpr int32_t kSystemTable = 9;
constexpr uint32_t kBlobSizeOffset = 8;
// The size field holds the size times 100 plus a file code, so a value below 100 means a size of 0
// and there is no data to fetch.
constexpr uint32_t kBlobLogged = 100;

bool IsBlobTable(int32_t table) { return table == kBlobs || (table >= 110 && table <= 119); }

bool Write(FILE* file, const std::string& text) {
  return std::fwrite(text.data(), 1, text.size(), file) == text.size();
}

// The 64 spare bytes cover the two numbers, the tabs and the NUL; the texts are measured, so a
// long table name is not cut.
std::string Header(int32_t kind, int32_t id, const std::string& name) {
  char stamp[Intl::kDateSize + 1 + Intl::kTimeSize] = {};
  Intl::PrintDateTime(SystemTime(), stamp, 8, 1);
  char who[64];
  std::snprintf(who, sizeof who, "%c%-16.16s", clientseam::AppKind(), clientseam::PosteName().c_str());
  std::vector<char> line(std::strlen(who) + name.size() + std::strlen(stamp) + 64);
  std::snprintf(line.data(), line.size(), "%s\t%d\t%02d\t%s\t%s\t", who, kind, id, name.c_str(), stamp);
  return line.data();
}

// One record's line; a blob's data after it when `blobData` is set.
bool WriteRecord(FILE* file, int32_t table, int32_t kind, int32_t id, const void* record, bool blobData) {
  // Stores share the BLOBS layout: table 112 is sized and converted as 36, while its own id still
  // goes into the header.
  const int32_t layout = IsBlobTable(table) ? kBlobs : table;
  char name[64] = {};
  if (IsBlobTable(table) && (blobData || table != kBlobs)) std::strcpy(name, "BLOBBIN");
  else GetTableName(layout, name, sizeof name);
  // Working on a copy lets the password be blanked without touching the caller's record.
  std::vector<unsigned char> copy(SizeStruct(layout, 0));
  std::memcpy(copy.data(), record, copy.size());
  if (layout == kSystemTable)
    std::memset(copy.data() + offsetof(DrSystem, MotDePasse), 0, sizeof(DrSystem::MotDePasse));
  std::string line = Header(kind, id, name);
  textconv::DataToLine(layout, copy.data(), '\t', line);
  line += "\r\n";
  if (!Write(file, line)) return false;
  if (!blobData) return true;
  // The record's first four bytes are the blob's id, which is the whole input of the request.
  int32_t blobId;
  std::memcpy(&blobId, copy.data(), sizeof blobId);
  TCollect data(1, 0, 0);
  DbNetCall(0x100001, &blobId, sizeof blobId, &data, netcall::kOutputCollect + 1);
  // With no bytes received there is no element 0 to point at, so an empty text is used and just CR
  // LF follows.
  const std::string bytes(data.count > 0 ? data.At(0) : "", static_cast<size_t>(data.count));
  return Write(file, bytes + "\r\n");
}

}  // namespace

extern "C" int32_t DB_OldLogInJTFormat(FILE* file, int32_t table, const void* oldRecord, const void* newRecord) {
  if (file == nullptr || (oldRecord == nullptr && newRecord == nullptr)) return 0;
  // Store ids skip the range check because they are mapped to layout 36 instead of being looked up
  // themselves.
  if (!IsBlobTable(table) && (table < 0 || table >= schema::kTableCount)) return 0;
  int32_t kind = oldRecord && newRecord ? 2 : oldRecord ? 1 : 3;
  bool blobData = false;
  // Data is logged just for a removed blob: a size field of 100 gives kind 4 with data, 99 stays
  // kind 1.
  if (IsBlobTable(table) && oldRecord && !newRecord) {
    uint32_t size;
    std::memcpy(&size, static_cast<const char*>(oldRecord) + kBlobSizeOffset, sizeof size);
    blobData = size >= kBlobLogged;
    if (blobData) kind = 4;
  }
  if (oldRecord && !WriteRecord(file, table, kind, table, oldRecord, blobData)) return -1;
  if (newRecord && !WriteRecord(file, table, kind, table + 128, newRecord, false)) return -1;
  return 0;
}
