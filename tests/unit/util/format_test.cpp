/*
 * Table-driven checks of the text helpers: printf-like formatting, quoting with escapes, masking
 * of given values, and listing the ways a text may be written inside JSON. Each test compares
 * exact output, so spacing, the order of results and the form of escapes are part of what is fixed
 * here.
 */
#include "util/format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace util {
namespace {

TEST(FormatTest, Verbs) {
  struct Case {
    const char* name;
    std::string got;
    std::string want;
  };
  // The calls to Format run while the table is built and the loop only compares. Among the limits
  // covered, 1e20 is still written out in digits while 1e21 switches to an exponent.
  std::vector<Case> cases = {
      {"text and number", Format("%s has %d ports", "web", 3), "web has 3 ports"},
      {"plain value of each type", Format("%v %v %v %v", "a", 7, true, -1.5), "a 7 true -1.5"},
      {"error argument", Format("failed: %v", Error("refused")), "failed: refused"},
      {"quoted text", Format("%q", "a\"b"), "\"a\\\"b\""},
      {"quoted number stays plain", Format("%q", 12), "12"},
      {"quoted error is its text quoted", Format("%q", Error("x")), "\"x\""},
      {"plus and hash flags print the plain form", Format("%+v|%#v", "a", 2), "a|2"},
      {"percent sign", Format("100%% of %d", 5), "100% of 5"},
      {"missing argument", Format("%s and %d", "one"), "one and %!d(MISSING)"},
      {"trailing percent", Format("50%"), "50%"},
      {"extra arguments are dropped", Format("%v", 1, 2), "1"},
      {"64-bit integers", Format("%d %d", INT64_MIN, UINT64_MAX),
       "-9223372036854775808 18446744073709551615"},
      {"whole doubles without exponent", Format("%v %v", 3.0, 1e20), "3 100000000000000000000"},
      {"large and fractional doubles", Format("%v %v", 1e21, 0.25), "1e+21 0.25"},
      {"empty text", Format("[%s]", ""), "[]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.want);
  }
}

TEST(QuoteTest, EscapesQuotesBackslashesAndControlBytes) {
  struct Case {
    std::string in;
    std::string out;
  };
  // The NUL case passes its length of 8, since the string would otherwise end at the zero byte. In
  // the last case four bytes form one valid character and the stray fifth, a continuation byte on
  // its own, is escaped.
  std::vector<Case> cases = {
      {"", "\"\""},
      {"plain text", "\"plain text\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"C:\\dir", "\"C:\\\\dir\""},
      {"a\nb\tc\rd", "\"a\\nb\\tc\\rd\""},
      {std::string("nul\0byte", 8), "\"nul\\x00byte\""},
      {"\x1b[31m\x7f", "\"\\x1b[31m\\x7f\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},      // bytes of UTF-8 text stay as they are
      {"caf\xe9 \xc3", "\"caf\\xe9 \\xc3\""},  // bytes that are not UTF-8 are escaped
      {"\xf0\x9f\x98\x80\x80", "\"\xf0\x9f\x98\x80\\x80\""},
  };
  for (const Case& c : cases) {
    // Traces the escaped form, as the input may hold control bytes.
    SCOPED_TRACE(c.out);
    EXPECT_EQ(Quote(c.in), c.out);
  }
}

TEST(MaskOccurrencesTest, ReplacesEveryOccurrenceOnce) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> values;
    std::string want;
  };
  // In "abcdefgh", "abcdef" starts at 0 and "cdefgh" at 2, so the earlier one wins and "gh"
  // remains. Values of three characters are left alone and those of four are masked: "123" stays
  // even though "1234" is replaced.
  std::vector<Case> cases = {
      {"every occurrence", "pw=hunter2; again hunter2", {"hunter2"}, "pw=***; again ***"},
      {"several values", "a=alpha1 b=beta22", {"beta22", "alpha1"}, "a=*** b=***"},
      {"the longer of two that start together",
       "key=secret-long",
       {"secret", "secret-long"},
       "key=***"},
      {"a value inside another is masked with it",
       "x-secretvalue-x",
       {"value", "secretvalue"},
       "x-***-x"},
      {"overlapping: the one that starts first", "abcdefgh", {"cdefgh", "abcdef"}, "***gh"},
      {"short values are left alone", "code 123 of 1234", {"123", "", "1234"}, "code 123 of ***"},
      {"nothing to mask", "plain", {}, "plain"},
      {"duplicates", "dupe dupe", {"dupe", "dupe"}, "*** ***"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MaskOccurrences(c.text, c.values, "***"), c.want);
  }
}

TEST(JsonQuotedFormsTest, EveryFormAJsonWriterMayUse) {
  struct Case {
    std::string text;
    std::vector<std::string> want;
  };
  // The order counts: the text itself, then with quotes, backslashes and control characters
  // escaped, or with <, & and > escaped, then non-ASCII characters, then both. Forms that come out
  // the same are listed once, so "plain" gives a single entry.
  std::vector<Case> cases = {
      {"plain", {"plain"}},
      {"pa\"ss\\", {"pa\"ss\\", R"(pa\"ss\\)"}},
      {"line\n", {"line\n", R"(line\n)"}},
      {"p\u00e4<&>",
       {"p\u00e4<&>",
        "p\u00e4"
        R"(\u003c\u0026\u003e)",
        R"(p\u00e4<&>)", R"(p\u00e4\u003c\u0026\u003e)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(JsonQuotedForms(c.text), c.want);
  }
}

}  // namespace
}  // namespace util
