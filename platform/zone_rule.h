#pragma once
// A time zone as Windows describes it, written as a POSIX TZ rule so that the
// C library applies it: "<STD>-01<DST>-02,M3.5.0/02:00,M10.5.0/03:00" for
// bias -60, daylight bias -60, daylight from the last Sunday of March at 2:00
// to the last Sunday of October at 3:00. The names are generic (the record's
// names are free text, which a rule cannot carry).
#include <cstdint>
#include <string>

#include "base/export.h"

namespace platform TRM_EXPORT {

// A yearly change: month 1-12 (0: the zone has no daylight time), week of
// the month 1-5 (5: the last), day of week 0-6 (0: Sunday), local time of the
// change in the time then in force.
struct ZoneTransition {
  uint16_t month = 0;
  uint16_t week = 0;
  uint16_t dayOfWeek = 0;
  uint16_t hour = 0;
  uint16_t minute = 0;
};

// Universal = local + bias (+ standardBias or daylightBias), in minutes.
struct ZoneRule {
  int32_t bias = 0;
  int32_t standardBias = 0;
  int32_t daylightBias = 0;
  ZoneTransition toStandard;
  ZoneTransition toDaylight;
};

// The rule as TZ text; empty when a field is out of range (an offset beyond
// 24 hours, a month, week, day or time that does not exist).
std::string PosixTzRule(const ZoneRule& rule);

}  // namespace platform
