// A line of outside text read into a record (DB_Str2Data), and one field
// written from text (DB_WriteField). The first byte chooses the table, the
// second the separator (';', tab, '5' with memos, '6' with name lengths) and
// the field. Nothing is written outside the record; every text field stays
// within its size; memory while reading stays within a bound of the line's
// length; memos come only from the memo form, no longer than the line, and
// freeing them leaves none held; the record written again as a line reads
// back within its bounds; a field write leaves Intl_maxMonth at 12.
#include <cstring>
#include <string>
#include <vector>

#include "base/intl.h"
#include "datamodel/field_converters.h"
#include "datamodel/memo_registry.h"
#include "datamodel/schema.h"
#include "datamodel/text_convert.h"
#include "fuzz/fuzz_support.h"

namespace {

constexpr size_t kGuard = 64;
constexpr uint8_t kGuardByte = 0xA5;
constexpr char kSeparators[] = {';', '\t', '5', '6'};

// A record of a table between guard bytes.
struct GuardedRecord {
  explicit GuardedRecord(size_t size) : size(size), bytes(size + 2 * kGuard, kGuardByte) {}
  unsigned char* Record() { return bytes.data() + kGuard; }
  bool GuardsKept() const {
    for (size_t i = 0; i < kGuard; ++i)
      if (bytes[i] != kGuardByte || bytes[kGuard + size + i] != kGuardByte) return false;
    return true;
  }
  size_t size;
  std::vector<unsigned char> bytes;
};

std::vector<uint32_t> MemosOf(int32_t table, const unsigned char* record) {
  std::vector<uint32_t> handles;
  const DbiRecDesc& d = dbi_RecDesc[table];
  for (int i = 0; i < d.count; ++i) {
    if (d.fields[i].type != 60) continue;
    uint32_t handle;
    std::memcpy(&handle, record + d.fields[i].offset, 4);
    if (handle) handles.push_back(handle);
  }
  return handles;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool loaded = (Intl::LoadSettings(), true);
  (void)loaded;
  fuzz::Input input(data, size);
  const int32_t table = input.Byte() % schema::kTableCount;
  const uint8_t choice = input.Byte();
  const char separator = kSeparators[choice % 4];
  std::string line = input.Text();
  const std::string typed = line;
  const size_t recordSize = SizeStruct(table, 0);

  const size_t memosBefore = memo::Count();
  GuardedRecord record(recordSize);
  {
    fuzz::PeakScope peak;
    DB_Str2Data(table, record.Record(), line.data(), separator);
    FUZZ_CHECK(peak.Growth() <= static_cast<int64_t>(64 * typed.size() + 4096));
  }
  FUZZ_CHECK(record.GuardsKept());
  const DbiRecDesc& d = dbi_RecDesc[table];
  for (int i = 0; i < d.count; ++i) {
    const DbiFieldType& t = dbi_FieldType[d.fields[i].type];
    if (t.converter != DbiConverter::kText) continue;
    FUZZ_CHECK(strnlen(reinterpret_cast<const char*>(record.Record() + d.fields[i].offset), t.size) < t.size);
  }
  // Only the memo form leaves memos: its type-60 fields hold their handles.
  const std::vector<uint32_t> memos = separator == '5' ? MemosOf(table, record.Record()) : std::vector<uint32_t>();
  FUZZ_CHECK(memo::Count() == memosBefore + memos.size());
  for (uint32_t handle : memos) {
    char text[8];
    FUZZ_CHECK(DB_ReadMemo(handle, text, sizeof text) <= static_cast<int32_t>(typed.size()));
    DB_FreeMemo(handle);
  }
  FUZZ_CHECK(memo::Count() == memosBefore);

  // Written again as a line and read back.
  if (separator != '5') {
    std::string once;
    textconv::DataToLine(table, record.Record(), separator, once);
    GuardedRecord again(recordSize);
    std::string copy = once;
    DB_Str2Data(table, again.Record(), copy.data(), separator);
    FUZZ_CHECK(again.GuardsKept());
  }

  // One field from the text.
  const int32_t field = (choice >> 2) % d.count;
  GuardedRecord edited(recordSize);
  std::memset(edited.Record(), 0, recordSize);
  DB_WriteField(edited.Record(), typed.c_str(), table, field, 0, choice & 0x80 ? textconv::kWriteFieldRelaxedDates : 0);
  FUZZ_CHECK(edited.GuardsKept());
  FUZZ_CHECK(Intl_maxMonth == 12);
  return 0;
}
