#include "base/text_lines.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/text_literal.h"
#include "testing/temp_folder.h"

namespace {

using namespace platform::literals;
using Lines = std::vector<std::string>;
using WideLines = std::vector<std::u16string>;

// The lines NextLine finds in a block (bounded, in case it never stops).
template <class Char, class Step>
std::vector<std::basic_string<Char>> Walk(std::basic_string_view<Char> block, Step step) {
  std::vector<std::basic_string<Char>> lines;
  const Char* cursor = block.data();
  const Char* start = nullptr;
  const Char* end = nullptr;
  for (size_t i = 0; i <= block.size() + 1 && step(cursor, block.data() + block.size(), start, end); ++i)
    lines.emplace_back(start, end);
  return lines;
}

Lines Narrow(std::string_view block) { return Walk(block, NextLine); }
WideLines Wide(std::u16string_view block) { return Walk(block, NextLineW); }

TEST(NextLine, SplitsAtLineFeedsAndDropsTheCarriageReturn) {
  EXPECT_EQ(Narrow("a\r\n\r\nb\r\n"), (Lines{"a", "", "b", ""}));
  EXPECT_EQ(Narrow("one\ntwo\r\nthree"), (Lines{"one", "two", "three"}));
  EXPECT_EQ(Narrow("a\rb\r\r\n"), (Lines{"a\rb\r", ""}));  // only the CR before the LF goes
  EXPECT_EQ(Narrow("\r"), (Lines{""}));
  EXPECT_EQ(Narrow(""), (Lines{""}));

  const char* cursor = nullptr;
  const char* start = nullptr;
  const char* end = nullptr;
  EXPECT_FALSE(NextLine(cursor, cursor, start, end));
}

TEST(NextLine, WideFormDropsAByteOrderMarkAtEachLineStart) {
  EXPECT_EQ(Wide(u"\xFEFFun\r\n\xFEFF" u"deux\n"), (WideLines{u"un", u"deux", u""}));
  EXPECT_EQ(Wide(u"été\r\nhiver"), (WideLines{u"été", u"hiver"}));
  EXPECT_EQ(Wide(u"\xFEFF"), (WideLines{u"\xFEFF"}));  // a mark needs a character after it
  EXPECT_EQ(Wide(u"\xFEFF\n"), (WideLines{u"", u""}));
  // A narrow block keeps those bytes: they are text of its code page.
  EXPECT_EQ(Narrow("ÿþa"_w1252), (Lines{"ÿþa"_w1252}));
}

TEST(FindChar, FirstOccurrenceInTheRangeOrNull) {
  const std::string_view text = "a;b;c";
  EXPECT_EQ(FindChar(text.data(), text.data() + text.size(), ';'), text.data() + 1);
  EXPECT_EQ(FindChar(text.data() + 2, text.data() + text.size(), ';'), text.data() + 3);
  EXPECT_EQ(FindChar(text.data(), text.data() + 1, ';'), nullptr);
  EXPECT_EQ(FindChar(text.data(), text.data(), 'a'), nullptr);
  const std::u16string_view wide = u"été";
  EXPECT_EQ(FindCharW(wide.data(), wide.data() + wide.size(), u'é'), wide.data());
  EXPECT_EQ(FindCharW(wide.data() + 1, wide.data() + wide.size(), u'é'), wide.data() + 2);
  EXPECT_EQ(FindCharW(wide.data(), wide.data() + wide.size(), u'x'), nullptr);
}

// A fresh folder for each test.
class ReadTextLinesTest : public testing::Test {
 protected:

  std::string Write(std::string_view name, std::string_view bytes) {
    return folder_.Write(name, bytes);
  }
  // UTF-16 little-endian bytes of `text`.
  std::string WriteWide(const std::string& name, std::u16string_view text) {
    std::string bytes;
    for (char16_t unit : text) {
      bytes += static_cast<char>(unit & 0xFF);
      bytes += static_cast<char>(unit >> 8);
    }
    return Write(name, bytes);
  }
  static std::u16string Widen(const std::string& ascii) {
    return std::u16string(ascii.begin(), ascii.end());
  }

  testing_support::TempFolder folder_{"text_lines"};
  const std::string dir_ = folder_.Path();
};

TEST_F(ReadTextLinesTest, NarrowContentWithAndWithoutEmptyLines) {
  const std::string path = Write("crlf.txt", "a\r\n\r\nb\r\n");
  Lines lines = {"stale"};
  EXPECT_TRUE(ReadTextLines(path, lines, false));
  EXPECT_EQ(lines, (Lines{"a", "", "b", ""}));
  EXPECT_TRUE(ReadTextLines(path, lines, true));
  EXPECT_EQ(lines, (Lines{"a", "b"}));

  EXPECT_TRUE(ReadTextLines(Widen(Write("mixed.txt", "un\ndeux\r\ntrois")), lines, false));
  EXPECT_EQ(lines, (Lines{"un", "deux", "trois"}));

  // The bytes stay as they are: Windows-1252 text in, Windows-1252 text out.
  EXPECT_TRUE(ReadTextLines(Write("fr.txt", "Noël\nété"_w1252), lines, false));
  EXPECT_EQ(lines, (Lines{"Noël"_w1252, "été"_w1252}));
}

TEST_F(ReadTextLinesTest, WideContentWithAByteOrderMark) {
  const std::string path = WriteWide("utf16.txt", u"\xFEFFun\r\nété\r\n");
  WideLines lines = {u"stale"};
  EXPECT_TRUE(ReadTextLinesW(path, lines, false));
  EXPECT_EQ(lines, (WideLines{u"un", u"été", u""}));
  EXPECT_TRUE(ReadTextLinesW(Widen(path), lines, true));
  EXPECT_EQ(lines, (WideLines{u"un", u"été"}));

  // An odd final byte is not a character.
  const std::string odd = Write("odd.txt", std::string("a\0\n\0b", 5));
  EXPECT_TRUE(ReadTextLinesW(odd, lines, false));
  EXPECT_EQ(lines, (WideLines{u"a", u""}));
}

TEST_F(ReadTextLinesTest, MissingAndEmptyFilesGiveFalseAndNoLines) {
  const std::string empty = Write("empty.txt", "");
  Lines lines = {"stale"};
  EXPECT_FALSE(ReadTextLines(empty, lines, false));
  EXPECT_TRUE(lines.empty());
  lines = {"stale"};
  EXPECT_FALSE(ReadTextLines(dir_ + "\\missing.txt", lines, false));
  EXPECT_TRUE(lines.empty());

  WideLines wide = {u"stale"};
  EXPECT_FALSE(ReadTextLinesW(Widen(empty), wide, true));
  EXPECT_TRUE(wide.empty());
  wide = {u"stale"};
  EXPECT_FALSE(ReadTextLinesW(dir_ + "\\missing.txt", wide, true));
  EXPECT_TRUE(wide.empty());
}

// Whether `lines` are the first lines of `whole`, the last one possibly cut.
bool IsPrefixOf(const Lines& lines, const Lines& whole) {
  if (lines.size() > whole.size()) return false;
  for (size_t i = 0; i + 1 < lines.size(); ++i)
    if (lines[i] != whole[i]) return false;
  return lines.empty() || whole[lines.size() - 1].starts_with(lines.back());
}

TEST_F(ReadTextLinesTest, AFileRewrittenMeanwhileGivesFalseOrItsFirstLinesNeverASignal) {
  Lines whole;
  std::string content;
  for (int i = 0; i < 4000; ++i) {
    char line[32];
    std::snprintf(line, sizeof line, "ligne %06d", i);
    whole.push_back(line);
    content += line + std::string("\r\n");
  }
  whole.push_back("");
  const std::string path = Write("rewritten.txt", content);
  const std::string native = dir_ + "/rewritten.txt";

  // The reader runs in a child, so that a fault (SIGBUS from a truncated
  // mapping) fails the test instead of ending the program.
  const pid_t reader = fork();
  ASSERT_GE(reader, 0);
  if (reader == 0) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(700);
    for (int round = 0; round < 2000 && std::chrono::steady_clock::now() < until; ++round) {
      Lines lines;
      if (ReadTextLines(path, lines, false) && !IsPrefixOf(lines, whole)) _exit(1);
    }
    _exit(0);
  }
  // Meanwhile this process truncates and rewrites the file, over and over.
  const int fd = open(native.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  int status = 0;
  while (waitpid(reader, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < deadline) {
    ASSERT_EQ(ftruncate(fd, 0), 0);
    ASSERT_EQ(pwrite(fd, content.data(), content.size(), 0), static_cast<ssize_t>(content.size()));
  }
  close(fd);
  if (std::chrono::steady_clock::now() >= deadline) {
    kill(reader, SIGKILL);
    waitpid(reader, &status, 0);
  }
  EXPECT_TRUE(WIFEXITED(status)) << "reader ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
