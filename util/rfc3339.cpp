/*
 * Converts between RFC 3339 text and a count of seconds, using integer calendar arithmetic and no
 * system time zone data. Parsing reads the fields with a moving position, checks their ranges,
 * turns the local date into days and subtracts the offset. Formatting goes the other way: it adds
 * the offset, splits off the days and rebuilds the date.
 */
#include "util/rfc3339.h"

#include <cstdio>

#include "util/format.h"

namespace util {
namespace {

constexpr int64_t kSecondsPerDay = 86400;

// Rounds towards minus infinity, where C++ division rounds towards zero. Times before 1970 need
// this: second -1 belongs to day -1, not day 0.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, int m, int d) {
  // Years are counted from March, so the leap day falls at the end and month lengths follow one
  // formula. For 1970-01-01, y becomes 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 +
  // 135080 - 719468 gives day 0.
  y -= m <= 2;
  const int64_t era = FloorDiv(y, 400);
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int64_t* y, int* m, int* d) {
  z += 719468;
  const int64_t era = FloorDiv(z, 146097);
  const int64_t doe = z - era * 146097;
  // Takes out the leap days before dividing by 365, so that the last day of a leap year does not
  // spill into the next. For day 0, doe is 135080 and yoe becomes 134991 / 365 = 369.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *y = yoe + era * 400 + (*m <= 2);
}

bool IsLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int64_t y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // m must be 1 to 12, since it indexes the table; ParseRFC3339 tests the month first.
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// Reads exactly `n` decimal digits at `*pos`.
bool Digits(std::string_view s, size_t* pos, int n, int* out) {
  // On failure both *pos and *out are left unchanged. Signs and blanks are not accepted as digits.
  if (*pos + n > s.size()) return false;
  int v = 0;
  for (int i = 0; i < n; ++i) {
    const char c = s[*pos + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *pos += n;
  *out = v;
  return true;
}

bool Expect(std::string_view s, size_t* pos, char c) {
  if (*pos >= s.size() || s[*pos] != c) return false;
  ++*pos;
  return true;
}

}  // namespace

Time TimeFromUnix(int64_t unix_seconds, int32_t nanos, int32_t offset_seconds) {
  Time t;
  // Carries whole seconds out of nanos so that it ends in 0..999999999. With nanos -1, the seconds
  // drop by one and nanos becomes 999999999.
  t.unix_seconds = unix_seconds + FloorDiv(nanos, 1000000000);
  t.nanos = static_cast<int32_t>(nanos - FloorDiv(nanos, 1000000000) * 1000000000);
  t.offset_seconds = offset_seconds;
  return t;
}

bool IsZeroTime(const Time& t) { return t.unix_seconds == kYearOneUnixSeconds && t.nanos == 0; }

bool SameInstant(const Time& a, const Time& b) {
  return a.unix_seconds == b.unix_seconds && a.nanos == b.nanos;
}

std::string FormatMillis(const Time& t) {
  const int64_t local = t.unix_seconds + t.offset_seconds;
  const int64_t days = FloorDiv(local, kSecondsPerDay);
  // Lies in 0..86399 even for negative times, because days was rounded down.
  const int64_t secs = local - days * kSecondsPerDay;
  int64_t year = 0;
  int month = 0, day = 0;
  CivilFromDays(days, &year, &month, &day);
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04lld-%02d-%02dT%02d:%02d:%02d.%03d",
                        static_cast<long long>(year), month, day, static_cast<int>(secs / 3600),
                        static_cast<int>(secs / 60 % 60), static_cast<int>(secs % 60),
                        static_cast<int>(t.nanos / 1000000));
  std::string out(buf, n);
  if (t.offset_seconds == 0) {
    out += 'Z';
  } else {
    // The sign is printed separately, so the division works on a positive number: -5400 gives
    // "-01:30".
    const int32_t off = t.offset_seconds < 0 ? -t.offset_seconds : t.offset_seconds;
    n = std::snprintf(buf, sizeof buf, "%c%02d:%02d", t.offset_seconds < 0 ? '-' : '+', off / 3600,
                      off / 60 % 60);
    out.append(buf, n);
  }
  return out;
}

Result<Time> ParseRFC3339(std::string_view text) {
  auto fail = [&]() {
    return Error(Format("parsing time %q: not an RFC 3339 date and time", text), ErrorKind::kParse);
  };
  size_t pos = 0;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!Digits(text, &pos, 4, &year) || !Expect(text, &pos, '-') || !Digits(text, &pos, 2, &month) ||
      !Expect(text, &pos, '-') || !Digits(text, &pos, 2, &day) || !Expect(text, &pos, 'T') ||
      !Digits(text, &pos, 2, &hour) || !Expect(text, &pos, ':') ||
      !Digits(text, &pos, 2, &minute) || !Expect(text, &pos, ':') ||
      !Digits(text, &pos, 2, &second)) {
    return fail();
  }
  // The month test must come before DaysInMonth, which relies on it. A leap second written as 60
  // is rejected.
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour > 23 ||
      minute > 59 || second > 59) {
    return fail();
  }
  int32_t nanos = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    int digits = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      // Digits past the ninth are consumed but not added, which also keeps nanos from overflowing.
      if (digits < 9) nanos = nanos * 10 + (text[pos] - '0');
      ++digits;
      ++pos;
    }
    if (digits == 0) return fail();
    // Scales a short fraction to nanoseconds: ".5" reads as 5 and is multiplied by ten eight
    // times, giving 500000000.
    for (int i = digits; i < 9; ++i) nanos *= 10;
  }
  int32_t offset = 0;
  if (pos < text.size() && text[pos] == 'Z') {
    ++pos;
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    const bool negative = text[pos] == '-';
    ++pos;
    int oh = 0, om = 0;
    if (!Digits(text, &pos, 2, &oh) || !Expect(text, &pos, ':') || !Digits(text, &pos, 2, &om) ||
        oh > 23 || om > 59) {
      return fail();
    }
    offset = (oh * 3600 + om * 60) * (negative ? -1 : 1);
  } else {
    return fail();
  }
  // Text left after the offset makes the whole input invalid.
  if (pos != text.size()) return fail();
  const int64_t local =
      DaysFromCivil(year, month, day) * kSecondsPerDay + hour * 3600 + minute * 60 + second;
  // The fields are local time, so the offset is subtracted: 12:00 at +02:00 is 10:00 UTC.
  return TimeFromUnix(local - offset, nanos, offset);
}

}  // namespace util
