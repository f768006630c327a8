/*
 * Splits a media type header value into a lower-cased "type/subtype" and a map of parameters. The
 * text is cut at the first semicolon: what precedes it must be exactly token, slash, token, and
 * the rest is read as parameters. The Take helpers shorten the view they are given, so each step
 * starts where the last one stopped. The first fault ends the parse with a "mime: ..." error.
 */
#include "rest/media_type.h"

#include <cctype>

#include "util/format.h"

namespace rest {
namespace {

bool IsTokenChar(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  // Rules out blanks, control characters, DEL and bytes from 0x80 up. The unsigned copy keeps high
  // bytes from comparing as negative.
  if (u <= 0x20 || u >= 0x7f) return false;
  static constexpr std::string_view kSeparators = "()<>@,;:\\\"/[]?={}";
  return kSeparators.find(c) == std::string_view::npos;
}

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Takes the token at the start of `s`; returns it (empty when there is none).
std::string_view TakeToken(std::string_view& s) {
  size_t n = 0;
  while (n < s.size() && IsTokenChar(s[n])) ++n;
  std::string_view token = s.substr(0, n);
  s.remove_prefix(n);
  return token;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

util::Error MediaTypeError(std::string_view reason) {
  return util::Error(util::Format("mime: %s", reason), util::ErrorKind::kParse);
}

// A quoted string at the start of `s` (which begins with '"'): its unescaped content.
std::optional<std::string> TakeQuoted(std::string_view& s) {
  std::string out;
  for (size_t i = 1; i < s.size(); ++i) {
    char c = s[i];
    if (c == '"') {
      // The view moves past the closing quote only on success; an unterminated string leaves it
      // untouched.
      s.remove_prefix(i + 1);
      return out;
    }
    // The byte after a backslash is taken literally, so an escaped quote does not end the string.
    if (c == '\\') {
      if (++i == s.size()) break;
      c = s[i];
    }
    out += c;
  }
  return std::nullopt;
}

}  // namespace

util::Result<MediaType> ParseMediaType(std::string_view text) {
  std::string_view rest = text;
  size_t semi = rest.find(';');
  std::string_view base = TrimSpace(rest.substr(0, semi));
  // The leading semicolon stays in `rest`, because the loop below demands one before each
  // parameter.
  rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi);

  if (base.empty()) return MediaTypeError("no media type");
  std::string_view type = TakeToken(base);
  if (type.empty()) return MediaTypeError("expected token");
  if (base.empty() || base.front() != '/')
    return MediaTypeError("expected slash after first token");
  base.remove_prefix(1);
  std::string_view subtype = TakeToken(base);
  if (subtype.empty()) return MediaTypeError("expected token after slash");
  if (!base.empty()) return MediaTypeError("unexpected content after media subtype");

  MediaType mt;
  mt.type = Lower(type) + "/" + Lower(subtype);
  while (!rest.empty()) {
    rest = TrimSpace(rest);
    if (rest.empty()) break;
    if (rest.front() != ';') return MediaTypeError("invalid media parameter");
    rest.remove_prefix(1);
    rest = TrimSpace(rest);
    if (rest.empty()) break;  // a trailing ";" is tolerated
    std::string_view name = TakeToken(rest);
    if (name.empty() || rest.empty() || rest.front() != '=') {
      return MediaTypeError("invalid media parameter");
    }
    rest.remove_prefix(1);
    std::string value;
    if (!rest.empty() && rest.front() == '"') {
      std::optional<std::string> quoted = TakeQuoted(rest);
      if (!quoted) return MediaTypeError("invalid media parameter");
      value = *quoted;
    } else {
      std::string_view token = TakeToken(rest);
      if (token.empty()) return MediaTypeError("invalid media parameter");
      value = std::string(token);
    }
    // Names are lower-cased before the insert, so "Charset" and "charset" collide. On a collision
    // `it` points at the earlier entry, which supplies the name for the error.
    auto [it, inserted] = mt.params.emplace(Lower(name), std::move(value));
    if (!inserted) return MediaTypeError(util::Format("duplicate parameter name %q", it->first));
  }
  return mt;
}

}  // namespace rest
