#include "base/pcre_class.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/text_literal.h"

namespace {

using namespace platform::literals;

int Match(const char* pattern, const std::string& subject, int options = 0) {
  TClass_PCRE re;
  int ov[30];
  return re.run(pattern, options, subject.data(), static_cast<int>(subject.size()), 0, ov, 30);
}

TEST(TClassPcre, RunAndExec) {
  TClass_PCRE re;
  int ov[30];
  EXPECT_EQ(re.exec("abc", 3, 0, ov, 30), -1);  // no pattern yet
  EXPECT_EQ(re.run("b(c+)", 0, "abccd", 5, 0, ov, 30), 2);
  EXPECT_EQ(ov[0], 1);
  EXPECT_EQ(ov[1], 4);
  EXPECT_EQ(ov[2], 2);
  EXPECT_EQ(ov[3], 4);
  EXPECT_EQ(re.exec("xbcbc", 5, 2, ov, 30), 2);  // from the start offset
  EXPECT_EQ(ov[0], 3);
  EXPECT_EQ(re.exec("xyz", 3, 0, ov, 30), PCRE_ERROR_NOMATCH);
  EXPECT_EQ(re.exec("abc", 3, 0, ov, 3), 0);  // room for the whole match only
  EXPECT_EQ(re.run("(", 0, "(", 1, 0, ov, 30), -1);
  EXPECT_EQ(re.compiled, nullptr);
  EXPECT_EQ(re.exec("abc", 3, 0, ov, 30), -1);
  EXPECT_EQ(wp_pcre_compile(nullptr, 0), nullptr);
}

TEST(TClassPcre, WindowsTablesKnowAccentedLetters) {
  struct Case {
    const char* pattern;
    std::string subject;
    int options;
    bool matches;
  } cases[] = {
      {"^\\w+$", "Été"_w1252, 0, true},
      {"^\\w+$", "Œuvre"_w1252, 0, true},
      {"^[[:alpha:]]+$", "çaÿßµª"_w1252, 0, true},
      {"^été$"_w1252, "ÉTÉ"_w1252, PCRE_CASELESS, true},
      {"^été$"_w1252, "ÉTÉ"_w1252, 0, false},
      {"^œuf$"_w1252, "ŒUF"_w1252, PCRE_CASELESS, true},
      {"^ÿ$"_w1252, "Ÿ"_w1252, PCRE_CASELESS, true},
      {"aÿ"_w1252, "xAŸ"_w1252, PCRE_CASELESS, true},  // 0xFF has a capital here
      {"ÿa"_w1252, "xŸA"_w1252, PCRE_CASELESS, true},
      {"[ÿ]"_w1252, "xŸ"_w1252, PCRE_CASELESS, true},
      {"^[[:upper:]]+$", "ÀÉŠŽŸÞ"_w1252, 0, true},
      {"^[[:lower:]]+$", "àéšžÿþßµ"_w1252, 0, true},
      {"[[:upper:]]", "ßµª"_w1252, 0, false},
      {"\\d", "²¼"_w1252, 0, false},
      {"^\\s$", "\u00A0"_w1252, 0, true},
      {"^[[:punct:]]+$", "«»€¿×÷"_w1252, 0, true},
      {"\\w", "×÷«"_w1252, 0, false},
      {"^\\bcafé\\b"_w1252, "café noir"_w1252, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " on " + c.subject);
    EXPECT_EQ(Match(c.pattern, c.subject, c.options) > 0, c.matches);
  }
}

// Whether `code` matches the one byte `b`.
bool MatchesByte(const pcre2_code* code, int b) {
  const auto subject = static_cast<PCRE2_UCHAR>(b);
  pcre2_match_data* data = pcre2_match_data_create_from_pattern(code, nullptr);
  const int result = pcre2_match(code, &subject, 1, 0, 0, data, nullptr);
  pcre2_match_data_free(data);
  return result > 0;
}

pcre2_code* CompileWithDefaultTables(const char* pattern, uint32_t options) {
  int error;
  PCRE2_SIZE offset;
  return pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED, options,
                       &error, &offset, nullptr);
}

// On ASCII our tables match as PCRE2's own C tables do.
TEST(TClassPcre, AsciiAsPcreDefaultTables) {
  const char* const patterns[] = {"\\w", "\\d", "\\s", "\\W", "[[:alpha:]]", "[[:upper:]]",
                                  "[[:lower:]]", "[[:punct:]]", "[[:cntrl:]]", "[[:graph:]]",
                                  "[[:print:]]", "[[:xdigit:]]", "[[:space:]]", "[[:alnum:]]",
                                  "\\bx", "(?i)[a-z]", "[^[:^alpha:]]"};
  for (const char* pattern : patterns) {
    pcre2_code* standard = CompileWithDefaultTables(pattern, 0);
    pcre2_code* ours = wp_pcre_compile(pattern, 0);
    ASSERT_NE(standard, nullptr);
    ASSERT_NE(ours, nullptr);
    for (int b = 1; b < 128; ++b)
      EXPECT_EQ(MatchesByte(ours, b), MatchesByte(standard, b)) << pattern << " on byte " << b;
    pcre2_code_free(standard);
    pcre2_code_free(ours);
  }
  for (int b = 1; b < 128; ++b) {  // the other case of each letter
    char pattern[16];
    std::snprintf(pattern, sizeof pattern, "\\x{%02x}", b);
    pcre2_code* standard = CompileWithDefaultTables(pattern, PCRE2_CASELESS);
    pcre2_code* ours = wp_pcre_compile(pattern, PCRE_CASELESS);
    ASSERT_NE(standard, nullptr);
    ASSERT_NE(ours, nullptr);
    for (int other = 1; other < 128; ++other)
      EXPECT_EQ(MatchesByte(ours, other), MatchesByte(standard, other)) << b << " against " << other;
    pcre2_code_free(standard);
    pcre2_code_free(ours);
  }
}

// PCRE's compile option bits take effect through their PCRE2 counterparts.
TEST(TClassPcre, TranslatesCompileOptions) {
  struct Case {
    const char* pattern;
    int options;
    std::string subject;
    int expected;  // -1: no match, otherwise the end of the whole match
  } cases[] = {
      {"^b", 0, "a\nb", -1},
      {"^b", PCRE_MULTILINE, "a\nb", 3},
      {"a.b", 0, "a\nb", -1},
      {"a.b", PCRE_DOTALL, "a\nb", 3},
      {"a b # comment", PCRE_EXTENDED, "ab", 2},
      {"b", PCRE_ANCHORED, "ab", -1},
      {"a$", 0, "a\n", 1},
      {"a$", PCRE_DOLLAR_ENDONLY, "a\n", -1},
      {"a+", PCRE_UNGREEDY, "aaa", 1},
      {"^.$", 0, "\xC3\xA9", -1},
      {"^.$", PCRE_UTF8, "\xC3\xA9", 2},
      {"a$", PCRE_NEWLINE_CRLF, "a\r\n", 1},
      {"a$", PCRE_NEWLINE_CR, "a\r", 1},
      {"a$", PCRE_NEWLINE_CR, "a\n", -1},
      {"a\\Rb", PCRE_BSR_ANYCRLF, "a\x85" "b", -1},
      {"a\\Rb", 0, "a\x85" "b", 3},
      {"[]a", PCRE_JAVASCRIPT_COMPAT, "a", -1},  // an empty class never matches
      {"a\\j", 0, "aj", 2},                   // an unknown escape is the letter...
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " with options " + std::to_string(c.options));
    TClass_PCRE re;
    int ov[30];
    const int found =
        re.run(c.pattern, c.options, c.subject.data(), static_cast<int>(c.subject.size()), 0, ov, 30);
    ASSERT_NE(re.compiled, nullptr);
    EXPECT_EQ(found > 0 ? ov[1] : -1, c.expected);
  }
  // ...but refused with PCRE_EXTRA; bits PCRE does not compile with, and
  // contradicting newline or \R conventions, compile nothing.
  for (int options : {PCRE_EXTRA, 0x80, 0x8000, static_cast<int>(0x80000000), 0x00600000,
                      PCRE_BSR_ANYCRLF | PCRE_BSR_UNICODE}) {
    SCOPED_TRACE(options);
    EXPECT_EQ(wp_pcre_compile("a\\j", options), nullptr);
  }
  pcre2_code* named = wp_pcre_compile("(?<n>a)|(?<n>b)", PCRE_DUPNAMES);
  EXPECT_NE(named, nullptr);
  pcre2_code_free(named);
  EXPECT_EQ(wp_pcre_compile("(?<n>a)|(?<n>b)", 0), nullptr);
}

// The offset vector as PCRE fills it: pairs in its first two thirds, unset
// groups as -1, the whole match in any vector of two.
TEST(TClassPcre, OffsetVectorAsPcre) {
  struct Case {
    const char* pattern;
    const char* subject;
    int ovecSize;
    int expected;
    std::vector<int> offsets;
  } cases[] = {
      {"b(c+)", "abccd", 0, 0, {}},
      {"b(c+)", "abccd", 1, 0, {}},
      {"x", "axb", 2, 1, {1, 2}},
      {"b(c+)", "abccd", 2, 0, {1, 4}},
      {"b(c+)", "abccd", 5, 0, {1, 4}},
      {"b(c+)", "abccd", 6, 2, {1, 4, 2, 4}},
      {"(a)(x)?(y)?", "ab", 30, 2, {0, 1, 0, 1, -1, -1, -1, -1}},
      {"(a)|(b)", "b", 9, 3, {0, 1, -1, -1, 0, 1}},
      {"(a)(x)?", "b", 30, PCRE_ERROR_NOMATCH, {-1, -1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " on " + c.subject + ", room " + std::to_string(c.ovecSize));
    std::vector<int> ov(30, 77);
    TClass_PCRE re;
    EXPECT_EQ(re.run(c.pattern, 0, c.subject, static_cast<int>(std::strlen(c.subject)), 0, ov.data(),
                     c.ovecSize),
              c.expected);
    EXPECT_EQ(std::vector<int>(ov.begin(), ov.begin() + c.offsets.size()), c.offsets);
    EXPECT_EQ(ov[c.offsets.size()], 77);
  }
}

// Bad arguments and subjects give PCRE's codes and touch no memory.
TEST(TClassPcre, ErrorsAsPcre) {
  TClass_PCRE re;
  int ov[30];
  ASSERT_EQ(re.run("a", 0, "abc", 3, 0, ov, 30), 1);
  EXPECT_EQ(re.exec(nullptr, 0, 0, ov, 30), PCRE_ERROR_NULL);
  EXPECT_EQ(re.exec("abc", 3, 0, nullptr, 3), PCRE_ERROR_NULL);
  EXPECT_EQ(re.exec("abc", 3, 0, nullptr, 0), 0);
  EXPECT_EQ(re.exec("abc", 3, 0, ov, -3), PCRE_ERROR_BADCOUNT);
  EXPECT_EQ(re.exec("abc", -1, 0, ov, 30), PCRE_ERROR_BADLENGTH);
  EXPECT_EQ(re.exec("abc", 3, -1, ov, 30), PCRE_ERROR_BADOFFSET);
  EXPECT_EQ(re.exec("abc", 3, 4, ov, 30), PCRE_ERROR_BADOFFSET);
  EXPECT_EQ(re.exec("abc", 3, 3, ov, 30), PCRE_ERROR_NOMATCH);

  EXPECT_EQ(re.run("x", PCRE_UTF8, "ab\xFFx", 4, 0, ov, 30), PCRE_ERROR_BADUTF8);
  EXPECT_EQ(ov[0], 2);   // where
  EXPECT_EQ(ov[1], 21);  // PCRE's reason: a byte 0xFE or 0xFF
  EXPECT_EQ(re.run("x", PCRE_UTF8, "\xC3\xA9x", 3, 1, ov, 30), PCRE_ERROR_BADUTF8_OFFSET);

  const std::string runaway = std::string(30, 'a') + "b";
  EXPECT_EQ(re.run("(a+)+$", 0, runaway.data(), static_cast<int>(runaway.size()), 0, ov, 30),
            PCRE_ERROR_MATCHLIMIT);
}

}  // namespace
