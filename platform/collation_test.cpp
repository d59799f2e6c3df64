#include "platform/collation.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/text.h"
#include "platform/text_literal.h"

namespace {

using namespace platform::literals;

// Each text sorts strictly after the one before it.
const char* const kOrder[] = {
    "",
    " ",
    "!",
    "\"",
    "#",
    "&",
    "(",
    "*",
    ",",
    ".",
    "/",
    ":",
    "?",
    "@",
    "[",
    "\\",
    "^",
    "_",
    "`",
    "{",
    "~",
    "€"_w1252,
    "+",
    "<",
    "=",
    ">",
    "0",
    "½"_w1252,
    "1",
    "¹"_w1252,
    "10",
    "2",
    "9",
    "a",
    "A1",
    "ab",
    "abc",
    "ae",
    "æ"_w1252,
    "af",
    "b",
    "c",
    "ç"_w1252,
    "coop",
    "coop-",
    "co-op",
    "cooperer",
    "cote",
    "coté"_w1252,
    "côte"_w1252,
    "côté"_w1252,
    "coter",
    "d",
    "e",
    "é"_w1252,
    "è"_w1252,
    "ê"_w1252,
    "ë"_w1252,
    "eb",
    "éb"_w1252,
    "f",
    "l'ami",
    "lamie",
    "n",
    "ñ"_w1252,
    "o",
    "oe",
    "œ"_w1252,
    "œuf"_w1252,
    "of",
    "s",
    "ss",
    "ß"_w1252,
    "st",
    "y",
    "ÿ"_w1252,
    "z",
    "þ"_w1252,
};

TEST(CollateNoCase, OrderTable) {
  for (size_t i = 1; i < std::size(kOrder); ++i) {
    for (size_t j = 0; j < i; ++j) {
      SCOPED_TRACE(std::string(kOrder[j]) + " < " + kOrder[i]);
      EXPECT_EQ(platform::CollateNoCase(kOrder[j], kOrder[i]), -1);
      EXPECT_EQ(platform::CollateNoCase(kOrder[i], kOrder[j]), 1);
    }
  }
}

TEST(CollateNoCase, CaseNeverCounts) {
  const char* const pairs[][2] = {
      {"abc", "ABC"},
      {"Été"_w1252, "éTÉ"_w1252},
      {"ŒUVRE"_w1252, "œuvre"_w1252},
      {"ŸSER"_w1252, "ÿser"_w1252},
      {"ŠÀ-Ç"_w1252, "šà-ç"_w1252},
      {"Zoé"_w1252, "zoÉ"_w1252},
  };
  for (const auto& p : pairs) {
    SCOPED_TRACE(p[0]);
    EXPECT_EQ(platform::CollateNoCase(p[0], p[1]), 0);
    EXPECT_EQ(platform::CollateNoCase(p[0], p[0]), 0);
  }
  EXPECT_EQ(platform::CollateNoCase("B", "a"), 1);  // not the byte order of capitals
  EXPECT_EQ(platform::CollateNoCase("É"_w1252, "f"), -1);
}

TEST(CollateNoCase, IsAnOrderOverEveryByte) {
  // Every single byte and every pair of bytes: each text equals only itself in
  // lower case, and sorting them gives the same order whichever way it runs.
  std::vector<std::string> texts;
  for (int b = 1; b < 256; ++b) texts.emplace_back(1, static_cast<char>(b));
  for (int b = 1; b < 256; b += 7)
    for (int c = 1; c < 256; c += 5) texts.push_back({static_cast<char>(b), static_cast<char>(c)});
  auto less = [](const std::string& x, const std::string& y) {
    return platform::CollateNoCase(x, y) < 0;
  };
  std::vector<std::string> sorted = texts;
  std::sort(sorted.begin(), sorted.end(), less);
  std::vector<std::string> reversed(texts.rbegin(), texts.rend());
  std::stable_sort(reversed.begin(), reversed.end(), less);
  for (size_t i = 1; i < sorted.size(); ++i) {
    SCOPED_TRACE(i);
    const int32_t r = platform::CollateNoCase(sorted[i - 1], sorted[i]);
    EXPECT_LE(r, 0);
    EXPECT_EQ(platform::CollateNoCase(sorted[i], sorted[i - 1]), -r);
    EXPECT_EQ(platform::CollateNoCase(sorted[i - 1], sorted[i]) == 0,
              platform::LowerW1252(sorted[i - 1]) == platform::LowerW1252(sorted[i]));
    EXPECT_EQ(platform::LowerW1252(reversed[i]), platform::LowerW1252(sorted[i]));
  }
}

// Case counts only between texts that are otherwise equal: lower case first.
TEST(Collate, CaseOrdersOnlyOtherwiseEqualTexts) {
  const struct {
    const char* a;
    const char* b;
    int32_t expected;
  } cases[] = {
      {"abc", "abc", 0},
      {"abc", "Abc", -1},
      {"Abc", "abc", 1},
      {"aBc", "abC", 1},                 // the first letter that differs decides
      {"été"_w1252, "Été"_w1252, -1},
      {"œuvre"_w1252, "ŒUVRE"_w1252, -1},
      {"ÿ"_w1252, "Ÿ"_w1252, -1},
      {"B", "a", 1},                      // letters before case
      {"Abd", "abc", 1},
      {"e", "É"_w1252, -1},               // accents before case
      {"É"_w1252, "f", -1},
      {"co-op", "coop", 1},
      {"ab", "abc", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(platform::Collate(c.a, c.b), c.expected);
    EXPECT_EQ(platform::Collate(c.b, c.a), -c.expected);
  }
}

TEST(Collate, ZeroOnlyForIdenticalTexts) {
  std::vector<std::string> texts;
  for (int b = 1; b < 256; ++b) texts.emplace_back(1, static_cast<char>(b));
  for (const std::string& x : texts)
    for (const std::string& y : texts) {
      ASSERT_EQ(platform::Collate(x, y) == 0, x == y) << int(x[0] & 0xFF) << " " << int(y[0] & 0xFF);
      ASSERT_EQ(platform::Collate(x, y), -platform::Collate(y, x));
    }
}

}  // namespace
