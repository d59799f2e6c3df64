#pragma once
// Fixes the date and time settings of Intl (base/intl.h) to the French ones
// for the life of the object, whatever an earlier test of the process loaded:
// "12/05/2026", "08:00:00"; the previous values are put back afterwards.
#include <cstring>

#include "base/intl.h"

namespace testing_support {

class FrenchIntl {
 public:
  FrenchIntl()
      : sepDate_(Intl::cSepDate), sepTime_(Intl::cSepTime), zeroDay_(Intl::fZeroDay), zeroMon_(Intl::fZeroMon),
        time24_(Intl::fTime24), century_(Intl::fCentury), tlZero_(Intl::fTLZero) {
    std::memcpy(fmDate_, Intl::bFmDate, sizeof fmDate_);
    Intl::cSepDate = '/';
    Intl::cSepTime = ':';
    Intl::fZeroDay = Intl::fZeroMon = 1;
    Intl::bFmDate[0] = 0, Intl::bFmDate[1] = 1, Intl::bFmDate[2] = 2;
    Intl::fTime24 = 1;
    Intl::fCentury = 1;
    Intl::fTLZero = 1;
  }
  ~FrenchIntl() {
    Intl::cSepDate = sepDate_, Intl::cSepTime = sepTime_, Intl::fZeroDay = zeroDay_, Intl::fZeroMon = zeroMon_;
    Intl::fTime24 = time24_, Intl::fCentury = century_, Intl::fTLZero = tlZero_;
    std::memcpy(Intl::bFmDate, fmDate_, sizeof fmDate_);
  }
  FrenchIntl(const FrenchIntl&) = delete;
  FrenchIntl& operator=(const FrenchIntl&) = delete;

 private:
  char sepDate_, sepTime_;
  uint8_t zeroDay_, zeroMon_, time24_, century_, tlZero_;
  uint8_t fmDate_[3];
};

}  // namespace testing_support
