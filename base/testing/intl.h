#pragma once
// Fixture of the Intl tests: keeps every setting, Intl_maxMonth and
// TRM_WIN_INI and puts them back afterwards; fixes the clock (Tuesday 12 May
// 2026, 10:00 in Paris, summer time) and loads the French settings of a
// workstation without win.ini.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "base/intl.h"
#include "testing/fake_clock.h"
#include "testing/system_time_of.h"

constexpr TPackedDate D(uint32_t year, uint32_t month, uint32_t day) {
  return PackDate(year, month, day);
}

// The TDTime of a local wall-clock moment.
inline TDTime At(int year, int month, int day, int hour, int minute, int second = 0) {
  return Seconds(testing_support::St(year, month, day, hour, minute, second));
}

class IntlTest : public ::testing::Test {
 protected:
  IntlTest() {
    if (const char* winIni = std::getenv("TRM_WIN_INI")) winIni_ = winIni;
    unsetenv("TRM_WIN_INI");
    Intl::LoadSettings();
  }
  ~IntlTest() override {
    if (winIni_) setenv("TRM_WIN_INI", winIni_->c_str(), 1);
    else unsetenv("TRM_WIN_INI");
  }

  // The 12-hour clock with these markers.
  static void TwelveHours(const char* morning, const char* afternoon) {
    Intl::fTime24 = 0;
    std::strcpy(Intl::szS1159, morning);
    std::strcpy(Intl::szS2359, afternoon);
  }

  testing_support::FakeClock clock_;

 private:
  struct Saved {
    Saved() {
      std::memcpy(bFmDate, Intl::bFmDate, sizeof bFmDate);
      std::memcpy(currency, Intl::szSCurrency, sizeof currency);
      std::memcpy(morning, Intl::szS1159, sizeof morning);
      std::memcpy(afternoon, Intl::szS2359, sizeof afternoon);
    }
    ~Saved() {
      Intl::cDecimal = cDecimal;
      Intl::cThousand = cThousand;
      Intl::cSepDate = cSepDate;
      Intl::cSepTime = cSepTime;
      Intl::bCurrDigits = bCurrDigits;
      Intl::fZeroDay = fZeroDay;
      Intl::fZeroMon = fZeroMon;
      Intl::fLZero = fLZero;
      Intl::fTime24 = fTime24;
      Intl::bDefCentury = bDefCentury;
      Intl::fCentury = fCentury;
      Intl::fTLZero = fTLZero;
      Intl::moneyEps = moneyEps;
      Intl_maxMonth = maxMonth;
      std::memcpy(Intl::bFmDate, bFmDate, sizeof bFmDate);
      std::memcpy(Intl::szSCurrency, currency, sizeof currency);
      std::memcpy(Intl::szS1159, morning, sizeof morning);
      std::memcpy(Intl::szS2359, afternoon, sizeof afternoon);
    }
    char cDecimal = Intl::cDecimal, cThousand = Intl::cThousand, cSepDate = Intl::cSepDate,
         cSepTime = Intl::cSepTime;
    uint8_t bCurrDigits = Intl::bCurrDigits, fZeroDay = Intl::fZeroDay, fZeroMon = Intl::fZeroMon,
            fLZero = Intl::fLZero, fTime24 = Intl::fTime24, bDefCentury = Intl::bDefCentury,
            fCentury = Intl::fCentury, fTLZero = Intl::fTLZero;
    float moneyEps = Intl::moneyEps;
    int16_t maxMonth = Intl_maxMonth;
    uint8_t bFmDate[3];
    char currency[sizeof Intl::szSCurrency], morning[sizeof Intl::szS1159],
        afternoon[sizeof Intl::szS2359];
  };

  Saved saved_;
  std::optional<std::string> winIni_;
};
