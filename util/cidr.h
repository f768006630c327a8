// CIDR notation for IPv4 (RFC 4632) and IPv6 (RFC 4291): an address, a slash and a decimal prefix
// length within the address's width. Bits set after the prefix are accepted ("10.0.0.1/8").
//
//   auto cidr = util::ParseCidr("2001:db8::/32");
//   if (!cidr.ok()) return cidr.error();  // "invalid CIDR address: 2001:db8::/32"
//   cidr->prefix_length;                    // 32
#ifndef UTIL_CIDR_H_
#define UTIL_CIDR_H_

#include <array>
#include <cstdint>
#include <string_view>

#include "util/error.h"

namespace util {

struct Cidr {
  bool is_ipv6 = false;
  // The address as written, in network byte order; an IPv4 address uses the first four bytes.
  std::array<uint8_t, 16> address{};
  // The address with every bit after the prefix cleared.
  std::array<uint8_t, 16> network{};
  int prefix_length = 0;
};

// Parses `text` as CIDR notation. IPv4 parts are decimal without leading zeros; IPv6 addresses may
// use "::" and a trailing dotted IPv4 part but no zone. On failure returns an error of kind kParse
// whose text is "invalid CIDR address: " followed by `text`.
Result<Cidr> ParseCidr(std::string_view text);

}  // namespace util

#endif  // UTIL_CIDR_H_
