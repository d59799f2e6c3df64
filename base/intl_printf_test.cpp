#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "base/host_strings.h"
#include "base/intl.h"
#include "base/testing/intl.h"
#include "platform/text_literal.h"

namespace {

using namespace platform::literals;

// The data model's money printer, as the tests stand in for it: the flags
// and the amount in a text that shows both.
char* FakeMultiMoney(uint32_t flags, char* buffer, double amount) {
  std::snprintf(buffer, Intl::kMultiMoneySize, "[%X:%.3f]", flags, amount);
  return buffer + std::strlen(buffer);  // the end, as some flags ask: not used
}

// Fills the whole buffer without a terminator.
char* OverflowingMultiMoney(uint32_t, char* buffer, double) {
  std::memset(buffer, 'x', Intl::kMultiMoneySize);
  return buffer;
}

std::optional<std::string> HostStrings(uint32_t id) {
  if (id == 7) return std::string("Le %a, %m ") + "€"_w1252;
  if (id == 8) return std::string(600, 'y');
  return std::nullopt;
}

class IntlPrintf : public IntlTest {
 protected:
  IntlPrintf() { SetPrintMultiMoney(FakeMultiMoney); }
  ~IntlPrintf() override {
    SetPrintMultiMoney(nullptr);
    SetHostStringLoader(nullptr);
  }

  template <class... Args>
  std::string Format(uint32_t size, const char* format, Args... args) {
    char out[1024];
    std::memset(out, '#', sizeof out);
    const int32_t written = Intl::Printf(out, size, format, args...);
    EXPECT_EQ(static_cast<std::size_t>(written), std::strlen(out)) << format;
    EXPECT_LT(static_cast<uint32_t>(written), size) << format;
    EXPECT_EQ(out[size], '#') << format;  // nothing written past the size
    return out;
  }
  template <class... Args>
  std::string Format(const char* format, Args... args) {
    return Format(200, format, args...);
  }
};

TEST_F(IntlPrintf, Directives) {
  const TDTime t = [] {
    SYSTEMTIME st{};
    st.wYear = 2024;
    st.wMonth = 5;
    st.wDay = 12;
    st.wHour = 10;
    st.wMinute = 30;
    st.wSecond = 15;
    return Seconds(st);
  }();
  EXPECT_EQ(Format("100%%"), "100%");
  EXPECT_EQ(Format("le %a", PackDate(2024, 5, 12)), "le 12/05/2024");
  EXPECT_EQ(Format("[%c%c]", 'o', 0), "[o]");
  EXPECT_EQ(Format("%d|%i", -1234567, int32_t{42}), "-1234567|42");
  EXPECT_EQ(Format("%ld|%li", int32_t{-1234567}, INT32_MIN), "-1234567|-2147483648");
  EXPECT_EQ(Format("%f2|%f0|%f5", 3.14159, 2.5, -0.5), "3,14|3|-0,50000");
  EXPECT_EQ(Format("%k", 12.5, uint32_t{0x0102}), "[102:12.500]");
  EXPECT_EQ(Format("%m", 1234.5), "1234,50");
  EXPECT_EQ(Format("%s/%s", "Texte", static_cast<const char*>(nullptr)), "Texte/");
  EXPECT_EQ(Format("%t", t), "12/05/2024 10:30");
  EXPECT_EQ(Format("%lt", t), "12/05/2024 10:30:15");
  EXPECT_EQ(Format("%t", TDTime{0}), "");
}

TEST_F(IntlPrintf, WhatIsNoDirectiveIsCopied) {
  EXPECT_EQ(Format("%q"), "%q");
  EXPECT_EQ(Format("%lx"), "%lx");
  EXPECT_EQ(Format("%l"), "%l");
  EXPECT_EQ(Format("%fx"), "%fx");
  EXPECT_EQ(Format("50%"), "50%");
  EXPECT_EQ(Format("%5d", 3), "%5d");  // no widths: the next directive takes the argument
  EXPECT_EQ(Format("%x%d", 3), "%x3");
  EXPECT_EQ(Format("été"_w1252), "été"_w1252);
}

TEST_F(IntlPrintf, CutsToTheBuffer) {
  EXPECT_EQ(Format(8, "%d%%", 1234567), "1234567");
  EXPECT_EQ(Format(8, "%d", 123456789), "1234567");
  EXPECT_EQ(Format(5, "ab%sgh", "cdef"), "abcd");
  EXPECT_EQ(Format(1, "abc"), "");
  EXPECT_EQ(Format(12, "%t", TDTime{86'400 * 400}), "04/02/1981 ");

  char out[4] = "###";
  EXPECT_EQ(Intl::Printf(out, 0, "abc"), 0);
  EXPECT_STREQ(out, "###");  // no room for even the terminator
}

TEST_F(IntlPrintf, MoneyOfTheDataModel) {
  SetPrintMultiMoney(OverflowingMultiMoney);
  EXPECT_EQ(Format("%k|", 1.0, uint32_t{1}), std::string(63, 'x') + "|");
  SetPrintMultiMoney(nullptr);
  EXPECT_EQ(Format("<%k>", 1.0, uint32_t{1}), "<>");
}

TEST_F(IntlPrintf, FormatsFromTheHostProgram) {
  SetHostStringLoader(HostStrings);
  const auto id = [](uintptr_t value) { return reinterpret_cast<const char*>(value); };
  EXPECT_EQ(Format(id(7), PackDate(2024, 5, 12), 3.5), "Le 12/05/2024, 3,50 €"_w1252);
  EXPECT_EQ(Format(id(8)), std::string(199, 'y'));
  EXPECT_EQ(Format(1000, id(8)), std::string(511, 'y'));  // formats hold 511 characters
  EXPECT_EQ(Format(id(9)), "");
  SetHostStringLoader(nullptr);
  EXPECT_EQ(Format(id(7)), "");  // the test program has no strings of its own
}

}  // namespace
