/*
 * Converts doubles to shortest round-trip text and back, forwarding to the standard library where
 * it supports floating point and otherwise using the C library. For writing, ShortestDigits finds
 * the digits and exponent, Fixed and Scientific lay them out, and ToCharsC picks one and copies it
 * to the buffer. For reading, NumberPrefix decides how much text belongs to the number before
 * strtod_l sees it.
 */
#include "util/charconv.h"

#include <locale.h>
#include <strings.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace util {

// libstdc++ announces floating-point <charconv> from g++ 11 on.
#if defined(__cpp_lib_to_chars) && __cpp_lib_to_chars >= 201611L
#define UTIL_STD_FLOAT_CHARCONV 1
#endif

namespace charconv_internal {
namespace {

// Created on the first call and kept for the life of the process, so that strtod_l expects '.'
// whatever locale the program has set.
locale_t CLocale() {
  static locale_t c = newlocale(LC_ALL_MASK, "C", nullptr);
  return c;
}

// The shortest decimal digits that read back as `v` (finite, non-zero, positive) and the decimal
// exponent of the first digit: v ~ d.ddd x 10^exp.
void ShortestDigits(double v, std::string* digits, int* exp) {
  char buf[40];
  // Seventeen significant digits identify any double, so the last round needs no read-back test.
  // 0.1 already stops at one digit.
  for (int precision = 1; precision <= 17; ++precision) {
    std::snprintf(buf, sizeof buf, "%.*e", precision - 1, v);
    if (precision == 17 || strtod_l(buf, nullptr, CLocale()) == v) break;
  }
  // buf is "d[.ddd]e[+-]xx".
  digits->clear();
  // Drops the point and splits off the exponent: "1.25e+02" becomes digits "125" and exponent 2.
  const char* p = buf;
  for (; *p != 'e'; ++p) {
    if (*p != '.') *digits += *p;
  }
  *exp = std::atoi(p + 1);
  while (digits->size() > 1 && digits->back() == '0') digits->pop_back();
}

// With digits "125", exponent -2 gives "0.0125", exponent 4 gives "12500" and exponent 1 gives
// "12.5".
std::string Fixed(const std::string& digits, int exp) {
  const int n = static_cast<int>(digits.size());
  if (exp < 0) return "0." + std::string(-exp - 1, '0') + digits;
  if (n <= exp + 1) return digits + std::string(exp + 1 - n, '0');
  return digits.substr(0, exp + 1) + "." + digits.substr(exp + 1);
}

// The exponent has a sign and at least two digits, so digit "1" with exponent 5 gives "1e+05".
std::string Scientific(const std::string& digits, int exp) {
  std::string out = digits.substr(0, 1);
  if (digits.size() > 1) out += "." + digits.substr(1);
  char e[16];
  std::snprintf(e, sizeof e, "e%c%02d", exp < 0 ? '-' : '+', exp < 0 ? -exp : exp);
  return out + e;
}

// The length of the longest prefix of [first, last) that std::from_chars reads as a number in its
// general form; 0 when there is none.
size_t NumberPrefix(const char* first, const char* last) {
  // A leading '+' or white space yields 0 here, although strtod would accept both.
  const char* p = first;
  if (p != last && *p == '-') ++p;
  auto word = [&](const char* w) {
    size_t n = std::strlen(w);
    if (static_cast<size_t>(last - p) < n || strncasecmp(p, w, n) != 0) return false;
    p += n;
    return true;
  };
  // "infinity" has to be tried before "inf", which would otherwise match first and leave "inity"
  // unread.
  if (word("infinity") || word("inf") || word("nan")) {
    if (p[-1] == 'n' || p[-1] == 'N') {
      // "nan(chars)" reads as one NaN.
      const char* q = p;
      if (q != last && *q == '(') {
        ++q;
        while (q != last && (std::isalnum(static_cast<unsigned char>(*q)) || *q == '_')) ++q;
        if (q != last && *q == ')') p = q + 1;
      }
    }
    return static_cast<size_t>(p - first);
  }
  const char* digits_start = p;
  while (p != last && *p >= '0' && *p <= '9') ++p;
  bool any = p != digits_start;
  if (p != last && *p == '.') {
    const char* frac = ++p;
    while (p != last && *p >= '0' && *p <= '9') ++p;
    // Digits on either side of the point are enough: "5." and ".5" are numbers, "." is not.
    any = any || p != frac;
    if (!any) return 0;
  }
  if (!any) return 0;
  if (p != last && (*p == 'e' || *p == 'E')) {
    // Looks ahead with `q` so that an exponent without digits is left unread: "1e+" has a prefix
    // of length 1.
    const char* q = p + 1;
    if (q != last && (*q == '+' || *q == '-')) ++q;
    const char* exp_digits = q;
    while (q != last && *q >= '0' && *q <= '9') ++q;
    if (q != exp_digits) p = q;
  }
  return static_cast<size_t>(p - first);
}

}  // namespace

// When `any` is set, `fmt` has no influence and the shorter layout wins.
std::to_chars_result ToCharsC(char* first, char* last, double v, bool any, std::chars_format fmt) {
  std::string text;
  // signbit also catches negative zero, which is written as "-0" in fixed form.
  if (std::signbit(v)) text = "-";
  if (std::isnan(v)) {
    text += "nan";
  } else if (std::isinf(v)) {
    text += "inf";
  } else if (v == 0) {
    text += any || fmt == std::chars_format::fixed ? "0" : "0e+00";
  } else {
    std::string digits;
    int exp = 0;
    ShortestDigits(std::fabs(v), &digits, &exp);
    std::string fixed = any || fmt == std::chars_format::fixed ? Fixed(digits, exp) : "";
    std::string sci = any || fmt == std::chars_format::scientific ? Scientific(digits, exp) : "";
    // 1000 stays "1000" because "1e+03" is longer, while 100000 becomes "1e+05".
    bool use_fixed = any ? fixed.size() <= sci.size() : fmt == std::chars_format::fixed;
    if (use_fixed && exp + 1 > static_cast<int>(digits.size())) {
      // A whole number past the shortest digits is written out exactly, as printf's %.0f does
      // (the same length).
      char whole[400];
      // For 2^60, zero padding would give 1152921504606847000; this writes 1152921504606846976.
      // The largest double has 309 digits, so the buffer is big enough.
      std::snprintf(whole, sizeof whole, "%.0f", std::fabs(v));
      fixed = whole;
    }
    text += use_fixed ? fixed : sci;
  }
  // The text is built aside, so a range that is too small is left unwritten. No terminator is
  // added on success.
  if (static_cast<size_t>(last - first) < text.size()) {
    return {last, std::errc::value_too_large};
  }
  std::memcpy(first, text.data(), text.size());
  return {first + text.size(), std::errc()};
}

std::from_chars_result FromCharsC(const char* first, const char* last, double* v) {
  size_t n = NumberPrefix(first, last);
  if (n == 0) return {first, std::errc::invalid_argument};
  // The copy supplies the terminator strtod_l needs and hides what follows the prefix: "0x10"
  // reads as 0 with "x10" left over, not as hexadecimal.
  std::string text(first, n);
  errno = 0;
  double d = strtod_l(text.c_str(), nullptr, CLocale());
  // ERANGE may also be set for subnormal results, which are kept. `*v` is left alone on failure.
  if (errno == ERANGE && (std::isinf(d) || d == 0)) {
    return {first + n, std::errc::result_out_of_range};
  }
  *v = d;
  return {first + n, std::errc()};
}

}  // namespace charconv_internal

std::to_chars_result DoubleToChars(char* first, char* last, double v) {
#ifdef UTIL_STD_FLOAT_CHARCONV
  return std::to_chars(first, last, v);
#else
  return charconv_internal::ToCharsC(first, last, v, true, std::chars_format::general);
#endif
}

std::to_chars_result DoubleToChars(char* first, char* last, double v, std::chars_format format) {
#ifdef UTIL_STD_FLOAT_CHARCONV
  return std::to_chars(first, last, v, format);
#else
  return charconv_internal::ToCharsC(first, last, v, false, format);
#endif
}

std::from_chars_result DoubleFromChars(const char* first, const char* last, double* v) {
#ifdef UTIL_STD_FLOAT_CHARCONV
  return std::from_chars(first, last, *v);
#else
  return charconv_internal::FromCharsC(first, last, v);
#endif
}

}  // namespace util
