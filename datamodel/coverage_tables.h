#pragma once
// The built-in coverage tables, as published. `valid` is a validity code (see
// coverage.h): 0 always, -1 from the SSV parameter, -2 up to it, else an end date.
#include <cstdint>

namespace coverage {

struct CodeRow {
  uint16_t code;
  const char* name;
  double rates[5];
  uint16_t category;
  int32_t valid;
};
struct PaperRow {
  const char* paperCode;
  uint16_t code;
  int32_t valid;
};
struct ActRow {
  uint16_t code;
  const char* acteCode;
  double rate;
  int32_t valid;
};
struct LetterRow {
  int32_t kind;
  char letter;
  const char* description;
  const char* paperCode;
};

constexpr int kCodeRows = 49;
constexpr int kPaperRows = 75;
constexpr int kActRows = 192;
constexpr int kLetterRows = 18;
extern const CodeRow kCodes[kCodeRows];
extern const PaperRow kPapers[kPaperRows];
extern const ActRow kActs[kActRows];
extern const LetterRow kLetters[kLetterRows];

// Coverage codes listed after the paper codes' ones, without a paper code.
constexpr uint16_t kCodesWithoutPaper[] = {1013, 1014, 1035, 1038, 1039, 1042};

}  // namespace coverage
