/*
 * Answers lookups on the built-in coverage tables by scanning them in order and filtering rows by
 * validity. The lookups share one piece of mutable state, the SSV parameter: RefreshSSVGlobParam
 * stores it, and EndDate combines it with a row's validity code into the end date that ValidAt and
 * RecordEnd work from. FindCode picks a coverage row, FillRecord copies it into a packed record,
 * and the exported functions build on these two. Results are not cached, so a changed parameter
 * takes effect at the next lookup.
 */
#include "datamodel/coverage.h"

#include <atomic>
#include <cctype>
#include <cmath>
#include <cstring>
#include <strings.h>

#include "base/intl.h"
#include "datamodel/coverage_tables.h"

namespace {

using namespace coverage;

// 0 means not set. It is atomic because a refresh may come while another thread is inside a
// lookup.
std::atomic<TPackedDate> ssvParameter{0};

// An end date that no date passes.
constexpr uint32_t kAlwaysEnd = 0xFFFFFFFF;

// A validity code's end date: 0 never valid, kAlwaysEnd always.
uint32_t EndDate(int32_t valid) {
  // Loaded once, so that the test against 0 and the date computed from it use the same value even
  // if a refresh comes in between.
  const TPackedDate ssv = ssvParameter.load();
  switch (valid) {
    case 0:
      return kAlwaysEnd;
    case -1:
      return ssv != 0 ? kAlwaysEnd : 0;
    case -2:
      // A parameter of 1 January 2026 makes such a row end on 31 December 2025.
      return ssv != 0 ? DecDate(ssv) : kAlwaysEnd;
    default:
      return static_cast<uint32_t>(valid);
  }
}
bool ValidAt(int32_t valid, TPackedDate date) {
  // The end date itself still counts as valid. Rows carry no start date, so successive periods of
  // a code are told apart by table order alone.
  const uint32_t end = EndDate(valid);
  return end != 0 && date <= end;
}
// The end date as records carry it ("always" as 0).
uint32_t RecordEnd(int32_t valid) {
  // "Never valid" and "always" both come out as 0 here, so callers test ValidAt first.
  const uint32_t end = EndDate(valid);
  return end == kAlwaysEnd ? 0 : end;
}
TPackedDate DateOrToday(TPackedDate date) { return date != 0 ? date : ToDay(); }

// Cuts the text to size - 1 characters and zero-fills the rest. `size` must be at least 1, or size
// - 1 wraps around.
void CopyText(char* to, size_t size, const char* from) {
  std::strncpy(to, from, size - 1);
  to[size - 1] = 0;
}

void FillRecord(const CodeRow& row, CvCodeRecord& record) {
  std::memset(&record, 0, sizeof record);
  record.code = row.code;
  CopyText(record.name, sizeof record.name, row.name);
  // Copied as bytes: in the packed record the rates start at offset 22, which is not aligned for a
  // double.
  std::memcpy(record.rates, row.rates, sizeof record.rates);
  record.category = row.category;
  record.endDate = RecordEnd(row.valid);
}

// The first row of `code` valid at `date`, or null.
const CodeRow* FindCode(int32_t code, TPackedDate date) {
  // The first match wins, so a row with an end date has to stand before the open-ended row of the
  // same code, which would otherwise hide it.
  for (const CodeRow& row : kCodes)
    if (row.code == code && ValidAt(row.valid, date)) return &row;
  return nullptr;
}

// Six characters cover a five-character code and its terminator, so a longer code does not match
// on its first five characters.
bool PaperEquals(const char* paper, const char* text) {
  return std::strncmp(paper, text, 6) == 0;
}

// The category modulo 10 of the paper code's coverage code today, with the
// first character taken as '0'; 0 when not found.
int32_t PaperValue(const char* code) {
  char paper[6] = {};
  CopyText(paper, sizeof paper, code);
  // "10100" is therefore looked up as "00100"; the prefix is weighed separately in
  // CV_Is2ndCouvertBetter.
  paper[0] = '0';
  const TPackedDate today = ToDay();
  for (const PaperRow& row : kPapers) {
    if (!PaperEquals(row.paperCode, paper) || !ValidAt(row.valid, today)) continue;
    const CodeRow* found = FindCode(row.code, today);
    return found ? found->category % 10 : 0;
  }
  return 0;
}
char Prefix(const char* code) {
  const char first = code[0];
  return first == '1' || first == '2' || first == '3' ? first : '0';
}

// Every act of `acts` has an act row of `code` with the same validity, the
// act code equal ignoring case and a rate within 0.001.
bool ActsMatch(uint16_t code, int32_t valid, const TCollect& acts) {
  // The check runs one way: table acts that `acts` lacks are not reported, and an empty collection
  // matches.
  for (int32_t i = 0; i < acts.count; ++i) {
    CvActeTaux act;
    std::memcpy(&act, acts.At(i), sizeof act);
    // The extra byte guarantees a terminator even when all six characters of the field are used.
    char acteCode[sizeof act.acteCode + 1] = {};
    std::memcpy(acteCode, act.acteCode, sizeof act.acteCode);
    bool matched = false;
    for (const ActRow& row : kActs)
      if (row.code == code && row.valid == valid && strcasecmp(row.acteCode, acteCode) == 0 &&
          std::fabs(row.rate - act.rate) < 0.001)
        matched = true;
    if (!matched) return false;
  }
  return true;
}

}  // namespace

extern "C" {

int32_t CV_FindCVCode(int32_t code, TPackedDate date, CvCodeRecord* record, int32_t size) {
  if (size != sizeof(CvCodeRecord) || record == nullptr) return 1;
  // Cleared before the lookup, so a code that is not found leaves zeros and not the caller's old
  // data.
  std::memset(record, 0, sizeof *record);
  const CodeRow* row = FindCode(code, DateOrToday(date));
  if (row == nullptr) return 1;
  FillRecord(*row, *record);
  return 0;
}

int32_t CV_GetActeTaux(CvActeTaux* acteTaux, int32_t size) {
  if (size != sizeof(CvActeTaux) || acteTaux == nullptr) return 1;
  acteTaux->found = 0;
  acteTaux->rate = 0;
  char acteCode[sizeof acteTaux->acteCode + 1] = {};
  std::memcpy(acteCode, acteTaux->acteCode, sizeof acteTaux->acteCode);
  const TPackedDate today = ToDay();
  for (const ActRow& row : kActs) {
    if (row.code != acteTaux->code || !ValidAt(row.valid, today)) continue;
    // The record's end date is part of the key, in the form where 0 stands for "always"; it
    // selects the period whose rate is wanted.
    if (std::strcmp(row.acteCode, acteCode) != 0 || RecordEnd(row.valid) != acteTaux->endDate) continue;
    acteTaux->found = 1;
    acteTaux->rate = row.rate;
  }
  return acteTaux->found ? 0 : 1;
}

int32_t CV_GetTarifActeListe(int32_t code, uint32_t endDate, TCollect* list) {
  if (list == nullptr || list->itemSize != sizeof(CvActeTaux)) return 1;
  const TPackedDate today = ToDay();
  for (const ActRow& row : kActs) {
    if (row.code != code || !ValidAt(row.valid, today) || RecordEnd(row.valid) != endDate) continue;
    CvActeTaux item{};
    item.code = row.code;
    CopyText(item.acteCode, sizeof item.acteCode, row.acteCode);
    item.rate = row.rate;
    // Items go after whatever the list already holds, and a failed insertion leaves the earlier
    // ones in place. No matching row is still a success.
    if (list->Insert(-1, &item) == nullptr) return 1;
  }
  return 0;
}

int32_t CV_GetCodesListe(TCollect* list) {
  if (list == nullptr || list->itemSize != sizeof(CvCodeListItem)) return 1;
  const TPackedDate today = ToDay();
  // Adds each row of the code that is valid today, not just the first, and returns false when an
  // insertion fails.
  auto append = [&](uint16_t code, const char* paper) {
    for (const CodeRow& row : kCodes) {
      if (row.code != code || !ValidAt(row.valid, today)) continue;
      CvCodeListItem item{};
      FillRecord(row, item.record);
      CopyText(item.paperCode, sizeof item.paperCode, paper);
      if (list->Insert(-1, &item) == nullptr) return false;
    }
    return true;
  };
  for (const PaperRow& paper : kPapers)
    if (ValidAt(paper.valid, today) && !append(paper.code, paper.paperCode)) return 1;
  for (uint16_t code : kCodesWithoutPaper)
    if (!append(code, "")) return 1;
  return 0;
}

int32_t CV_SesamCvt2Navette(int32_t start, CvSesamRequest* request, int32_t size, int32_t maxCodes) {
  constexpr int32_t kRecords = 10;
  if (size != sizeof(CvSesamRequest) || request == nullptr || start >= kRecords) return 1;
  if (maxCodes > kRecords) maxCodes = kRecords;
  const TPackedDate date = DateOrToday(request->date);
  // A start of 0 or more keeps the records before it and skips the paper lookup; the long-illness
  // code then goes in at that index.
  int32_t count = start < 0 ? 0 : start;
  if (start < 0) {
    uint32_t earliest = kAlwaysEnd;
    bool any = false;
    for (const PaperRow& paper : kPapers) {
      if (!PaperEquals(paper.paperCode, request->paperCode) || !ValidAt(paper.valid, date)) continue;
      CvCodeRecord found;
      if (CV_FindCVCode(paper.code, date, &found, sizeof found) != 0) continue;
      // Turned back from 0 to the largest value, since 0 would compare as earlier than any real
      // date.
      const uint32_t end = found.endDate != 0 ? uint32_t{found.endDate} : kAlwaysEnd;
      // If the first row is open-ended and the next ends on 1 May 2011, the first is wiped and the
      // list restarts with the second.
      if (any && end < earliest) {  // an earlier period: only its rows stay
        std::memset(request->records, 0, sizeof request->records);
        count = 0;
      }
      if (!any || end < earliest) earliest = end;
      any = true;
      if (count < maxCodes) request->records[count++] = found;
    }
    // Recomputed only after a paper lookup. With a start of 0 or more, the caller's own value
    // chooses between 1034 and 1002 below.
    request->regional = 0;
    for (int32_t i = 0; i < count; ++i)
      if (request->records[i].category >= 130 && request->records[i].category <= 139) request->regional = 1;
  }
  if (request->longIllness != 0 && count < maxCodes) {
    const int32_t code = request->regional != 0 ? 1034 : 1002;
    // Written straight into the free slot. If the code is not found, the slot is left zeroed and
    // the count does not move.
    if (CV_FindCVCode(code, date, &request->records[count], sizeof(CvCodeRecord)) == 0) ++count;
  }
  return count == 0 ? 1 : 0;
}

int32_t CV_CheckCodePerso(const CvCodeListItem* item, int32_t size, const TCollect* acts) {
  if (size != sizeof(CvCodeListItem) || item == nullptr || acts == nullptr ||
      acts->itemSize != sizeof(CvActeTaux))
    return 1;
  CvCodeListItem given;
  std::memcpy(&given, item, sizeof given);
  const TPackedDate today = ToDay();
  // A paper code may have several rows, so a mismatch moves on to the next one. The item's name
  // and end date play no part.
  for (const PaperRow& paper : kPapers) {
    if (!PaperEquals(paper.paperCode, given.paperCode)) continue;
    const CodeRow* row = FindCode(paper.code, today);
    if (row == nullptr || row->category != given.record.category) continue;
    bool same = true;
    for (int i = 0; i < 5; ++i)
      if (std::fabs(row->rates[i] - given.record.rates[i]) > Intl::moneyEps) same = false;
    if (same && ActsMatch(row->code, row->valid, *acts)) return 0;
  }
  return 1;
}

int32_t CV_Is2ndCouvertBetter(const char* codeA, const char* codeB) {
  if (codeA == nullptr || codeB == nullptr) return 0;
  const char prefixA = Prefix(codeA), prefixB = Prefix(codeB);
  int32_t result = PaperValue(codeB) - PaperValue(codeA);
  // With A "10100" and B "00101" the values differ by 5 in B's favour, but only A has a prefix, so
  // the result is 0.
  if (result > 0 && prefixA != '0' && prefixB == '0') result = 0;
  if (result < 0 && prefixB != '0' && prefixA == '0') result = 0;
  return result;
}

int32_t CV_GetCouvertFromCodePapier(int32_t kind, char* code, const char* letter) {
  if (code == nullptr) return 0;
  code[0] = 0;
  if (letter == nullptr) return 0;
  // The cast keeps a negative char out of toupper, where it would be undefined behaviour.
  const int wanted = std::toupper(static_cast<unsigned char>(letter[0]));
  for (const LetterRow& row : kLetters)
    if (row.kind == kind && row.letter == wanted) {
      CopyText(code, sizeof(CvCodeListItem::paperCode), row.paperCode);
      break;
    }
  return 0;
}

int32_t CV_GetCodePapierList(void*, void*, void*, void*, void*) { return 0; }

int32_t RefreshSSVGlobParam(TPackedDate date) {
  ssvParameter.store(date);
  return 0;
}

}  // extern "C"
