/*
 * Holds base64 encoding and decoding to each other over the padding lengths, and checks that
 * malformed text gives a parse error.
 */
#include "util/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace util {
namespace {

TEST(Base64, RoundTripsEveryPaddingLength) {
  struct Case {
    std::string plain;
    std::string encoded;
  };
  // The last row gives its length because it starts with a NUL byte; its text uses both "+" and
  // "/".
  const Case cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"#cloud-config\nruncmd: [ls]\n", "I2Nsb3VkLWNvbmZpZwpydW5jbWQ6IFtsc10K"},
      {std::string("\x00\xff\xfe?>", 5), "AP/+Pz4="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.encoded);
    EXPECT_EQ(Base64Encode(c.plain), c.encoded);
    auto decoded = Base64Decode(c.encoded);
    ASSERT_TRUE(decoded.ok()) << decoded.error().message();
    EXPECT_EQ(*decoded, c.plain);
  }
}

TEST(Base64, RejectsMalformedInput) {
  // "Zh==" differs from "Zg==" only in unused trailing bits, so accepting it would give "f" two
  // spellings. "-" and "_" belong to the URL-safe alphabet.
  for (const char* bad :
       {"Zg", "Zg=", "Z===", "Zg==Zg==", "Zm9v!A==", "Zh==", "Zm9-", "aGVsbG8_"}) {
    SCOPED_TRACE(bad);
    auto decoded = Base64Decode(bad);
    ASSERT_FALSE(decoded.ok());
    EXPECT_EQ(decoded.error().kind(), ErrorKind::kParse);
  }
}

}  // namespace
}  // namespace util
