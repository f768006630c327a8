// Character classes of ASCII text, independent of the locale, for the parsers of wire formats,
// and the extent of a JSON number.
#ifndef UTIL_ASCII_H_
#define UTIL_ASCII_H_

#include <cstddef>
#include <string_view>

namespace util {

// ' ', '\t', '\n' or '\r': the white space JSON allows between tokens.
constexpr bool IsJSONSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// '0' to '9'.
constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The value of a hexadecimal digit of either case; -1 for any other character.
constexpr int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Scans the JSON number that starts at `s[i]` ("-"? int frac? exp?). On success returns true with
// `*end` just past it. Otherwise returns false with `*end` at the first character that does not
// fit and `*where` naming the part it was in: "in numeric literal", "after decimal point" or "in
// exponent".
constexpr bool ScanJSONNumber(std::string_view s, size_t i, size_t* end, const char** where) {
  size_t j = i;
  auto fail = [&](const char* part) {
    *end = j;
    *where = part;
    return false;
  };
  if (j < s.size() && s[j] == '-') ++j;
  if (j >= s.size() || !IsDigit(s[j])) return fail("in numeric literal");
  if (s[j] == '0') {
    ++j;
  } else {
    while (j < s.size() && IsDigit(s[j])) ++j;
  }
  if (j < s.size() && s[j] == '.') {
    ++j;
    if (j >= s.size() || !IsDigit(s[j])) return fail("after decimal point");
    while (j < s.size() && IsDigit(s[j])) ++j;
  }
  if (j < s.size() && (s[j] == 'e' || s[j] == 'E')) {
    ++j;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    if (j >= s.size() || !IsDigit(s[j])) return fail("in exponent");
    while (j < s.size() && IsDigit(s[j])) ++j;
  }
  *end = j;
  return true;
}

}  // namespace util

#endif  // UTIL_ASCII_H_
