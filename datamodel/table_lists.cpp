/*
 * Builds the dashboard list once, while the library loads: the table ids sorted by name, then the
 * blob stores in a fixed order. FillTabDeBord and LoadStringTabDeBord filter that list with the
 * same Kept test, so for equal modes an index means the same entry in both. GetPlanningDir stands
 * apart and only composes a path.
 */
#include "datamodel/table_lists.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "base/module_info.h"
#include "datamodel/schema.h"
#include "platform/collation.h"

namespace {

constexpr int32_t kFirstBlobStore = 110;
constexpr uint8_t kBlobStores[] = {111, 117, 116, 112, 114, 110, 115, 113, 118, 119};
static_assert(schema::kTableCount + std::size(kBlobStores) == tablelists::kEntries);

std::string TableName(int32_t id) {
  char name[64] = {};
  GetTableName(id, name, sizeof name);
  return name;
}

std::array<uint8_t, tablelists::kEntries> BuildList() {
  std::array<uint8_t, tablelists::kEntries> list{};
  for (int32_t i = 0; i < schema::kTableCount; ++i) list[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
  // Stable, so tables whose names collate as equal stay in id order.
  std::stable_sort(list.begin(), list.begin() + schema::kTableCount, [](uint8_t a, uint8_t b) {
    return platform::CollateNoCase(TableName(a), TableName(b)) < 0;
  });
  std::copy(std::begin(kBlobStores), std::end(kBlobStores), list.begin() + schema::kTableCount);
  return list;
}

bool Kept(uint8_t id, int32_t mode) {
  if (mode != 0 && id == tablelists::kSystem) return false;
  if (mode == 2 && id == tablelists::kProfile) return false;
  return true;
}

// The name of an entry: the table's, or "BLOBBIN" and the store's letter.
std::string EntryName(uint8_t id) {
  if (id < kFirstBlobStore) return TableName(id);
  const std::string file = GetBlobTableFileName(id);  // "blobbin", the letter, ".mb"
  std::string name = "BLOBBIN";
  // Seven characters, the letter and ".mb" make 11. A file name without a letter is shorter and
  // leaves plain "BLOBBIN".
  if (file.size() == 11) name += file[7];
  return name;
}

}  // namespace

extern "C" {

uint8_t pb_DBTabDeBord[tablelists::kEntries];

namespace {
// Filling the array is a side effect of this initializer, which runs at load time, before a host
// program can look the array up.
const bool listBuilt = [] {
  const auto list = BuildList();
  std::memcpy(pb_DBTabDeBord, list.data(), list.size());
  return true;
}();
}  // namespace

int32_t FillTabDeBord(uint8_t* ids, int32_t count, int32_t mode) {
  int32_t copied = 0;
  for (uint8_t id : pb_DBTabDeBord) {
    if (copied >= count || ids == nullptr) break;
    if (Kept(id, mode)) ids[copied++] = id;
  }
  return copied;
}

int32_t LoadStringTabDeBord(int32_t index, char* text, int32_t size, int32_t mode) {
  if (text == nullptr || size <= 0) return 0;
  text[0] = 0;
  int32_t position = -1;
  // Only kept entries are counted, so the index skips the tables that the mode leaves out. An
  // index past the end leaves position at -1.
  for (int32_t i = 0, seen = 0; i < tablelists::kEntries; ++i)
    if (Kept(pb_DBTabDeBord[i], mode) && seen++ == index) position = i;
  if (index < 0 || position < 0) return 0;
  const uint8_t id = pb_DBTabDeBord[position];
  std::string result = EntryName(id);
  const char* description = id < kFirstBlobStore ? schema::TableDescription(id) : nullptr;
  if (result.size() >= 2 && description != nullptr && *description != 0) {
    const std::string withDescription = result + " (" + description + ")";
    // Strictly smaller, to leave room for the closing NUL. Otherwise the bare name is used, cut to
    // size - 1 characters if needed.
    if (withDescription.size() < static_cast<size_t>(size)) result = withDescription;
  }
  const size_t length = std::min(result.size(), static_cast<size_t>(size) - 1);
  std::memcpy(text, result.data(), length);
  text[length] = 0;
  return static_cast<int32_t>(length);
}

// path needs room for 260 bytes, as its real size is not passed in.
char* GetPlanningDir(char* path) {
  constexpr size_t kMaxPath = 260;
  if (path == nullptr) return path;
  const std::string folder = GetModuleDir(nullptr) + "PLANNING";
  const size_t length = std::min(folder.size(), kMaxPath - 1);
  std::memcpy(path, folder.data(), length);
  path[length] = 0;
  return path;
}

}  // extern "C"
