/*
 * Checks that ValidUtf8 leaves well-formed text alone and puts U+FFFD in place of bytes that are
 * not part of a valid sequence.
 */
#include "util/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace util {
namespace {

TEST(ValidUtf8Test, ReplacesEachStrayByteAndKeepsValidText) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  const std::string kReplacement = "\xef\xbf\xbd";
  // Each bad byte gets its own replacement, not one per broken sequence: the cut e2 82 gives two.
  // The surrogate row encodes U+D800 and the last row U+110000; both have the right bit pattern
  // but are not allowed in UTF-8.
  std::vector<Case> cases = {
      {"empty", "", ""},
      {"ascii with a nul", std::string("a\0b", 3), std::string("a\0b", 3)},
      {"two to four bytes", "\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
       "\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"latin-1 byte", "caf\xe9", "caf" + kReplacement},
      {"sequence cut at the end", "ab\xe2\x82", "ab" + kReplacement + kReplacement},
      {"lone continuation bytes", "\x80\xbf", kReplacement + kReplacement},
      {"overlong slash", "\xc0\xaf", kReplacement + kReplacement},
      {"surrogate", "\xed\xa0\x80", kReplacement + kReplacement + kReplacement},
      {"above U+10FFFF", "\xf4\x90\x80\x80",
       kReplacement + kReplacement + kReplacement + kReplacement},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ValidUtf8(c.in), c.out);
  }
}

}  // namespace
}  // namespace util
