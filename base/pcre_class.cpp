#include "base/pcre_class.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <memory>

#include "platform/text.h"
#include "platform/text_literal.h"

namespace {

using namespace platform::literals;

// PCRE2's character tables: lower case, flipped case, ten class bitmaps of 32
// bytes, then a type byte a character.
constexpr size_t kLowerCase = 0, kFlipCase = 256, kClassBits = 512, kTypes = 832;
constexpr size_t kTablesSize = 1088;
enum ClassBitmap {
  kSpace = 0, kXdigit = 32, kDigit = 64, kUpper = 96, kLower = 128,
  kWord = 160, kGraph = 192, kPrint = 224, kPunct = 256, kCntrl = 288,
};
enum TypeBit : unsigned char {
  kTypeSpace = 0x01, kTypeLetter = 0x02, kTypeLowerLetter = 0x04, kTypeDigit = 0x08,
  kTypeWord = 0x10,
};

// A named function rather than a lambda called in place: clang 14 crashes
// while explaining why such a lambda is no constant expression.
std::array<unsigned char, kTablesSize> BuildW1252Tables() {
  std::array<unsigned char, kTablesSize> t{};
  const char* uncasedLetters = "ƒªµºß"_w1252;
  constexpr unsigned char kUnassigned[] = {0x81, 0x8D, 0x8F, 0x90, 0x9D};
  for (int i = 0; i < 256; ++i) {
    const char c = static_cast<char>(i);
    const auto lower = static_cast<unsigned char>(platform::LowerW1252(c));
    const auto upper = static_cast<unsigned char>(platform::UpperW1252(c));
    const bool isUpper = lower != i;
    const bool isLower = !isUpper && (upper != i || (i != 0 && std::strchr(uncasedLetters, c)));
    const bool isAlpha = isUpper || isLower;
    const bool isDigit = i >= '0' && i <= '9';
    const bool isXdigit = isDigit || (i >= 'a' && i <= 'f') || (i >= 'A' && i <= 'F');
    const bool isSpace = (i >= '\t' && i <= '\r') || i == ' ' || i == 0xA0;
    const bool isCntrl = i < 0x20 || i == 0x7F ||
                         std::find(std::begin(kUnassigned), std::end(kUnassigned), i) !=
                             std::end(kUnassigned);
    const bool isPrint = !isCntrl;
    const bool isGraph = isPrint && i != ' ' && i != 0xA0;
    const bool isWord = isAlpha || isDigit || i == '_';
    const bool isPunct = isGraph && !isAlpha && !isDigit;

    t[kLowerCase + i] = lower;
    t[kFlipCase + i] = isUpper ? lower : upper;
    const auto mark = [&](ClassBitmap map, bool in) {
      if (in) t[kClassBits + map + i / 8] |= static_cast<unsigned char>(1u << (i % 8));
    };
    mark(kSpace, isSpace);
    mark(kXdigit, isXdigit);
    mark(kDigit, isDigit);
    mark(kUpper, isUpper);
    mark(kLower, isLower);
    mark(kWord, isWord);
    mark(kGraph, isGraph);
    mark(kPrint, isPrint);
    mark(kPunct, isPunct);
    mark(kCntrl, isCntrl);
    unsigned char type = 0;
    if (isSpace) type |= kTypeSpace;
    if (isAlpha) type |= kTypeLetter;
    if (isLower) type |= kTypeLowerLetter;
    if (isDigit) type |= kTypeDigit;
    if (isWord) type |= kTypeWord;
    t[kTypes + i] = type;
  }
  return t;
}

const unsigned char* W1252Tables() {
  static const std::array<unsigned char, kTablesSize> tables = BuildW1252Tables();
  return tables.data();
}

// PCRE's compile option bits that have one PCRE2 equivalent each.
struct OptionPair {
  int pcre;
  uint32_t pcre2;
};
constexpr OptionPair kCompileOptions[] = {
    {PCRE_CASELESS, PCRE2_CASELESS},
    {PCRE_MULTILINE, PCRE2_MULTILINE},
    {PCRE_DOTALL, PCRE2_DOTALL},
    {PCRE_EXTENDED, PCRE2_EXTENDED},
    {PCRE_ANCHORED, PCRE2_ANCHORED},
    {PCRE_DOLLAR_ENDONLY, PCRE2_DOLLAR_ENDONLY},
    {PCRE_UNGREEDY, PCRE2_UNGREEDY},
    {PCRE_UTF8, PCRE2_UTF},
    {PCRE_NO_AUTO_CAPTURE, PCRE2_NO_AUTO_CAPTURE},
    {PCRE_NO_UTF8_CHECK, PCRE2_NO_UTF_CHECK},
    {PCRE_AUTO_CALLOUT, PCRE2_AUTO_CALLOUT},
    {PCRE_NEVER_UTF, PCRE2_NEVER_UTF},
    {PCRE_NO_AUTO_POSSESS, PCRE2_NO_AUTO_POSSESS},
    {PCRE_FIRSTLINE, PCRE2_FIRSTLINE},
    {PCRE_DUPNAMES, PCRE2_DUPNAMES},
    {PCRE_JAVASCRIPT_COMPAT, PCRE2_ALT_BSUX | PCRE2_MATCH_UNSET_BACKREF | PCRE2_ALLOW_EMPTY_CLASS},
    {PCRE_NO_START_OPTIMIZE, PCRE2_NO_START_OPTIMIZE},
    {PCRE_UCP, PCRE2_UCP},
    // Refuses an unknown escape, which is otherwise the letter (see below).
    {PCRE_EXTRA, 0},
};
constexpr int kNewlineField = 0x00700000;
constexpr int kBsrField = PCRE_BSR_ANYCRLF | PCRE_BSR_UNICODE;
constexpr uint32_t kNewlines[] = {0, PCRE2_NEWLINE_CR, PCRE2_NEWLINE_LF, PCRE2_NEWLINE_CRLF,
                                  PCRE2_NEWLINE_ANY, PCRE2_NEWLINE_ANYCRLF};

struct CompileContextFree {
  void operator()(pcre2_compile_context* c) const { pcre2_compile_context_free(c); }
};
struct MatchDataFree {
  void operator()(pcre2_match_data* d) const { pcre2_match_data_free(d); }
};

// PCRE's result for a PCRE2 match error.
int PcreMatchError(int error) {
  switch (error) {
    case PCRE2_ERROR_NOMATCH: return PCRE_ERROR_NOMATCH;
    case PCRE2_ERROR_NOMEMORY: return PCRE_ERROR_NOMEMORY;
    case PCRE2_ERROR_HEAPLIMIT: return PCRE_ERROR_NOMEMORY;
    case PCRE2_ERROR_MATCHLIMIT: return PCRE_ERROR_MATCHLIMIT;
    case PCRE2_ERROR_DEPTHLIMIT: return PCRE_ERROR_RECURSIONLIMIT;
    default: return PCRE_ERROR_INTERNAL;
  }
}

pcre2_code* Compile(const char* pattern, uint32_t options, pcre2_compile_context* context) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  return pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED, options,
                       &error, &offset, context);
}

// PCRE2 takes the byte 0xFF for a character without another case when it
// notes the first or the last code unit that a match needs (true in Latin-1,
// not in Windows-1252, where "Ÿ" is 0x9F): a caseless "ÿ" would then miss
// "Ÿ". Such patterns are compiled again without that start-up optimisation.
bool StartsOrEndsWithFF(const pcre2_code* code) {
  const auto knownUnit = [code](uint32_t typeWhat, uint32_t unitWhat) {
    uint32_t type = 0, unit = 0;
    pcre2_pattern_info(code, typeWhat, &type);
    if (type != 1) return false;
    pcre2_pattern_info(code, unitWhat, &unit);
    return unit == 0xFF;
  };
  return knownUnit(PCRE2_INFO_FIRSTCODETYPE, PCRE2_INFO_FIRSTCODEUNIT) ||
         knownUnit(PCRE2_INFO_LASTCODETYPE, PCRE2_INFO_LASTCODEUNIT);
}

}  // namespace

pcre2_real_code_8* wp_pcre_compile(const char* pattern, int options) {
  if (pattern == nullptr) return nullptr;
  uint32_t translated = 0;
  int known = kNewlineField | kBsrField;
  for (const OptionPair& o : kCompileOptions) {
    known |= o.pcre;
    if (options & o.pcre) translated |= o.pcre2;
  }
  const int newline = (options & kNewlineField) >> 20;
  if ((options & ~known) != 0 || newline >= static_cast<int>(std::size(kNewlines)) ||
      (options & kBsrField) == kBsrField)
    return nullptr;

  const std::unique_ptr<pcre2_compile_context, CompileContextFree> context(
      pcre2_compile_context_create(nullptr));
  if (context == nullptr) return nullptr;
  pcre2_set_character_tables(context.get(), W1252Tables());
  if (newline != 0) pcre2_set_newline(context.get(), kNewlines[newline]);
  if (options & PCRE_BSR_ANYCRLF) pcre2_set_bsr(context.get(), PCRE2_BSR_ANYCRLF);
  if (options & PCRE_BSR_UNICODE) pcre2_set_bsr(context.get(), PCRE2_BSR_UNICODE);
  // PCRE takes an unknown escape such as "\j" for the letter, unless told otherwise.
  if (!(options & PCRE_EXTRA))
    pcre2_set_compile_extra_options(context.get(), PCRE2_EXTRA_BAD_ESCAPE_IS_LITERAL);
  pcre2_code* code = Compile(pattern, translated, context.get());
  if (code != nullptr && StartsOrEndsWithFF(code)) {
    pcre2_code_free(code);
    code = Compile(pattern, translated | PCRE2_NO_START_OPTIMIZE, context.get());
  }
  return code;
}

TClass_PCRE::~TClass_PCRE() { pcre2_code_free(compiled); }

int TClass_PCRE::run(const char* pattern, int options, const char* subject, int length,
                     int startOffset, int* ovector, int ovecSize) {
  pcre2_code_free(compiled);
  compiled = wp_pcre_compile(pattern, options);
  if (compiled == nullptr) return -1;
  return exec(subject, length, startOffset, ovector, ovecSize);
}

int TClass_PCRE::exec(const char* subject, int length, int startOffset, int* ovector,
                      int ovecSize) {
  if (compiled == nullptr) return -1;
  if (subject == nullptr || (ovector == nullptr && ovecSize > 0)) return PCRE_ERROR_NULL;
  if (ovecSize < 0) return PCRE_ERROR_BADCOUNT;
  if (length < 0) return PCRE_ERROR_BADLENGTH;
  if (startOffset < 0 || startOffset > length) return PCRE_ERROR_BADOFFSET;

  // As PCRE, the pairs go into the first two thirds of the vector, but the
  // whole match has room in any vector of two.
  const int pairs = ovecSize >= 2 ? std::max(ovecSize / 3, 1) : 0;
  const std::unique_ptr<pcre2_match_data, MatchDataFree> data(
      pcre2_match_data_create(static_cast<uint32_t>(std::max(pairs, 1)), nullptr));
  if (data == nullptr) return PCRE_ERROR_NOMEMORY;
  const int result = pcre2_match(compiled, reinterpret_cast<PCRE2_SPTR>(subject),
                                 static_cast<PCRE2_SIZE>(length), static_cast<PCRE2_SIZE>(startOffset),
                                 0, data.get(), nullptr);
  if (result <= PCRE2_ERROR_UTF8_ERR1 && result >= PCRE2_ERROR_UTF8_ERR21) {
    if (ovecSize >= 2) {
      ovector[0] = static_cast<int>(pcre2_get_startchar(data.get()));
      ovector[1] = PCRE2_ERROR_UTF8_ERR1 - result + 1;  // PCRE's PCRE_UTF8_ERRn
    }
    return PCRE_ERROR_BADUTF8;
  }
  if (result == PCRE2_ERROR_BADUTFOFFSET) return PCRE_ERROR_BADUTF8_OFFSET;
  if (result < 0) {
    std::fill_n(ovector, std::min(ovecSize, 2), -1);
    return PcreMatchError(result);
  }
  if (pairs == 0) return 0;

  // The pairs of the groups that took no part in the match, up to the
  // pattern's last group, are -1 as well.
  uint32_t groups = 0;
  pcre2_pattern_info(compiled, PCRE2_INFO_CAPTURECOUNT, &groups);
  const PCRE2_SIZE* offsets = pcre2_get_ovector_pointer(data.get());
  const int filled = 2 * std::min(pairs, static_cast<int>(groups) + 1);
  for (int i = 0; i < filled; ++i)
    ovector[i] = offsets[i] == PCRE2_UNSET ? -1 : static_cast<int>(offsets[i]);
  return result;
}
