// Character classes of ASCII text, independent of the locale, for the parsers of wire formats.
#ifndef UTIL_ASCII_H_
#define UTIL_ASCII_H_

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

}  // namespace util

#endif  // UTIL_ASCII_H_
