#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "base/intl.h"
#include "base/testing/intl.h"
#include "platform/text_literal.h"
#include "testing/temp_folder.h"

namespace {

using namespace platform::literals;

class IntlSettings : public IntlTest {
 protected:
  // Loads the settings from a win.ini holding `intl` as its [intl] section.
  void Load(const std::string& intl) {
    folder_.Write("win.ini", "[windows]\r\nload=\r\n[intl]\r\n" + intl);
    setenv("TRM_WIN_INI", folder_.Native("win.ini").c_str(), 1);
    Intl::LoadSettings();
  }
  testing_support::TempFolder folder_;
};

// The fixture has loaded the settings without TRM_WIN_INI.
TEST_F(IntlSettings, FrenchDefaultsWithoutWinIni) {
  EXPECT_EQ(Intl::cDecimal, ',');
  EXPECT_EQ(Intl::cThousand, ' ');
  EXPECT_EQ(Intl::cSepDate, '/');
  EXPECT_EQ(Intl::cSepTime, ':');
  EXPECT_EQ(Intl::bCurrDigits, 2);
  EXPECT_EQ(Intl::fZeroDay, 1);
  EXPECT_EQ(Intl::fZeroMon, 1);
  EXPECT_EQ(Intl::fLZero, 1);
  EXPECT_EQ(Intl::bFmDate[0], 0);
  EXPECT_EQ(Intl::bFmDate[1], 1);
  EXPECT_EQ(Intl::bFmDate[2], 2);
  EXPECT_EQ(Intl::fTime24, 1);
  EXPECT_EQ(Intl::bDefCentury, 20);
  EXPECT_EQ(Intl::fCentury, 1);
  EXPECT_EQ(Intl::fTLZero, 1);
  EXPECT_STREQ(Intl::szSCurrency, "€"_w1252);
  EXPECT_STREQ(Intl::szS1159, "");
  EXPECT_STREQ(Intl::szS2359, "");
  EXPECT_EQ(Intl::moneyEps, 0.005f);
  EXPECT_EQ(Intl_MoneyEps, 0.005f);
  EXPECT_EQ(Intl_MaxMoneyEps, 0.01f);
}

// The French settings answer whenever no win.ini can be read, and replace
// what a host program changed; a win.ini is the whole profile, its missing
// keys keeping the current values.
TEST_F(IntlSettings, FrenchDefaultsUnlessAWinIniCanBeRead) {
  for (const char* winIni : {"", "absent.ini"}) {
    SCOPED_TRACE(winIni);
    setenv("TRM_WIN_INI", *winIni ? folder_.Native(winIni).c_str() : "", 1);
    Intl::cDecimal = Intl::cThousand = Intl::cSepDate = '#';
    Intl::bCurrDigits = 5;
    Intl::szSCurrency[0] = '\0';
    Intl::bFmDate[0] = 2;
    Intl::LoadSettings();
    EXPECT_EQ(Intl::cDecimal, ',');
    EXPECT_EQ(Intl::cThousand, ' ');
    EXPECT_EQ(Intl::cSepDate, '/');
    EXPECT_EQ(Intl::bCurrDigits, 2);
    EXPECT_STREQ(Intl::szSCurrency, "€"_w1252);
    EXPECT_EQ(Intl::bFmDate[0], 0);
  }
  Intl::cDecimal = Intl::cThousand = '#';
  Load("iCurrDigits=3\r\n");
  EXPECT_EQ(Intl::bCurrDigits, 3);
  EXPECT_EQ(Intl::cDecimal, '#');
  EXPECT_EQ(Intl::cThousand, '#');
  EXPECT_STREQ(Intl::szSCurrency, "");
}

TEST_F(IntlSettings, ShortDatePatterns) {
  struct Case {
    const char* pattern;
    uint8_t order[3];
    char separator;
    uint8_t century, zeroMonth, zeroDay;
  } cases[] = {
      {"yyyy-MM-dd", {2, 1, 0}, '-', 1, 1, 1},
      {"d.M.yy", {0, 1, 2}, '.', 0, 0, 0},
      {"MM/dd/yyyy", {1, 0, 2}, '/', 1, 1, 1},
      {"YY MM DD", {2, 1, 0}, ' ', 0, 1, 1},
      {"dd-MM/yyyy", {0, 1, 2}, '-', 1, 1, 1},  // the first separator counts
      {"ddMMyyyy", {0, 1, 2}, 0, 1, 1, 1},
      {"yyy-M-dd", {2, 1, 0}, '-', 1, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    Load(std::string("sShortDate=") + c.pattern + "\r\n");
    EXPECT_EQ(Intl::bFmDate[0], c.order[0]);
    EXPECT_EQ(Intl::bFmDate[1], c.order[1]);
    EXPECT_EQ(Intl::bFmDate[2], c.order[2]);
    EXPECT_EQ(Intl::cSepDate, c.separator);
    EXPECT_EQ(Intl::fCentury, c.century);
    EXPECT_EQ(Intl::fZeroMon, c.zeroMonth);
    EXPECT_EQ(Intl::fZeroDay, c.zeroDay);
  }
}

TEST_F(IntlSettings, AnIncompletePatternKeepsTheDateSettings) {
  Load("sShortDate=yyyy-MM-dd\r\n");
  for (const char* pattern : {"MM/yyyy", "dd.MM", "", "x"}) {
    Load(std::string("sShortDate=") + pattern + "\r\n");
    EXPECT_EQ(Intl::bFmDate[0], 2) << pattern;
    EXPECT_EQ(Intl::cSepDate, '-') << pattern;
    EXPECT_EQ(Intl::fCentury, 1) << pattern;
  }
}

TEST_F(IntlSettings, Separators) {
  struct Case {
    const char* value;
    char separator;
  } cases[] = {
      {"sThousand=.", '.'},     {"sThousand=\"\"", 0},    {"sThousand=\" \"", ' '},
      {"sThousand=\"'\"", '\''}, {"sThousand=\"", 0},      {"sThousand=,x", ','},
      {"sThousand=", ','},  // empty keeps the current value
  };
  for (const Case& c : cases) {
    Load(std::string(c.value) + "\r\n");
    EXPECT_EQ(Intl::cThousand, c.separator) << c.value;
  }
  Load("sTime=\"\"\r\nsDecimal=.,\r\n");
  EXPECT_EQ(Intl::cSepTime, 0);
  EXPECT_EQ(Intl::cDecimal, '.');
  Load("sTime=h\r\n");
  EXPECT_EQ(Intl::cSepTime, 'h');
  EXPECT_EQ(Intl::cDecimal, '.');  // missing: kept
}

TEST_F(IntlSettings, NumbersFlagsAndTexts) {
  Load("iCurrDigits=3\r\niLZero=0\r\niTime=0\r\niTLZero=0\r\ns1159=du matin\r\n"
       "s2359=de l'après-midi\r\nsCurrency=EURO€\r\n"_w1252);
  EXPECT_EQ(Intl::bCurrDigits, 3);
  EXPECT_EQ(Intl::moneyEps, 0.0005f);
  EXPECT_EQ(Intl::fLZero, 0);
  EXPECT_EQ(Intl::fTime24, 0);
  EXPECT_EQ(Intl::fTLZero, 0);
  EXPECT_STREQ(Intl::szS1159, "du matin");
  EXPECT_STREQ(Intl::szS2359, "de l'apr");  // at most 8 characters
  EXPECT_STREQ(Intl::szSCurrency, "EURO€"_w1252);

  Load("iLZero=5\r\niTime=-1\r\nsCurrency=dollars\r\n");  // missing numbers keep their values
  EXPECT_EQ(Intl::bCurrDigits, 3);
  EXPECT_EQ(Intl::fLZero, 1);
  EXPECT_EQ(Intl::fTime24, 1);
  EXPECT_EQ(Intl::fTLZero, 0);
  EXPECT_STREQ(Intl::szSCurrency, "dolla");
  EXPECT_STREQ(Intl::szS1159, "");  // a missing text is empty
}

TEST_F(IntlSettings, CenturyFollowsTheClock) {
  clock_.ParisWinter().SetLocal(1999, 12, 31, 23, 59, 59);
  Intl::LoadSettings();
  EXPECT_EQ(Intl::bDefCentury, 19);
  clock_.SetLocal(2100, 1, 1, 0, 0, 0);
  Intl::LoadSettings();
  EXPECT_EQ(Intl::bDefCentury, 21);
}

}  // namespace
