/*
 * Parses an address and prefix length into bytes and derives the masked network. ParseCidr splits
 * at the first slash, lets a colon in the address select IPv6, and then checks the prefix against
 * that family's width. The IPv6 parser hands a dotted tail to the IPv4 one. Any failure ends in
 * the same error, which quotes the whole input.
 */
#include "util/cidr.h"

#include <algorithm>
#include <optional>
#include <string>

#include "util/ascii.h"

namespace util {
namespace {

// Must consume all of `s`. Parts are stored as they are read, so `out` may be partly written when
// this returns false.
bool ParseIPv4(std::string_view s, uint8_t* out) {
  size_t pos = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (pos >= s.size() || s[pos] != '.') return false;
      ++pos;
    }
    size_t start = pos;
    int value = 0;
    while (pos < s.size() && IsDigit(s[pos]) && pos - start < 3) {
      value = value * 10 + (s[pos] - '0');
      ++pos;
    }
    size_t digits = pos - start;
    if (digits == 0 || value > 255) return false;
    if (digits > 1 && s[start] == '0') return false;
    // For "1234" the loop stops at 123, which passes the range test; the fourth digit is caught
    // here.
    if (pos < s.size() && IsDigit(s[pos])) return false;
    out[part] = static_cast<uint8_t>(value);
  }
  return pos == s.size();
}

// Groups are packed from the left into a local buffer, and those after "::" are moved to the end
// once their number is known. `out` is written only on success.
bool ParseIPv6(std::string_view s, uint8_t* out) {
  uint8_t bytes[16] = {};
  int filled = 0;
  int ellipsis = -1;  // byte index where "::" stands
  size_t pos = 0;
  // A leading "::" is taken here because each round of the loop must begin with a group.
  if (s.substr(0, 2) == "::") {
    ellipsis = 0;
    pos = 2;
    if (pos == s.size()) {
      for (int i = 0; i < 16; ++i) out[i] = 0;
      return true;
    }
  }
  while (filled < 16) {
    size_t start = pos;
    int value = 0;
    while (pos < s.size() && HexValue(s[pos]) >= 0 && pos - start < 4) {
      value = value * 16 + HexValue(s[pos]);
      ++pos;
    }
    size_t digits = pos - start;
    if (digits == 0) return false;
    if (pos < s.size() && HexValue(s[pos]) >= 0) return false;  // more than four digits
    if (pos < s.size() && s[pos] == '.') {
      // A trailing dotted IPv4 part fills the last four bytes.
      if (filled > 12) return false;
      // Parses again from `start`, because the digits just read as hexadecimal are really the
      // first decimal part.
      if (!ParseIPv4(s.substr(start), bytes + filled)) return false;
      filled += 4;
      pos = s.size();
      break;
    }
    bytes[filled] = static_cast<uint8_t>(value >> 8);
    bytes[filled + 1] = static_cast<uint8_t>(value & 0xff);
    filled += 2;
    if (pos == s.size()) break;
    if (s[pos] != ':') return false;
    ++pos;
    if (pos < s.size() && s[pos] == ':') {
      if (ellipsis >= 0) return false;
      ellipsis = filled;
      ++pos;
      if (pos == s.size()) break;
    } else if (pos == s.size()) {
      return false;  // a trailing single colon
    }
  }
  // Text left over after sixteen bytes, such as a ninth group, is rejected here.
  if (pos != s.size()) return false;
  if (ellipsis < 0) {
    if (filled != 16) return false;
  } else {
    if (filled == 16) return false;  // "::" must stand for at least one group
    int gap = 16 - filled;
    // For "2001:db8::1", filled is 6, ellipsis 4 and gap 10: bytes 4 and 5 move to 14 and 15, then
    // 4 to 13 are zeroed. Copying backwards keeps overlapping bytes intact.
    for (int i = filled - 1; i >= ellipsis; --i) bytes[i + gap] = bytes[i];
    for (int i = ellipsis; i < ellipsis + gap; ++i) bytes[i] = 0;
  }
  for (int i = 0; i < 16; ++i) out[i] = bytes[i];
  return true;
}

// A decimal prefix length of one or more digits (leading zeros allowed), at most `max_bits`.
std::optional<int> ParsePrefix(std::string_view s, int max_bits) {
  if (s.empty()) return std::nullopt;
  int value = 0;
  for (char c : s) {
    if (!IsDigit(c)) return std::nullopt;
    value = value * 10 + (c - '0');
    // Testing after each digit keeps `value` from overflowing on long input.
    if (value > max_bits) return std::nullopt;
  }
  return value;
}

}  // namespace

Result<Cidr> ParseCidr(std::string_view text) {
  Error invalid("invalid CIDR address: " + std::string(text), ErrorKind::kParse);
  size_t slash = text.find('/');
  if (slash == std::string_view::npos) return invalid;
  std::string_view address = text.substr(0, slash);
  Cidr cidr;
  if (address.find(':') != std::string_view::npos) {
    cidr.is_ipv6 = true;
    if (!ParseIPv6(address, cidr.address.data())) return invalid;
  } else if (!ParseIPv4(address, cidr.address.data())) {
    return invalid;
  }
  int width = cidr.is_ipv6 ? 128 : 32;
  std::optional<int> prefix = ParsePrefix(text.substr(slash + 1), width);
  if (!prefix) return invalid;
  cidr.prefix_length = *prefix;
  for (int i = 0; i < width / 8; ++i) {
    // Number of prefix bits in this byte: /20 gives 8, 8, 4, 0, and the 4 makes the mask 0xf0.
    int keep = std::min(8, std::max(0, cidr.prefix_length - i * 8));
    uint8_t mask = keep == 0 ? 0 : static_cast<uint8_t>(0xff << (8 - keep));
    cidr.network[i] = cidr.address[i] & mask;
  }
  return cidr;
}

}  // namespace util
