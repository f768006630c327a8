/*
 * Checks the parsing of CIDR text for IPv4 and IPv6: the family and prefix length it yields, the
 * texts it refuses and the one message it refuses them with, and the two byte arrays of the
 * result, one holding the address as written and one with the host bits cleared.
 */
#include "util/cidr.h"

#include <gtest/gtest.h>

#include <string>

namespace util {
namespace {

TEST(ParseCidrTest, AcceptsIPv4AndIPv6) {
  struct Case {
    std::string text;
    bool is_ipv6;
    int prefix;
  };
  const Case cases[] = {
      {"10.0.0.0/8", false, 8},
      {"10.0.0.1/8", false, 8},  // host bits after the prefix are allowed
      {"0.0.0.0/0", false, 0},
      {"255.255.255.255/32", false, 32},
      {"192.168.1.0/024", false, 24},  // leading zeros in the prefix length
      {"2001:db8::/32", true, 32},
      {"::/0", true, 0},
      {"::1/128", true, 128},
      {"fe80::1:2/64", true, 64},
      {"1:2:3:4:5:6:7:8/96", true, 96},
      {"::ffff:10.1.2.3/120", true, 120},
      {"2001:DB8::/48", true, 48},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto cidr = ParseCidr(c.text);
    ASSERT_TRUE(cidr.ok()) << cidr.error().message();
    EXPECT_EQ(cidr->is_ipv6, c.is_ipv6);
    EXPECT_EQ(cidr->prefix_length, c.prefix);
  }
}

TEST(ParseCidrTest, RejectsMalformedTextWithTheStandardMessage) {
  // Covers lengths just past the limit (33 and 129), signs and spaces, and wrong group counts:
  // seven groups without "::" are too few, nine with it are too many.
  const std::string cases[] = {
      "",
      "10.0.0.0",
      "10.0.0.0/",
      "10.0.0.0/33",
      "10.0.0.0/-1",
      "10.0.0.0/+8",
      "10.0.0.0/8 ",
      "10.0.0/8",
      "10.0.0.0.0/8",
      "256.0.0.0/8",
      "010.0.0.0/8",
      "10..0.0/8",
      "a.b.c.d/8",
      "/8",
      "2001:db8::/129",
      "2001:db8:::/32",
      "1:2:3:4:5:6:7:8:9/64",
      "1:2:3:4:5:6:7::8:9/64",
      "1:2:3:4:5:6:7/64",
      "12345::/16",
      ":1::/16",
      "1::2:/16",
      "fe80::1%eth0/64",
      "::ffff:1.2.3/96",
      "g::/16",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    auto cidr = ParseCidr(text);
    ASSERT_FALSE(cidr.ok());
    // The input is repeated unchanged, spaces included, so an empty text leaves the message ending
    // after the colon and space.
    EXPECT_EQ(cidr.error().message(), "invalid CIDR address: " + text);
    EXPECT_EQ(cidr.error().kind(), ErrorKind::kParse);
  }
}

TEST(ParseCidrTest, KeepsTheAddressAndMasksTheNetwork) {
  auto v4 = ParseCidr("10.1.2.3/12");
  ASSERT_TRUE(v4.ok());
  EXPECT_EQ(v4->address[0], 10);
  EXPECT_EQ(v4->address[3], 3);
  EXPECT_EQ(v4->network[0], 10);
  EXPECT_EQ(v4->network[1], 0);  // 1 = 0b00000001 lies past the 12th bit
  EXPECT_EQ(v4->network[3], 0);

  // 36 bits are four whole bytes and half of the fifth, so byte 4 turns from 0xff into 0xf0 and
  // later bytes become zero.
  auto v6 = ParseCidr("2001:db8:ffff::1/36");
  ASSERT_TRUE(v6.ok());
  EXPECT_EQ(v6->address[0], 0x20);
  EXPECT_EQ(v6->address[3], 0xb8);
  EXPECT_EQ(v6->address[4], 0xff);
  EXPECT_EQ(v6->address[15], 0x01);
  EXPECT_EQ(v6->network[4], 0xf0);
  EXPECT_EQ(v6->network[5], 0x00);
  EXPECT_EQ(v6->network[15], 0x00);

  // A mapped address keeps its 16-byte form: ff ff in bytes 10 and 11, then the IPv4 octets in 12
  // to 15, whereas plain IPv4 text starts at byte 0.
  auto mapped = ParseCidr("::ffff:192.0.2.1/128");
  ASSERT_TRUE(mapped.ok());
  EXPECT_EQ(mapped->address[10], 0xff);
  EXPECT_EQ(mapped->address[11], 0xff);
  EXPECT_EQ(mapped->address[12], 192);
  EXPECT_EQ(mapped->address[15], 1);
}

}  // namespace
}  // namespace util
