#include "platform/collation.h"

#include <array>
#include <cstring>

#include "platform/text.h"
#include "platform/text_literal.h"

namespace platform {
namespace {

using namespace literals;

// Accents in the order the texts that differ only by them sort.
enum Accent : uint8_t {
  kNone, kAcute, kGrave, kCircumflex, kCaron, kRing, kDiaeresis, kTilde, kCedilla, kStroke,
  kEth, kHook, kSuperscript, kLigature,
};

// Each byte sorts as up to two units, each a (primary, accent) pair; a byte
// of no unit is ignored until the last level.
struct Weights {
  uint8_t units = 0;
  uint16_t primary[2] = {};
  uint8_t accent[2] = {};
};

struct Table {
  std::array<Weights, 256> weights;
  std::array<unsigned char, 256> folded;  // the byte in lower case
};

struct AccentedLetters {
  Accent accent;
  const char* letters;  // Windows-1252, in lower case
  const char* bases;
};

// A named function rather than a lambda called in place: clang 14 crashes
// while explaining why such a lambda is no constant expression.
Table BuildCollationTable() {
  // Symbols, in their sort order; the hyphen, the apostrophe, the soft hyphen
  // and the control characters other than the white space are not here.
  const char* symbols =
      "\t\n\v\f\r \u00A0!¡\"‘’‚“”„«»‹›#$%&()*†‡•,–—.…·/:;?¿@[\\]^ˆ_`´¨¯¸˜{|}~"
      "¦§¶©®™°‰¢£¤¥€+±<=>×÷¬"_w1252;
  const char* digits = "0¼½¾123456789"_w1252;  // fractions between 0 and 1
  const AccentedLetters accented[] = {
      {kAcute, "áéíóúý"_w1252, "aeiouy"},   {kGrave, "àèìòù"_w1252, "aeiou"},
      {kCircumflex, "âêîôû"_w1252, "aeiou"}, {kCaron, "šž"_w1252, "sz"},
      {kRing, "å"_w1252, "a"},               {kDiaeresis, "äëïöüÿ"_w1252, "aeiouy"},
      {kTilde, "ãñõ"_w1252, "ano"},          {kCedilla, "ç"_w1252, "c"},
      {kStroke, "ø"_w1252, "o"},             {kEth, "ð"_w1252, "d"},
      {kHook, "ƒ"_w1252, "f"},               {kSuperscript, "ªº¹²³"_w1252, "ao123"},
      {kLigature, "æœß"_w1252, "aos"},
  };
  const char* ligatureSeconds = "ees";  // æ = a + e, œ = o + e, ß = s + s
  const char* lettersAfterZ = "þµ"_w1252;

  const auto byte = [](char c) { return static_cast<unsigned char>(c); };
  std::array<uint16_t, 256> primaryOf{};  // of the unaccented characters
  uint16_t next = 1;
  for (const char* s = symbols; *s; ++s) primaryOf[byte(*s)] = next++;
  for (const char* s = digits; *s; ++s) primaryOf[byte(*s)] = next++;
  for (char c = 'a'; c <= 'z'; ++c) primaryOf[byte(c)] = next++;
  for (const char* s = lettersAfterZ; *s; ++s) primaryOf[byte(*s)] = next++;

  Table t;
  for (int b = 0; b < 256; ++b) t.folded[b] = byte(LowerW1252(static_cast<char>(b)));
  for (int f = 0; f < 256; ++f) {
    if (primaryOf[f] != 0) t.weights[f] = {1, {primaryOf[f], 0}, {kNone, kNone}};
  }
  for (const AccentedLetters& group : accented) {
    for (size_t i = 0; group.letters[i]; ++i) {
      Weights& w = t.weights[byte(group.letters[i])];
      w = {1, {primaryOf[byte(group.bases[i])], 0}, {group.accent, kNone}};
      if (group.accent == kLigature) {
        w.units = 2;
        w.primary[1] = primaryOf[byte(ligatureSeconds[i])];
      }
    }
  }
  // Capitals sort as their small letters.
  for (int b = 0; b < 256; ++b) t.weights[b] = t.weights[t.folded[b]];
  return t;
}

const Table& CollationTable() {
  static const Table table = BuildCollationTable();
  return table;
}

// Walks the sort units of a text, skipping the ignored bytes.
class Units {
 public:
  Units(const Table& table, std::string_view text) : table_(table), text_(text) {}

  // The next unit's weight (primary or accent); false at the end.
  bool Next(bool primary, uint16_t& weight) {
    while (pos_ < text_.size()) {
      const Weights& w = table_.weights[static_cast<unsigned char>(text_[pos_])];
      if (unit_ < w.units) {
        weight = primary ? w.primary[unit_] : w.accent[unit_];
        ++unit_;
        return true;
      }
      ++pos_;
      unit_ = 0;
    }
    return false;
  }

 private:
  const Table& table_;
  std::string_view text_;
  size_t pos_ = 0;
  uint8_t unit_ = 0;
};

}  // namespace

int32_t CollateNoCase(std::string_view a, std::string_view b) {
  const Table& table = CollationTable();
  // Level 1, the letters; level 2, their accents (the texts have as many units
  // by then).
  for (bool primary : {true, false}) {
    Units ua(table, a), ub(table, b);
    for (;;) {
      uint16_t wa = 0, wb = 0;
      const bool moreA = ua.Next(primary, wa), moreB = ub.Next(primary, wb);
      if (!moreA || !moreB) {
        if (moreA != moreB) return moreA ? 1 : -1;
        break;
      }
      if (wa != wb) return wa < wb ? -1 : 1;
    }
  }
  // Level 3, the bytes in lower case, an ignored character after any other:
  // where the texts still differ, it is in their ignored characters.
  const auto key = [&table](char c) {
    const auto b = static_cast<unsigned char>(c);
    return (table.weights[b].units == 0 ? 256 : 0) + table.folded[b];
  };
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    const int ka = key(a[i]), kb = key(b[i]);
    if (ka != kb) return ka < kb ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

int32_t Collate(std::string_view a, std::string_view b) {
  if (const int32_t order = CollateNoCase(a, b)) return order;
  const auto isLower = [](char c) { return UpperW1252(c) != c; };
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    if (a[i] == b[i]) continue;
    if (isLower(a[i]) != isLower(b[i])) return isLower(a[i]) ? -1 : 1;
    return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]) ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

}  // namespace platform
