/*
 * Checks that RFC 3339 texts parse into UTC seconds, nanoseconds and a zone offset, and that
 * FormatMillis prints them back with three decimals in the same offset. Malformed or impossible
 * texts must give a parse error.
 */
#include "util/rfc3339.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace util {
namespace {

TEST(RFC3339, ParseThenFormatMillis) {
  struct Case {
    std::string text;
    int64_t unix_seconds;
    int32_t nanos;
    int32_t offset;
    std::string formatted;
  };
  // 14:30:00.5 at +02:30 is 12:00:00.5 UTC, with offset 2 * 3600 + 30 * 60 = 9000. Nanos count
  // forward even before 1970: -0.75 s is stored as second -1 plus 250000000. Digits past the ninth
  // are dropped, and milliseconds are cut, not rounded, so .999999999 prints as .999.
  const std::vector<Case> cases = {
      {"1970-01-01T00:00:00Z", 0, 0, 0, "1970-01-01T00:00:00.000Z"},
      {"0001-01-01T00:00:00Z", kYearOneUnixSeconds, 0, 0, "0001-01-01T00:00:00.000Z"},
      {"2024-02-29T23:59:59.999999999Z", 1709251199, 999999999, 0, "2024-02-29T23:59:59.999Z"},
      {"2024-05-01T14:30:00.5+02:30", 1714564800, 500000000, 9000, "2024-05-01T14:30:00.500+02:30"},
      {"2024-05-01T07:00:00.123456-05:00", 1714564800, 123456000, -18000,
       "2024-05-01T07:00:00.123-05:00"},
      {"1969-12-31T23:59:59.25Z", -1, 250000000, 0, "1969-12-31T23:59:59.250Z"},
      {"2000-01-01T00:00:00.1234567891234Z", 946684800, 123456789, 0, "2000-01-01T00:00:00.123Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto t = ParseRFC3339(c.text);
    ASSERT_TRUE(t.ok()) << t.error().message();
    EXPECT_EQ(t->unix_seconds, c.unix_seconds);
    EXPECT_EQ(t->nanos, c.nanos);
    EXPECT_EQ(t->offset_seconds, c.offset);
    EXPECT_EQ(FormatMillis(*t), c.formatted);
  }
  // A default Time stands for the start of year one, not for 1970.
  EXPECT_EQ(FormatMillis(Time{}), "0001-01-01T00:00:00.000Z");
  EXPECT_TRUE(IsZeroTime(Time{}));
}

TEST(RFC3339, RejectsBadTexts) {
  // Second 60 is refused too, so leap seconds do not parse.
  for (const char* text :
       {"", "2024-02-30T00:00:00Z", "2023-02-29T00:00:00Z", "2024-13-01T00:00:00Z",
        "2024-01-01 00:00:00Z", "2024-01-01T00:00:00", "2024-01-01T24:00:00Z",
        "2024-01-01T00:60:00Z", "2024-01-01T00:00:60Z", "2024-01-01T00:00:00.Z",
        "2024-01-01T00:00:00+24:00", "2024-01-01T00:00:00+0100", "2024-01-01T00:00:00Zx",
        "24-01-01T00:00:00Z", "2024-1-01T00:00:00Z"}) {
    SCOPED_TRACE(text);
    auto t = ParseRFC3339(text);
    ASSERT_FALSE(t.ok());
    EXPECT_EQ(t.error().kind(), ErrorKind::kParse);
  }
}

}  // namespace
}  // namespace util
