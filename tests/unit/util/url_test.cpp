/*
 * Checks the URL helpers: escaping and unescaping, query encoding, path cleaning and joining, and
 * splitting a URL into its parts. The tests are independent of each other and mostly table driven.
 * Failures come back as a Result whose error has kind kParse, and for ParseUrl the exact message
 * is fixed as well.
 */
#include "util/url.h"

#include <gtest/gtest.h>

#include <string>

namespace util {
namespace {

TEST(UrlEscapeTest, PathAndQueryEscaping) {
  struct Case {
    const char* in;
    const char* path;
    const char* query;
  };
  // The two forms differ in the space, %20 in a path and + in a query, and in the segments "." and
  // "..", which only the path form encodes. A slash is escaped in both, so a value holding one
  // remains a single path segment.
  const Case cases[] = {
      {"abc-._~XYZ019", "abc-._~XYZ019", "abc-._~XYZ019"},
      {"a/b", "a%2Fb", "a%2Fb"},
      {"a b", "a%20b", "a+b"},
      {"a+b&c=d?e#f", "a%2Bb%26c%3Dd%3Fe%23f", "a%2Bb%26c%3Dd%3Fe%23f"},
      {"{x}%:@", "%7Bx%7D%25%3A%40", "%7Bx%7D%25%3A%40"},
      {"\xc3\xa9", "%C3%A9", "%C3%A9"},
      {"", "", ""},
      // Dot-only segments would be removed or climb a level; they are encoded as one segment.
      {".", "%2E", "."},
      {"..", "%2E%2E", ".."},
      {"...", "...", "..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(PathEscape(c.in), c.path);
    EXPECT_EQ(QueryEscape(c.in), c.query);
  }
}

TEST(UrlEscapeTest, UnescapeRoundTripsAndRejectsBadEscapes) {
  EXPECT_EQ(*Unescape(PathEscape("a/b c%"), false), "a/b c%");
  // The flag makes a plain + mean a space, as in a query. The + that comes from %2B is not
  // converted again, so "a+b%2B" gives "a b+".
  EXPECT_EQ(*Unescape("a+b%2B", true), "a b+");
  EXPECT_EQ(*Unescape("a+b", false), "a+b");
  for (const char* bad : {"%", "%4", "%zz", "a%g1"}) {
    SCOPED_TRACE(bad);
    Result<std::string> r = Unescape(bad, false);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), ErrorKind::kParse);
  }
}

TEST(UrlQueryTest, EncodesKeysInAscendingByteOrder) {
  EXPECT_EQ(EncodeQuery({}), "");
  // The keys are given with "first" ahead of "after" and come out sorted, so the output does not
  // depend on the order they are written in.
  EXPECT_EQ(EncodeQuery({{"page_request.first", {"50"}}, {"page_request.after", {"c/1 2"}}}),
            "page_request.after=c%2F1+2&page_request.first=50");
  // Upper case sorts before lower case; several values keep their order.
  EXPECT_EQ(EncodeQuery({{"b", {"2", "1"}}, {"B", {""}}, {"a b", {"x"}}}), "B=&a+b=x&b=2&b=1");
}

TEST(UrlPathTest, CleanAndJoin) {
  struct Case {
    const char* base;
    const char* pattern;
    const char* want;
  };
  // The joined path is cleaned but keeps the slash that ends the pattern: "/api/" and "/v1/" give
  // "/api/v1/". An empty pattern adds no slash, and ".." at the root is dropped. Braces pass
  // through unescaped, so placeholders can still be filled in after joining.
  const Case cases[] = {
      {"/", "/workload/v1/locations", "/workload/v1/locations"},
      {"/", "workload/v1", "/workload/v1"},
      {"/", "//a///b//", "/a/b/"},
      {"/", "/a/./b/../c", "/a/c"},
      {"/", "/../../a", "/a"},
      {"/api/", "/v1/", "/api/v1/"},
      {"/api", "", "/api"},
      {"/", "/", "/"},
      {"", "", ""},
      {"/", "/stacks/{stack_id}/x", "/stacks/{stack_id}/x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.base) + " + " + c.pattern);
    EXPECT_EQ(JoinPath(c.base, c.pattern), c.want);
  }
  // Unlike JoinPath, CleanPath gives "." for empty input and drops the final slash. In a relative
  // path the ".." that nothing cancels stays: in "a/../.." the first one removes "a" and the
  // second is left.
  EXPECT_EQ(CleanPath(""), ".");
  EXPECT_EQ(CleanPath("a/../.."), "..");
  EXPECT_EQ(CleanPath("../a/./b/"), "../a/b");
}

TEST(UrlParseTest, Accepts) {
  struct Case {
    const char* in;
    const char* scheme;
    const char* host;
    const char* path;
    const char* query;
    const char* hostname;
    const char* port;
  };
  // The scheme keeps its case, so callers must compare it without regard to case. User info is
  // left out of host, and the path stays escaped. Hostname strips the brackets of an IPv6 address,
  // while host keeps them.
  const Case cases[] = {
      {"https://api.example.com", "https", "api.example.com", "", "", "api.example.com", ""},
      {"HTTPS://api.example.com:8443/v1/x?a=1#f", "HTTPS", "api.example.com:8443", "/v1/x", "a=1",
       "api.example.com", "8443"},
      {"https://user:pw@h/p", "https", "h", "/p", "", "h", ""},
      {"https://[::1]:9/", "https", "[::1]:9", "/", "", "::1", "9"},
      {"https://", "https", "", "", "", "", ""},
      {"api.example.com", "", "", "api.example.com", "", "", ""},
      {"ftp://files.example/a%20b", "ftp", "files.example", "/a%20b", "", "files.example", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    Result<Url> u = ParseUrl(c.in);
    ASSERT_TRUE(u.ok()) << u.error().message();
    EXPECT_EQ(u->scheme, c.scheme);
    EXPECT_EQ(u->host, c.host);
    EXPECT_EQ(u->path, c.path);
    EXPECT_EQ(u->raw_query, c.query);
    EXPECT_EQ(u->Hostname(), c.hostname);
    EXPECT_EQ(u->Port(), c.port);
  }
  // A host:port without "//" reads as a scheme and an opaque part, not as a host.
  Result<Url> opaque = ParseUrl("localhost:8080");
  ASSERT_TRUE(opaque.ok());
  EXPECT_EQ(opaque->scheme, "localhost");
  EXPECT_EQ(opaque->host, "");
  EXPECT_EQ(opaque->opaque, "8080");
}

TEST(UrlParseTest, RejectsWithClearText) {
  struct Case {
    const char* in;
    const char* want;
  };
  // The message quotes the input in escaped form, so a raw newline in the URL shows as \n and the
  // message stays on one line.
  const Case cases[] = {
      {"https://api.example.com:port",
       "parse \"https://api.example.com:port\": invalid port \":port\" after host"},
      {"://x", "parse \"://x\": missing protocol scheme"},
      {"https://a b.example",
       "parse \"https://a b.example\": invalid character \" \" in host name"},
      {"https://h/%zz", "parse \"https://h/%zz\": invalid URL escape \"%zz\""},
      {"https://h/\n", "parse \"https://h/\\n\": invalid control character in URL"},
      {"https://[::1/", "parse \"https://[::1/\": missing ']' in host"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    Result<Url> u = ParseUrl(c.in);
    ASSERT_FALSE(u.ok());
    EXPECT_EQ(u.error().message(), c.want);
    EXPECT_EQ(u.error().kind(), ErrorKind::kParse);
  }
}

}  // namespace
}  // namespace util
