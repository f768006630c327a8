/*
 * Writes compact JSON text and reads it back one value at a time. The writer's methods append to
 * one string and leave commas, colons and brackets to the caller. The reader's methods share one
 * position and one nesting depth: Enter raises the depth, Leave lowers it, and the Begin and Next
 * calls combine these with Key and Separator. Syntax errors are built from the current position,
 * so a failed read leaves the reader partway through the text, with no way back to the value's
 * start.
 */
#include "vastrel/internal/models/json.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "util/ascii.h"
#include "util/charconv.h"
#include "util/format.h"
#include "util/utf8.h"
#include "vastrel/internal/models/record.h"

namespace vastrel::models::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void AppendUnicodeEscape(std::string* out, unsigned cp) {
  char buf[6] = {
      '\\',          'u', kHex[(cp >> 12) & 0xf], kHex[(cp >> 8) & 0xf], kHex[(cp >> 4) & 0xf],
      kHex[cp & 0xf]};
  out->append(buf, 6);
}

using util::AppendUtf8;
using util::HexValue;
using util::IsDigit;
using util::Utf8Length;

}  // namespace

void Writer::String(std::string_view s) {
  out_ += '"';
  size_t run = 0;  // start of the pending run of bytes copied unchanged
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // Bytes that pass here stay in the pending run and are appended in one piece when an escape or
    // the end of the text comes.
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&') {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      unsigned cp = 0;
      const size_t n = Utf8Length(s, i, &cp);
      // Valid sequences join the run as they are. The two excepted code points are legal in JSON
      // strings but ended a line in older JavaScript.
      if (n != 0 && cp != 0x2028 && cp != 0x2029) {
        i += n;
        continue;
      }
      out_.append(s.substr(run, i - run));
      if (n == 0) {
        AppendUtf8(&out_, 0xfffd);
      } else {
        AppendUnicodeEscape(&out_, cp);
      }
      // A broken sequence advances by one byte only, so the next byte gets its own test: ff 41
      // gives U+FFFD followed by A.
      i += n == 0 ? 1 : n;
      run = i;
      continue;
    }
    out_.append(s.substr(run, i - run));
    switch (c) {
      case '"':
        out_.append("\\\"");
        break;
      case '\\':
        out_.append("\\\\");
        break;
      case '\n':
        out_.append("\\n");
        break;
      case '\r':
        out_.append("\\r");
        break;
      case '\t':
        out_.append("\\t");
        break;
      default:
        // Reached by the remaining control bytes and by '<', '>' and '&'.
        AppendUnicodeEscape(&out_, c);
    }
    run = ++i;
  }
  out_.append(s.substr(run));
  out_ += '"';
}

void Writer::Int(int64_t v) {
  // The longest value, -9223372036854775808, takes 20 characters, so the conversion cannot run out
  // of room.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void Writer::Double(double v) {
  if (!std::isfinite(v)) {
    out_.append("null");
    return;
  }
  char buf[64];
  const double a = std::fabs(v);
  // Zero is below 1e-6 too and has to be kept out of the exponent form explicitly.
  const bool exponent = a != 0 && (a < 1e-6 || a >= 1e21);
  auto r = util::DoubleToChars(buf, buf + sizeof buf, v,
                               exponent ? std::chars_format::scientific : std::chars_format::fixed);
  std::string_view text(buf, r.ptr - buf);
  // "1e-07" -> "1e-7": a negative two-digit exponent keeps no leading zero.
  const size_t n = text.size();
  // For "1e-07" n is 5, so the test sees 'e', '-' and '0' at 1 to 3 and writes "1e-" plus "7".
  // "1e-10" has a '1' there and stays whole; positive exponents start at 21 and have no leading
  // zero.
  if (exponent && n >= 4 && text[n - 4] == 'e' && text[n - 3] == '-' && text[n - 2] == '0') {
    out_.append(text.substr(0, n - 2));
    out_ += text[n - 1];
    return;
  }
  out_.append(text);
}

std::string_view KindName(Kind kind) {
  switch (kind) {
    case Kind::kNull:
      return "null";
    case Kind::kBool:
      return "bool";
    case Kind::kNumber:
      return "number";
    case Kind::kString:
      return "string";
    case Kind::kObject:
      return "object";
    case Kind::kArray:
      return "array";
    case Kind::kEnd:
      return "end of input";
    case Kind::kInvalid:
      break;
  }
  return "invalid value";
}

util::Error TypeError(std::string_view what, std::string_view record, std::string_view key,
                      std::string_view type) {
  if (key.empty()) {
    return util::Error(util::Format("json: cannot unmarshal %s into value of type %s", what, type),
                       util::ErrorKind::kParse);
  }
  return util::Error(util::Format("json: cannot unmarshal %s into field %s.%s of type %s", what,
                                  record, key, type),
                     util::ErrorKind::kParse);
}

void Reader::SkipSpace() {
  while (pos_ < text_.size() && util::IsJSONSpace(text_[pos_])) ++pos_;
}

Kind Reader::Peek() {
  SkipSpace();
  if (pos_ >= text_.size()) return Kind::kEnd;
  switch (text_[pos_]) {
    case 'n':
      return Kind::kNull;
    case 't':
    case 'f':
      return Kind::kBool;
    case '"':
      return Kind::kString;
    case '{':
      return Kind::kObject;
    case '[':
      return Kind::kArray;
    default:
      // JSON numbers cannot start with '+' or '.', so both give kInvalid.
      return text_[pos_] == '-' || IsDigit(text_[pos_]) ? Kind::kNumber : Kind::kInvalid;
  }
}

bool Reader::AtEnd() {
  SkipSpace();
  return pos_ >= text_.size();
}

util::Error Reader::SyntaxError(std::string_view what) {
  // This test must come first, because the message below reads the byte at `pos_`.
  if (pos_ >= text_.size()) {
    return util::Error("unexpected end of JSON input", util::ErrorKind::kParse);
  }
  return util::Error(util::Format("invalid character %q %s (offset %d)",
                                  std::string_view(&text_[pos_], 1), what, pos_),
                     util::ErrorKind::kParse);
}

util::Status Reader::Literal(std::string_view word) {
  if (text_.substr(pos_, word.size()) != word) {
    // Point at the first byte that differs.
    size_t i = 0;
    while (pos_ + i < text_.size() && i < word.size() && text_[pos_ + i] == word[i]) ++i;
    // For "nulx" the error names the 'x' at offset 3; a cut-off "nul" moves to the end of the text
    // and is reported as unexpected end.
    pos_ += i;
    return SyntaxError(util::Format("in literal %s", word));
  }
  pos_ += word.size();
  return {};
}

util::Status Reader::ReadNull() {
  SkipSpace();
  return Literal("null");
}

util::Status Reader::ReadBool(bool* out) {
  SkipSpace();
  if (pos_ < text_.size() && text_[pos_] == 't') {
    UTIL_RETURN_IF_ERROR(Literal("true"));
    *out = true;
    return {};
  }
  // Whatever does not start with 't' is matched against "false", so a value of another kind fails
  // at its first byte.
  UTIL_RETURN_IF_ERROR(Literal("false"));
  *out = false;
  return {};
}

// Hands out a view into the text without converting it, so the caller picks the numeric type and
// the text must outlive the view.
util::Status Reader::ReadNumber(std::string_view* out) {
  SkipSpace();
  const size_t start = pos_;
  const char* where = nullptr;
  if (!util::ScanJSONNumber(text_, start, &pos_, &where)) return SyntaxError(where);
  *out = text_.substr(start, pos_ - start);
  return {};
}

util::Status Reader::ReadString(std::string* out) {
  SkipSpace();
  if (pos_ >= text_.size() || text_[pos_] != '"') return SyntaxError("looking for a string");
  ++pos_;
  out->clear();
  // Start of the bytes not yet copied. Each branch that adds something other than the source bytes
  // must first append the run and then restart it behind what it consumed.
  size_t run = pos_;
  while (true) {
    if (pos_ >= text_.size()) return SyntaxError("in string literal");
    const char c = text_[pos_];
    if (c == '"') {
      out->append(text_.substr(run, pos_ - run));
      ++pos_;
      return {};
    }
    if (static_cast<unsigned char>(c) < 0x20) return SyntaxError("in string literal");
    if (static_cast<unsigned char>(c) >= 0x80) {
      unsigned cp = 0;
      const size_t n = Utf8Length(text_, pos_, &cp);
      if (n != 0) {
        pos_ += n;
        continue;
      }
      out->append(text_.substr(run, pos_ - run));
      AppendUtf8(out, 0xfffd);
      run = ++pos_;
      continue;
    }
    if (c != '\\') {
      ++pos_;
      continue;
    }
    out->append(text_.substr(run, pos_ - run));
    ++pos_;
    if (pos_ >= text_.size()) return SyntaxError("in string escape code");
    const char e = text_[pos_++];
    switch (e) {
      case '"':
        *out += '"';
        break;
      case '\\':
        *out += '\\';
        break;
      case '/':
        *out += '/';
        break;
      case 'b':
        *out += '\b';
        break;
      case 'f':
        *out += '\f';
        break;
      case 'n':
        *out += '\n';
        break;
      case 'r':
        *out += '\r';
        break;
      case 't':
        *out += '\t';
        break;
      case 'u': {
        // Moves `pos_` only after four good digits, so a failure leaves it at the first of them.
        auto hex4 = [&](unsigned* v) {
          if (pos_ + 4 > text_.size()) return false;
          *v = 0;
          for (int i = 0; i < 4; ++i) {
            const int h = HexValue(text_[pos_ + i]);
            if (h < 0) return false;
            *v = *v * 16 + h;
          }
          pos_ += 4;
          return true;
        };
        unsigned cp;
        if (!hex4(&cp)) return SyntaxError("in \\u hexadecimal character escape");
        if (cp >= 0xd800 && cp < 0xdc00) {
          // A high surrogate counts only when a low one follows; otherwise it is U+FFFD.
          unsigned lo = 0;
          const size_t save = pos_;
          if (pos_ + 2 <= text_.size() && text_[pos_] == '\\' && text_[pos_ + 1] == 'u') {
            pos_ += 2;
            if (hex4(&lo) && lo >= 0xdc00 && lo < 0xe000) {
              cp = 0x10000 + ((cp - 0xd800) << 10) + (lo - 0xdc00);
            } else {
              // Go back to the backslash, so that the second escape is decoded on its own in the
              // next round, or reported there if it is malformed.
              pos_ = save;
              cp = 0xfffd;
            }
          } else {
            cp = 0xfffd;
          }
        } else if (cp >= 0xdc00 && cp < 0xe000) {
          cp = 0xfffd;
        }
        AppendUtf8(out, cp);
        break;
      }
      default:
        // Step back so that the error names the character after the backslash.
        --pos_;
        return SyntaxError("in string escape code");
    }
    run = pos_;
  }
}

util::Status Reader::Enter(char open) {
  SkipSpace();
  if (pos_ >= text_.size() || text_[pos_] != open) {
    return SyntaxError(open == '{' ? "looking for an object" : "looking for an array");
  }
  // The depth counts containers open at the same time: kMaxJSONDepth nested ones pass and one more
  // fails. Leave takes the count back, so siblings do not add up.
  if (++depth_ > kMaxJSONDepth) {
    return util::Error("exceeded max depth", util::ErrorKind::kParse);
  }
  ++pos_;
  return {};
}

util::Status Reader::Key(std::string_view* key) {
  SkipSpace();
  if (pos_ >= text_.size() || text_[pos_] != '"') {
    return SyntaxError("looking for beginning of object key string");
  }
  // Fast path: a plain ASCII key without escapes is a view into the text.
  size_t end = pos_ + 1;
  while (end < text_.size()) {
    const unsigned char c = static_cast<unsigned char>(text_[end]);
    if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
    ++end;
  }
  // Otherwise `pos_` is still at the opening quote and ReadString starts over from there. That key
  // is a view into `key_scratch_`, which a later escaped or non-ASCII key overwrites, even one
  // inside this member's value, so use or copy the key before reading the value.
  if (end < text_.size() && text_[end] == '"') {
    *key = text_.substr(pos_ + 1, end - pos_ - 1);
    pos_ = end + 1;
  } else {
    UTIL_RETURN_IF_ERROR(ReadString(&key_scratch_));
    *key = key_scratch_;
  }
  SkipSpace();
  if (pos_ >= text_.size() || text_[pos_] != ':') {
    return SyntaxError("after object key");
  }
  ++pos_;
  return {};
}

bool Reader::Leave(char close) {
  SkipSpace();
  if (pos_ >= text_.size() || text_[pos_] != close) return false;
  ++pos_;
  --depth_;
  return true;
}

util::Status Reader::Separator(std::string_view after) {
  // Blanks are not skipped here; the callers run Leave first, which has done so.
  if (pos_ >= text_.size() || text_[pos_] != ',') return SyntaxError(after);
  ++pos_;
  return {};
}

util::Status Reader::BeginObject(bool* more, std::string_view* key) {
  UTIL_RETURN_IF_ERROR(Enter('{'));
  *more = !Leave('}');
  if (!*more) return {};
  return Key(key);
}

// After a comma Key insists on a quote, so {"a":1,} fails at the closing brace.
util::Status Reader::NextMember(bool* more, std::string_view* key) {
  *more = !Leave('}');
  if (!*more) return {};
  UTIL_RETURN_IF_ERROR(Separator("after object key:value pair"));
  return Key(key);
}

util::Status Reader::BeginArray(bool* more) {
  UTIL_RETURN_IF_ERROR(Enter('['));
  *more = !Leave(']');
  return {};
}

// A comma only promises a value: for [1,] `more` is true, and the error comes when the next read
// meets the bracket.
util::Status Reader::NextElement(bool* more) {
  *more = !Leave(']');
  if (!*more) return {};
  return Separator("after array element");
}

// For {"a":[1]} `open` grows to "oa"; after the 1, NextElement meets ']' and pops 'a', then
// NextMember meets '}' and pops 'o', which ends the loop.
util::Status Reader::SkipValue(std::string_view* raw) {
  SkipSpace();
  const size_t start = pos_;
  // Open containers of this value, innermost last: 'o' object, 'a' array.
  std::string open;
  std::string scratch;
  while (true) {
    bool more = false;
    std::string_view key;
    switch (Peek()) {
      case Kind::kNull:
        UTIL_RETURN_IF_ERROR(ReadNull());
        break;
      case Kind::kBool: {
        bool b;
        UTIL_RETURN_IF_ERROR(ReadBool(&b));
        break;
      }
      case Kind::kNumber: {
        std::string_view n;
        UTIL_RETURN_IF_ERROR(ReadNumber(&n));
        break;
      }
      case Kind::kString:
        // The text is thrown away, but decoding it makes a bad escape fail in skipped values too.
        UTIL_RETURN_IF_ERROR(ReadString(&scratch));
        break;
      case Kind::kObject:
        UTIL_RETURN_IF_ERROR(BeginObject(&more, &key));
        // With a first member pending, `continue` goes round the outer loop to read it; an empty
        // object counts as a finished value.
        if (more) {
          open += 'o';
          continue;
        }
        break;
      case Kind::kArray:
        UTIL_RETURN_IF_ERROR(BeginArray(&more));
        if (more) {
          open += 'a';
          continue;
        }
        break;
      case Kind::kEnd:
      case Kind::kInvalid:
        return SyntaxError("looking for beginning of value");
    }
    // One value is done; close every container it ends.
    while (!open.empty()) {
      if (open.back() == 'o') {
        UTIL_RETURN_IF_ERROR(NextMember(&more, &key));
      } else {
        UTIL_RETURN_IF_ERROR(NextElement(&more));
      }
      if (more) break;
      open.pop_back();
    }
    if (open.empty()) break;
  }
  // The view starts after the leading blanks and ends right behind the value's last byte.
  if (raw != nullptr) *raw = text_.substr(start, pos_ - start);
  return {};
}

// The value readers stop right behind their value, so without this call the x in "{} x" would go
// unnoticed.
util::Status Reader::Finish() {
  SkipSpace();
  if (pos_ < text_.size()) return SyntaxError("after top-level value");
  return {};
}

}  // namespace vastrel::models::json
