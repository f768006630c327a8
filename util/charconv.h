// Locale-independent conversions between doubles and decimal text, with the results of
// std::to_chars and std::from_chars for double. Older standard libraries (g++ 10's, which builds
// the portable release) have those for integers only; there these functions do the same on top of
// the C library's printf and strtod.
#ifndef UTIL_CHARCONV_H_
#define UTIL_CHARCONV_H_

#include <charconv>
#include <system_error>

namespace util {

// The shortest text that reads back as `v`, in fixed or scientific form, whichever is shorter
// (fixed on a tie), as std::to_chars(first, last, v).
std::to_chars_result DoubleToChars(char* first, char* last, double v);
// The shortest text that reads back as `v` in the given form, as std::to_chars(first, last, v,
// format); `format` is std::chars_format::fixed or std::chars_format::scientific.
std::to_chars_result DoubleToChars(char* first, char* last, double v, std::chars_format format);
// Reads a decimal number (optional "-", digits with an optional fraction and exponent, or "inf",
// "infinity", "nan") from the start of [first, last), as std::from_chars(first, last, *v).
std::from_chars_result DoubleFromChars(const char* first, const char* last, double* v);

namespace charconv_internal {
// The C library versions, compiled in every build so that tests can hold them against the
// standard library's where it has its own.
std::to_chars_result ToCharsC(char* first, char* last, double v, bool any, std::chars_format fmt);
std::from_chars_result FromCharsC(const char* first, const char* last, double* v);
}  // namespace charconv_internal

}  // namespace util

#endif  // UTIL_CHARCONV_H_
