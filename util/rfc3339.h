// Points in time with their own UTC offset, and their RFC 3339 text forms.
//
//   util::Result<util::Time> t = util::ParseRFC3339("2024-05-01T12:00:00+02:00");
//   util::FormatMillis(*t);  // "2024-05-01T12:00:00.000+02:00"
#ifndef UTIL_RFC3339_H_
#define UTIL_RFC3339_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "util/error.h"

namespace util {

// Seconds from the Unix epoch to 0001-01-01T00:00:00Z.
inline constexpr int64_t kYearOneUnixSeconds = -62135596800;

// One instant plus the UTC offset it is shown in. The zero value is 0001-01-01T00:00:00Z.
// Two values are == only when both the instant and the offset match; SameInstant ignores offsets.
struct Time {
  int64_t unix_seconds = kYearOneUnixSeconds;  // whole seconds since 1970-01-01T00:00:00Z
  int32_t nanos = 0;                           // 0..999999999, added to unix_seconds
  int32_t offset_seconds = 0;                  // the zone's offset east of UTC

  bool operator==(const Time&) const = default;
};

// The instant `unix_seconds` + `nanos` shown at `offset_seconds`.
Time TimeFromUnix(int64_t unix_seconds, int32_t nanos = 0, int32_t offset_seconds = 0);

// True for the zero value's instant (year 1), whatever the offset.
bool IsZeroTime(const Time& t);
bool SameInstant(const Time& a, const Time& b);

// "2006-01-02T15:04:05.000Z07:00": the local date and time at the value's own offset, exactly
// three fractional digits (truncated, not rounded), and "Z" for a zero offset, else "+hh:mm" or
// "-hh:mm".
std::string FormatMillis(const Time& t);

// Parses an RFC 3339 date and time: "YYYY-MM-DDTHH:MM:SS", optional fractional seconds of any
// length (nine digits are significant, the rest truncated), and "Z" or a "+hh:mm"/"-hh:mm" offset.
// Fields are range-checked (day within its month, leap years included). On failure returns an
// error of kind kParse naming the text.
Result<Time> ParseRFC3339(std::string_view text);

}  // namespace util

#endif  // UTIL_RFC3339_H_
