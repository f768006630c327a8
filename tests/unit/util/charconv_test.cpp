/*
 * Compares the C-library conversions between double and text with std::to_chars and
 * std::from_chars, on builds whose standard library has them for floating point. One sample set
 * feeds both comparisons and the final test, which sends the same numbers through the public
 * functions on any build. Results are compared as exact text, exact bits, error code and stopping
 * point, so a difference in the last digit or in the sign of zero fails.
 */
#include "util/charconv.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace util {
namespace {

using charconv_internal::FromCharsC;
using charconv_internal::ToCharsC;

// The C-library versions (what the portable build's older standard library uses) must give the
// standard library's results exactly: the texts end up in request bodies and state.
std::vector<double> Samples() {
  // Edge values picked by hand: both zeros, the smallest subnormal (5e-324) and smallest normal
  // double, the extremes, both infinities, and magnitudes around which the shortest text changes
  // between fixed and scientific form. 9007199254740993.0 is 2^53 + 1, which a double cannot hold,
  // so it is stored as 2^53.
  std::vector<double> v = {0.0,
                           -0.0,
                           1.0,
                           -1.5,
                           0.1,
                           0.3,
                           2.5e-7,
                           1e-7,
                           1e21,
                           1e20,
                           123456789012345680.0,
                           9007199254740993.0,
                           5e-324,
                           2.2250738585072014e-308,
                           std::numeric_limits<double>::max(),
                           std::numeric_limits<double>::lowest(),
                           std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity(),
                           1234.5,
                           100.0,
                           1e15,
                           1e16,
                           1e17,
                           0.001,
                           1e-5,
                           0.5,
                           std::ldexp(1.0, 60),
                           std::ldexp(1.0, -60)};
  // The fixed seed keeps the samples the same from run to run, so a failure can be repeated.
  std::mt19937_64 rng(42);
  for (int i = 0; i < 20000; ++i) {
    // Random bit patterns spread over the whole exponent range. Patterns that are NaN or infinite
    // are dropped: a NaN need not keep its bits through text and would fail the bitwise comparison
    // in RoundTrips, and the infinities are already in the list above.
    uint64_t bits = rng();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    if (std::isfinite(d)) v.push_back(d);
    // Adds numbers of ordinary size, which random bits seldom give: a whole number below 1000000
    // times a power of two from -40 to 39.
    v.push_back(
        std::ldexp(static_cast<double>(rng() % 1000000), static_cast<int>(rng() % 80) - 40));
  }
  return v;
}

#if defined(__cpp_lib_to_chars) && __cpp_lib_to_chars >= 201611L
TEST(CharconvTest, FormatsAsTheStandardLibrary) {
  for (double d : Samples()) {
    // Mode 0 is to_chars without a format, which picks the shorter of fixed and scientific; 1 and
    // 2 ask for fixed and scientific by name.
    for (int mode = 0; mode < 3; ++mode) {
      char want[400], got[400];  // fixed form of the largest and smallest doubles
      std::to_chars_result w, g;
      if (mode == 0) {
        w = std::to_chars(want, want + sizeof want, d);
        g = ToCharsC(got, got + sizeof got, d, true, std::chars_format::general);
      } else {
        auto fmt = mode == 1 ? std::chars_format::fixed : std::chars_format::scientific;
        w = std::to_chars(want, want + sizeof want, d, fmt);
        g = ToCharsC(got, got + sizeof got, d, false, fmt);
      }
      ASSERT_EQ(std::string(want, w.ptr), std::string(got, g.ptr)) << "mode " << mode;
    }
  }
  // "1234.5" needs six characters, so a buffer of three must give an error and not a shortened
  // number.
  char small[3];
  EXPECT_EQ(ToCharsC(small, small + sizeof small, 1234.5, true, {}).ec, std::errc::value_too_large);
}

TEST(CharconvTest, ReadsAsTheStandardLibrary) {
  // from_chars reads the longest valid start of the text: "1e+" gives 1 and stops after one
  // character, and "0x10" gives 0 and stops at the x. It refuses a leading plus sign or space,
  // both of which strtod would take, so the C version has to screen them itself.
  std::vector<std::string> texts = {"0",
                                    "-0",
                                    "1",
                                    "1.5",
                                    "-2.25e3",
                                    ".5",
                                    "5.",
                                    "1e",
                                    "1e+",
                                    "1e-2x",
                                    "+1",
                                    " 1",
                                    "0x10",
                                    "inf",
                                    "-inf",
                                    "INF",
                                    "infinity",
                                    "infin",
                                    "nan",
                                    "-nan",
                                    "nan(12)",
                                    "nanx",
                                    "",
                                    "-",
                                    ".",
                                    "e5",
                                    "1e400",
                                    "-1e400",
                                    "1e-400",
                                    "4e-320",
                                    "1.7976931348623157e308",
                                    "123456789012345678901234567890",
                                    "0.000000000000000000000000000001",
                                    "1_000",
                                    "12abc"};
  for (double d : Samples()) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, d);
    texts.emplace_back(buf, r.ptr);
  }
  for (const std::string& t : texts) {
    SCOPED_TRACE(t);
    // from_chars leaves its output untouched on failure, for "1e400" as well as for "". Starting
    // both from the same odd value shows whether the C version does so too.
    double want = -7, got = -7;
    auto w = std::from_chars(t.data(), t.data() + t.size(), want);
    auto g = FromCharsC(t.data(), t.data() + t.size(), &got);
    ASSERT_EQ(w.ec, g.ec);
    ASSERT_EQ(w.ptr - t.data(), g.ptr - t.data());
    // NaN bits may differ in sign and payload, so it is enough that both are NaN. Other results
    // are compared bit by bit, which also tells 0 from -0.
    if (std::isnan(want)) {
      EXPECT_TRUE(std::isnan(got));
    } else {
      EXPECT_EQ(std::memcmp(&want, &got, sizeof want), 0) << want << " " << got;
    }
  }
}
#endif

// What every build gives, through whichever version it uses.
TEST(CharconvTest, RoundTrips) {
  for (double d : Samples()) {
    char buf[64];
    auto r = DoubleToChars(buf, buf + sizeof buf, d);
    ASSERT_EQ(r.ec, std::errc());
    double back = 0;
    auto b = DoubleFromChars(buf, r.ptr, &back);
    ASSERT_EQ(b.ec, std::errc()) << std::string(buf, r.ptr);
    // The text must be read to its end; a reader that stopped early could still return a plausible
    // number.
    ASSERT_EQ(b.ptr, r.ptr);
    ASSERT_EQ(std::memcmp(&back, &d, sizeof d), 0) << std::string(buf, r.ptr);
  }
  char buf[64];
  auto r = DoubleToChars(buf, buf + sizeof buf, 1e-7, std::chars_format::scientific);
  // The exponent is written with at least two digits, hence "e-07" and not "e-7".
  EXPECT_EQ(std::string(buf, r.ptr), "1e-07");
  r = DoubleToChars(buf, buf + sizeof buf, 1e20, std::chars_format::fixed);
  EXPECT_EQ(std::string(buf, r.ptr), "100000000000000000000");
}

}  // namespace
}  // namespace util
