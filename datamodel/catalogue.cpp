/*
 * Maps purchasing-group types to letters and catalogue names, and maintains the site's catalogue
 * list. Read parses the parameter into name and number pairs, fills the list and notes the
 * distinct types met; Write prunes the list, stores it again and, when something was read as
 * changed, sends the numbers by type to the server. Write depends on what Read left behind: the
 * list, the types, the changed flag and the mark of a text that may have been cut.
 */
#include "datamodel/catalogue.h"

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "base/client_log.h"
#include "base/ini_list.h"
#include "datamodel/client_seams.h"
#include "datamodel/db_request.h"
#include "platform/collation.h"

extern "C" {
const char szGroupmentFournisCode[5] = "GRPT";
const char szGroupmentSpecialCode[4] = "100";
}

namespace {

// Types 0-5 use the first six letters; the nine after them belong to types 64-72, so type 64 is at
// index 64 - 58 = 6 and type 72 at 14.
constexpr char kLetters[] = "NGRTVFNNNNRRRRR";
// In the order of types 64-72. "-gen" stands twice, for 67 and 69, and only the letter N or R
// tells them apart.
constexpr const char* kCatalogueCodes[9] = {"-dnp", "-cac", "-snf", "-gen", "-vig", "-gen", "-otc", "-etr", "-dep"};
constexpr size_t kCodePosition = 10, kCodeLength = 4;
constexpr const char* kSection = "C?";
constexpr const char* kParam = "GroupmentCtlg";

bool SameNoCase(std::string_view a, std::string_view b) { return platform::CollateNoCase(a, b) == 0; }

}  // namespace

namespace Groupment {

int32_t SetGroupment(DrProdPrix& prodPrix, int32_t type) {
  // The shift by one leaves 0 for "none": type -1 is stored as 0, type 64 as 65.
  const auto value = static_cast<uint8_t>(type + 1);
  if (prodPrix.Groupment == value) return 0;
  prodPrix.Groupment = value;
  return 1;
}

int32_t GetGroupment(const DrProdPrix& prodPrix) { return int32_t{prodPrix.Groupment} - 1; }

char GetChar(int32_t type) {
  if (type >= 0 && type <= 5) return kLetters[type];
  if (type >= kFirstCatalogue && type <= kLastCatalogue) return kLetters[type - 58];
  return ' ';
}

int32_t GetNo(char letter, const char* name) {
  const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  if (name != nullptr && std::strlen(name) >= kCodePosition) {
    // With exactly 10 characters the code is empty and matches nothing; strnlen keeps a name that
    // ends early from being read past its end. "R-ABCDEFGH-gen" with letter R passes over 67,
    // whose letter is N, and gives 69.
    const std::string_view code(name + kCodePosition, strnlen(name + kCodePosition, kCodeLength));
    for (int32_t i = 0; i < 9; ++i)
      if (SameNoCase(code, kCatalogueCodes[i]) && GetChar(kFirstCatalogue + i) == upper) return kFirstCatalogue + i;
  }
  for (int32_t type = 0; type <= 5; ++type)
    if (kLetters[type] == upper) return type;
  return kNone;
}

bool HasCataloguePrefix(const char* name) {
  const size_t length = sizeof kCataloguePrefix - 1;
  return name != nullptr && strnlen(name, length) == length &&
         SameNoCase(std::string_view(name, length), kCataloguePrefix);
}

}  // namespace Groupment

GroupmCtlgCommon::GroupmCtlgCommon() : list(sizeof(GrCtlg), 0, 0, 0), types(sizeof(uint32_t), 0, 0) {}

void GroupmCtlgCommon::Read() {
  std::vector<char> text(kParamSize, 0);
  const int32_t length = clientseam::GetParam(kSection, kParam, text.data(), kParamSize);
  text[kParamSize - 1] = 0;
  // 2047 characters fill the buffer up to its terminator, so a longer text cannot be told from one
  // that just fits; both count as cut.
  cut_ = length >= kParamSize - 1 || std::strlen(text.data()) >= static_cast<size_t>(kParamSize - 1);
  TGIniString reader(text.data());
  while (!reader.IsEOF()) {
    GrCtlg entry{};
    reader.GetString(entry.name, sizeof entry.name);
    entry.number = static_cast<uint32_t>(reader.GetLong());
    // CheckExists comes first and may change the entry in place; CheckName then sees the name as
    // it was stored.
    if (CheckExists(entry) == 0) changed = 1;
    CheckName(entry.name);
  }
}

int32_t GroupmCtlgCommon::CheckExists(GrCtlg& entry) {
  for (char* c = entry.name; *c != 0; ++c) *c = static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
  if (Groupment::HasCataloguePrefix(entry.name)) {
    for (int32_t i = 0; i < list.count; ++i)
      if (Groupment::HasCataloguePrefix(list.At(i))) {
        // The later prefix entry wins but keeps the place of the earlier one, number included in
        // the copy.
        std::memcpy(list.At(i), &entry, sizeof entry);
        return 0;
      }
  }
  if (list.Insert(-1, &entry) == nullptr) WriteClientLog("GroupmentCtlg: catalogue list full", nullptr, true);
  return 0;
}

int32_t GroupmCtlgCommon::CheckName(const char* name) {
  if (name == nullptr) return 0;
  int32_t type = Groupment::kNone;
  // The test of name[0] comes first, so an empty name is not read beyond its terminator.
  if (name[0] != 0 && name[1] == '-') type = Groupment::GetNo(name[0], name);
  if (type < 0 && Groupment::HasCataloguePrefix(name)) type = 1;
  if (type < 0) return 0;
  for (int32_t i = 0; i < types.count; ++i) {
    uint32_t met;
    std::memcpy(&met, types.At(i), sizeof met);
    // A type already met still gives 1, but is not added again; WriteGroupment would otherwise
    // send its entries twice.
    if (met == static_cast<uint32_t>(type)) return 1;
  }
  const uint32_t value = static_cast<uint32_t>(type);
  types.Insert(-1, &value);
  return 1;
}

bool GroupmCtlgCommon::Write(int32_t type) {
  bool first = true;
  for (int32_t i = 0; i < list.count;) {
    if (Groupment::HasCataloguePrefix(list.At(i))) {
      if (!first) {
        // The next entry moves into position i, so i must not advance after a removal.
        list.Remove(i);
        continue;
      }
      first = false;
    }
    ++i;
  }
  // Writing back a list that was read cut would lose the entries beyond the cut. The pruning above
  // has been done by then, in memory only.
  if (cut_) {
    WriteClientLog("GroupmentCtlg: the parameter read may have been cut; not written back", nullptr, true);
    return false;
  }
  std::vector<char> text(kParamSize, 0);
  TPIniString writer(text.data(), text.size());
  for (int32_t i = 0; i < list.count; ++i) {
    GrCtlg entry;
    std::memcpy(&entry, list.At(i), sizeof entry);
    entry.name[sizeof entry.name - 1] = 0;
    writer.P(entry.name);
    writer.P(static_cast<int32_t>(entry.number));
  }
  // Tested before SetParam, so a shortened text never replaces the stored one.
  if (writer.Truncated()) {
    WriteClientLog("GroupmentCtlg: the catalogue list does not fit 2048 bytes; not written", nullptr, true);
    return false;
  }
  const bool written = clientseam::SetParam(kSection, kParam, text.data()) >= 0;
  // Runs even when the parameter write failed, and its own result does not alter the one returned.
  if (changed) WriteGroupment(type);
  return written;
}

int32_t GroupmCtlgCommon::WriteGroupment(int32_t type) {
  std::vector<uint32_t> pairs;
  for (int32_t t = 0; t < types.count; ++t) {
    uint32_t met;
    std::memcpy(&met, types.At(t), sizeof met);
    for (int32_t i = 0; i < list.count; ++i) {
      const char* name = list.At(i);
      // A prefix name has no known code at position 10, so its first letter G gives type 1, the
      // same type CheckName noted.
      if (Groupment::GetNo(name[0], name) == static_cast<int32_t>(met)) {
        uint32_t number;
        std::memcpy(&number, list.At(i) + offsetof(GrCtlg, number), sizeof number);
        pairs.push_back(number);
        pairs.push_back(met);
      }
    }
  }
  // The closing pair has number 0 and carries the caller's type. One entry numbered 7 of type 1,
  // written with type 2, sends 7, 1, 0, 2: 16 bytes.
  pairs.push_back(0);
  pairs.push_back(static_cast<uint32_t>(type));
  return DbNetCall(kWriteGroupment, pairs.data(), static_cast<uint32_t>(pairs.size() * sizeof(uint32_t)), nullptr, 0);
}
