/*
 * Encodes and decodes URL text, normalises paths and splits a URL into its parts. ParseUrl cuts
 * pieces off one shrinking view in a fixed order: fragment, scheme, query, then authority and
 * path. It hands the authority to ParseAuthority and checks the path's escapes, but leaves the
 * parts encoded; decoding is a separate call to Unescape. JoinPath builds on CleanPath, and
 * EncodeQuery on QueryEscape.
 */
#include "util/url.h"

#include <cctype>

#include "util/ascii.h"
#include "util/format.h"

namespace util {
namespace {

bool IsUnreserved(unsigned char c) {
  return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

void AppendEscaped(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  // The high four bits come first: "/" is 0x2F and becomes "%2F".
  out += kHex[c >> 4];
  out += kHex[c & 0x0f];
}

Error ParseError(std::string_view text, std::string_view reason) {
  return Error(Format("parse %q: %s", text, reason), ErrorKind::kParse);
}

bool IsSchemeChar(char c, bool first) {
  if (std::isalpha(static_cast<unsigned char>(c))) return true;
  if (first) return false;
  return std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

bool IsHostChar(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  // Bytes beyond ASCII are let through, so UTF-8 host names pass. "%" is allowed here too, and
  // CheckEscapes then tests what follows it.
  if (std::isalnum(u) || u >= 0x80) return true;
  static constexpr std::string_view kAllowed = "-._~%!$&'()*+,;=";
  return kAllowed.find(c) != std::string_view::npos;
}

bool AllDigits(std::string_view s) {
  for (char c : s) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  // An empty text counts as digits, so a host followed by a bare ":" is accepted with an empty
  // port.
  return true;
}

// Checks that every "%" in `s` starts a valid escape.
Status CheckEscapes(std::string_view text, std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') continue;
    // Both hex digits must lie inside `s`: for "%4", i + 2 equals the size and the check fails
    // before reading past the end. `text` is the whole URL and serves only the error message.
    if (i + 2 >= s.size() || HexValue(s[i + 1]) < 0 || HexValue(s[i + 2]) < 0) {
      std::string_view bad = s.substr(i, 3);
      return ParseError(text, Format("invalid URL escape %q", bad));
    }
  }
  return Status::Ok();
}

Result<std::string> ParseAuthority(std::string_view text, std::string_view authority,
                                   std::string* user_info) {
  // The last "@" separates the user info, so an earlier one stays part of it.
  size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    *user_info = std::string(authority.substr(0, at));
    authority = authority.substr(at + 1);
  }
  std::string_view port;
  // A bracketed IPv6 address contains colons itself, so the port is looked for only after the "]".
  if (!authority.empty() && authority.front() == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return ParseError(text, "missing ']' in host");
    std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') {
        return ParseError(text, Format("invalid port %q after host", rest));
      }
      port = rest.substr(1);
    }
  } else {
    // With several colons, only the last can start the port. The others stay in the name and are
    // rejected, since ":" is not a host character.
    size_t colon = authority.rfind(':');
    std::string_view name = authority;
    if (colon != std::string_view::npos) {
      port = authority.substr(colon + 1);
      name = authority.substr(0, colon);
    }
    for (char c : name) {
      if (!IsHostChar(c)) {
        return ParseError(text, Format("invalid character %q in host name", std::string(1, c)));
      }
    }
    UTIL_RETURN_IF_ERROR(CheckEscapes(text, name));
  }
  if (!AllDigits(port)) {
    return ParseError(text, Format("invalid port %q after host", Format(":%s", port)));
  }
  // The user info is gone by now, but port and brackets stay; Url::Hostname and Url::Port take
  // them apart later.
  return std::string(authority);
}

}  // namespace

std::string PathEscape(std::string_view segment) {
  std::string out;
  out.reserve(segment.size() + 8);
  // Dots are unreserved and would otherwise be kept. ".." becomes "%2E%2E", while "..." or "a.b"
  // is unchanged.
  bool dots_only = segment == "." || segment == "..";
  for (unsigned char c : segment) {
    if (IsUnreserved(c) && !dots_only) {
      out += static_cast<char>(c);
    } else {
      AppendEscaped(out, c);
    }
  }
  return out;
}

std::string QueryEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (unsigned char c : text) {
    if (IsUnreserved(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      // A literal "+" is not unreserved and becomes "%2B", so a plus in the output stands only for
      // a blank.
      out += '+';
    } else {
      AppendEscaped(out, c);
    }
  }
  return out;
}

Result<std::string> Unescape(std::string_view text, bool plus_as_space) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      if (i + 2 >= text.size()) {
        return Error(Format("invalid URL escape %q", text.substr(i)), ErrorKind::kParse);
      }
      int hi = HexValue(text[i + 1]);
      int lo = HexValue(text[i + 2]);
      if (hi < 0 || lo < 0) {
        return Error(Format("invalid URL escape %q", text.substr(i, 3)), ErrorKind::kParse);
      }
      // The decoded byte is not looked at again, so "%2541" yields "%41" and not "A".
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else if (c == '+' && plus_as_space) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

std::string EncodeQuery(const QueryValues& values) {
  std::string out;
  for (const auto& [key, list] : values) {
    std::string escaped_key = QueryEscape(key);
    // A key with an empty list adds nothing, while an empty value still gives "key=".
    for (const std::string& value : list) {
      if (!out.empty()) out += '&';
      out += escaped_key;
      out += '=';
      out += QueryEscape(value);
    }
  }
  return out;
}

std::string CleanPath(std::string_view path) {
  bool rooted = !path.empty() && path.front() == '/';
  std::vector<std::string_view> segments;
  size_t pos = 0;
  // pos ends one past the size, which stops the loop; an empty path gets one pass with an empty
  // segment. The segments are views into `path`, so nothing is copied until the result is built.
  while (pos <= path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    std::string_view seg = path.substr(pos, end - pos);
    pos = end + 1;
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      // A relative path keeps each ".." that has nothing left to remove, and a later ".." must not
      // remove it: "a/../../b" becomes "../b".
      if (!segments.empty() && segments.back() != "..") {
        segments.pop_back();
      } else if (!rooted) {
        segments.push_back(seg);
      }
      continue;
    }
    segments.push_back(seg);
  }
  if (segments.empty()) return std::string(rooted ? "/" : ".");
  std::string out;
  for (size_t i = 0; i < segments.size(); ++i) {
    if (i > 0 || rooted) out += '/';
    out += segments[i];
  }
  return out;
}

std::string JoinPath(std::string_view base, std::string_view path) {
  std::string joined;
  if (base.empty()) {
    joined = std::string(path);
  } else if (path.empty()) {
    joined = std::string(base);
  } else {
    joined = Format("%s/%s", base, path);
  }
  // Two empty inputs give an empty text here, where CleanPath would return ".".
  if (joined.empty()) return "";
  std::string out = CleanPath(joined);
  // CleanPath drops the closing slash, so it is put back when `path` had one. The test on `out`
  // keeps the root from becoming "//".
  if (!path.empty() && path.back() == '/' && out.back() != '/') out += '/';
  return out;
}

std::string Url::Hostname() const {
  std::string_view h = host;
  if (!h.empty() && h.front() == '[') {
    size_t close = h.find(']');
    // For "[::1]:8080" the bracket closes at index 4, so three characters from index 1 give "::1".
    // Without a closing bracket, everything after the "[" is returned.
    return std::string(h.substr(1, close == std::string_view::npos ? h.size() - 1 : close - 1));
  }
  size_t colon = h.rfind(':');
  return std::string(colon == std::string_view::npos ? h : h.substr(0, colon));
}

std::string Url::Port() const {
  std::string_view h = host;
  size_t from = 0;
  if (!h.empty() && h.front() == '[') {
    // Starting at the bracket skips the colons inside an IPv6 address.
    from = h.find(']');
    if (from == std::string_view::npos) return "";
  }
  size_t colon = h.find(':', from);
  return colon == std::string_view::npos ? "" : std::string(h.substr(colon + 1));
}

Result<Url> ParseUrl(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return ParseError(text, "invalid control character in URL");
  }
  Url url;
  std::string_view rest = text;

  // The fragment goes first, because a ":" or "?" after the "#" must not be taken for the end of a
  // scheme or the start of a query.
  size_t hash = rest.find('#');
  if (hash != std::string_view::npos) {
    url.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }

  // A scheme is letters, digits, "+", "-" and "." before the first ":", starting with a letter.
  for (size_t i = 0; i < rest.size(); ++i) {
    char c = rest[i];
    if (c == ':') {
      if (i == 0) return ParseError(text, "missing protocol scheme");
      url.scheme = std::string(rest.substr(0, i));
      rest = rest.substr(i + 1);
      break;
    }
    // Any other character, such as "/" or "?", means there is no scheme, and `rest` stays whole.
    if (!IsSchemeChar(c, i == 0)) break;
  }

  size_t question = rest.find('?');
  if (question != std::string_view::npos) {
    url.raw_query = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }

  // "localhost:8080" ends here, with scheme "localhost" and opaque "8080". Callers expecting a
  // host must therefore check that it is not empty.
  if (!url.scheme.empty() && !rest.empty() && rest.front() != '/') {
    url.opaque = std::string(rest);
    return url;
  }

  if (rest.substr(0, 2) == "//") {
    rest = rest.substr(2);
    size_t slash = rest.find('/');
    // Without a slash, the npos length takes all of `rest` as authority and the path stays empty.
    std::string_view authority = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    Result<std::string> host = ParseAuthority(text, authority, &url.user_info);
    if (!host.ok()) return host.error();
    url.host = *host;
  } else if (url.scheme.empty()) {
    // A relative reference whose first segment holds a ":" would read as a scheme.
    size_t colon = rest.find(':');
    // A colon after the first slash is fine: "a/b:c" passes, while "1a:b" fails because a scheme
    // cannot start with a digit.
    if (colon != std::string_view::npos &&
        rest.substr(0, colon).find('/') == std::string_view::npos) {
      return ParseError(text, "first path segment in URL cannot contain colon");
    }
  }
  UTIL_RETURN_IF_ERROR(CheckEscapes(text, rest));
  url.path = std::string(rest);
  return url;
}

}  // namespace util
