/*
 * Checks and repairs UTF-8 one sequence at a time. ValidUtf8 walks its input, copies ASCII bytes
 * directly and asks Utf8Length about any other byte. It then copies the whole sequence, or writes
 * U+FFFD through AppendUtf8 and moves on. No state is kept between calls.
 */
#include "util/utf8.h"

namespace util {

size_t Utf8Length(std::string_view s, size_t i, unsigned* cp) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  // Read before any size check, so the caller must pass i < s.size(); the loop in ValidUtf8
  // ensures it.
  const unsigned c = b(0);
  size_t n;
  unsigned v, min;
  // 0xc0 and 0xc1 could only start overlong forms, so the range begins at 0xc2.
  if (c >= 0xc2 && c <= 0xdf) {
    n = 2, v = c & 0x1f, min = 0x80;
  } else if (c >= 0xe0 && c <= 0xef) {
    n = 3, v = c & 0x0f, min = 0x800;
  } else if (c >= 0xf0 && c <= 0xf4) {
    n = 4, v = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((b(k) & 0xc0) != 0x80) return 0;
    v = (v << 6) | (b(k) & 0x3f);
  }
  // The lead byte alone does not rule out overlong forms: e0 80 80 decodes to 0, below its min of
  // 0x800.
  if (v < min || v > 0x10ffff || (v >= 0xd800 && v <= 0xdfff)) return 0;
  *cp = v;
  return n;
}

void AppendUtf8(std::string* out, unsigned cp) {
  if (cp < 0x80) {
    *out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out += static_cast<char>(0xc0 | (cp >> 6));
    *out += static_cast<char>(0x80 | (cp & 0x3f));
  } else if (cp < 0x10000) {
    *out += static_cast<char>(0xe0 | (cp >> 12));
    *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    *out += static_cast<char>(0x80 | (cp & 0x3f));
  } else {
    *out += static_cast<char>(0xf0 | (cp >> 18));
    *out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
    *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    *out += static_cast<char>(0x80 | (cp & 0x3f));
  }
}

std::string ValidUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      out += s[i++];
      continue;
    }
    unsigned cp = 0;
    const size_t n = Utf8Length(s, i, &cp);
    if (n == 0) {
      AppendUtf8(&out, 0xfffd);
      // Skipping one byte keeps what follows a broken lead: "\xe2A" becomes U+FFFD and "A".
      ++i;
      continue;
    }
    out.append(s.substr(i, n));
    i += n;
  }
  return out;
}

}  // namespace util
