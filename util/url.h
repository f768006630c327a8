// URL pieces: percent-encoding of path segments and form query strings, path joining and
// normalisation, and a small URL parser.
//
//   util::PathEscape("a/b c")                    // "a%2Fb%20c"
//   util::EncodeQuery({{"b", {"x y"}}, {"a", {"1"}}})  // "a=1&b=x+y"
//   util::JoinPath("/", "//v1/./stacks/")        // "/v1/stacks/"
//   util::Result<util::Url> u = util::ParseUrl("https://api.example:8443/v1");
//   // u->scheme "https", u->host "api.example:8443", u->path "/v1"
#ifndef UTIL_URL_H_
#define UTIL_URL_H_

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace util {

// Percent-encodes `segment` so that it stays one path segment: the RFC 3986 unreserved characters
// (A-Z a-z 0-9 - . _ ~) are kept, every other byte, "/" included, becomes %XX (upper-case hex).
// A segment that is exactly "." or ".." has its dots encoded too, so that no value can step out of
// its place in the path when a server or client removes dot segments.
std::string PathEscape(std::string_view segment);

// Form encoding of one key or value: unreserved characters kept, a blank as "+", every other byte
// as %XX.
std::string QueryEscape(std::string_view text);

// Decodes %XX escapes (and, when `plus_as_space`, "+" as a blank). Fails on a malformed escape.
Result<std::string> Unescape(std::string_view text, bool plus_as_space);

// Query values by key; a key may carry several values.
using QueryValues = std::map<std::string, std::vector<std::string>>;

// The form query string of `values`: keys in ascending byte order, each value as key=value,
// keys and values QueryEscape'd, pairs joined by "&". Empty for no values.
std::string EncodeQuery(const QueryValues& values);

// Lexical path normalisation: repeated slashes become one, "." segments go, a ".." segment removes
// the segment before it (at the root it is dropped). A rooted path stays rooted; an empty result
// is "." (or "/" for a rooted path). The result never ends in a slash, "/" aside.
std::string CleanPath(std::string_view path);

// `base` and `path` joined by one slash and cleaned; the result ends in a slash only when `path`
// does (and is not empty).
std::string JoinPath(std::string_view base, std::string_view path);

// A parsed URL. `host` keeps the port ("api.example:8443"); `path` and `raw_query` are as written
// (still percent-encoded). A URL without "//" after its scheme ("localhost:8080", "mailto:x")
// has an empty host and its remainder in `opaque`.
struct Url {
  std::string scheme;  // as written; compare lower-cased
  std::string user_info;
  std::string host;
  std::string path;
  std::string opaque;
  std::string raw_query;
  std::string fragment;

  // The host without its port (IPv6 brackets removed), and the port ("" when none).
  std::string Hostname() const;
  std::string Port() const;
};

// Parses `text` as an absolute URL or a relative reference. Fails, with a text that quotes the
// input and names the fault, on a control character, a missing scheme before ":", a malformed
// percent escape, an invalid character in the host or a port that is not a number.
Result<Url> ParseUrl(std::string_view text);

}  // namespace util

#endif  // UTIL_URL_H_
