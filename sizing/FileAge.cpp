/*
 * Turns the text of an age or a date into seconds since the epoch. ParseAgePoint tells the two
 * apart by the "-" after a four-character year: dates go to ParseDate, the rest is read as a count
 * and a unit taken back from `now`. A UTC date is worked out by arithmetic alone, a local one by
 * mktime and the time zone of the process. On failure `why` is set, and `point` must not be used.
 */
#include "FileAge.h"

#include <ctime>

namespace foldwise {

namespace {

// The digits of text[at, at + count) as a number; false when any is no digit.
bool Digits(std::string_view text, size_t at, size_t count, int& value) {
  if (at + count > text.size()) return false;
  value = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

bool LeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // `month` indexes the table and must be 1 to 12; ParseDate tests it before it calls this.
  return month == 2 && LeapYear(year) ? 29 : kDays[month - 1];
}

// Days from 1970-01-01 to the given day of the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t year, int month, int day) {
  // January and February count as months of the year before, so that a leap day is the last day of
  // its year and shifts no other month.
  year -= month <= 2;
  // Rounds down for negative years too, where plain division would round towards zero: year -1
  // lies in era -1, not 0.
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yearOfEra = year - era * 400;
  // March is month 0 here, and the fraction gives the days before each month: 0 for March, 31 for
  // April, 306 for January. For 1970-01-01 the year is 1969, era 4, year 369 of it and day 306,
  // which makes 584388 + 135080 - 719468 = 0.
  const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

const char kForms[] =
    "is no age: give a count and a unit (30d, 12h, 2w, 1y: hours, days, weeks, years of 365 days) "
    "or a date (2026-01-31 or 2026-01-31T12:00:00, local time, or UTC with a Z after it)";

bool ParseDate(std::string_view text, int64_t& point, std::string& why) {
  int year, month, day, hour = 0, minute = 0, second = 0;
  size_t at = 10;
  // The order matters: the length is tested before text[4] and text[7] are read.
  if (!Digits(text, 0, 4, year) || text.size() < 10 || text[4] != '-' || !Digits(text, 5, 2, month) ||
      text[7] != '-' || !Digits(text, 8, 2, day)) {
    why = kForms;
    return false;
  }
  if (at < text.size() && text[at] == 'T') {
    if (text.size() < 19 || !Digits(text, 11, 2, hour) || text[13] != ':' || !Digits(text, 14, 2, minute) ||
        text[16] != ':' || !Digits(text, 17, 2, second)) {
      why = kForms;
      return false;
    }
    at = 19;
  }
  const bool utc = at < text.size() && text[at] == 'Z';
  if (utc) ++at;
  // Anything left over, such as a blank or an offset like "+01:00", is refused.
  if (at != text.size()) {
    why = kForms;
    return false;
  }
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour > 23 || minute > 59 ||
      second > 59) {
    why = "is no time of the calendar";
    return false;
  }
  if (utc) {
    point = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
    return true;
  }
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;  // as the zone had it on that day
  tm.tm_wday = -1;   // set by a conversion that succeeds (its result may be -1)
  const time_t local = std::mktime(&tm);
  if (tm.tm_wday < 0) {
    why = "cannot be told in this time zone";
    return false;
  }
  point = static_cast<int64_t>(local);
  return true;
}

}  // namespace

bool ParseAgePoint(std::string_view text, int64_t now, int64_t& point, std::string& why) {
  if (text.empty()) {
    why = kForms;
    return false;
  }
  // The length is tested before text[4] is read. A shorter "2026-01" goes on to the switch and is
  // refused there, as "1" is no unit.
  if (text.size() >= 10 && text[4] == '-') return ParseDate(text, point, why);
  int64_t unit = 0;
  switch (text.back()) {
    case 'h': unit = 3600; break;
    case 'd': unit = 86400; break;
    case 'w': unit = 7 * 86400; break;
    case 'y': unit = 365 * 86400; break;
    default: why = kForms; return false;
  }
  const std::string_view count = text.substr(0, text.size() - 1);
  if (count.empty()) {
    why = kForms;
    return false;
  }
  int64_t n = 0;
  for (const char c : count) {
    if (c < '0' || c > '9') {
      why = kForms;
      return false;
    }
    // Overflow is caught at each digit, so a count of any length ends in an error, not in a wrong
    // number.
    if (__builtin_mul_overflow(n, 10, &n) || __builtin_add_overflow(n, c - '0', &n)) {
      why = "is too long ago";
      return false;
    }
  }
  int64_t span = 0;
  // "2w" with a `now` of 10000000 gives a span of 1209600 and the point 8790400. The point may be
  // negative, which is a time before 1970.
  if (__builtin_mul_overflow(n, unit, &span) || __builtin_sub_overflow(now, span, &point)) {
    why = "is too long ago";
    return false;
  }
  return true;
}

}  // namespace foldwise
