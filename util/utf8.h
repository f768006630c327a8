// UTF-8 at the edges where text from elsewhere (a server's headers, a file) must become text that
// a UTF-8-only reader accepts: the host's plugin protocol refuses a message whose strings are not
// valid UTF-8.
//
//   util::ValidUtf8("caf\xe9")   // "caf\xef\xbf\xbd": the stray byte becomes U+FFFD
#ifndef UTIL_UTF8_H_
#define UTIL_UTF8_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace util {

// The length of the valid UTF-8 sequence that starts at `s[i]` (2 to 4 bytes), storing its code
// point in `*cp`; 0 when the bytes there are not one (ASCII included, overlong forms, surrogates
// and code points above U+10FFFF too), leaving `*cp` as it was.
size_t Utf8Length(std::string_view s, size_t i, unsigned* cp);

// Appends the UTF-8 encoding of the code point `cp` (at most U+10FFFF) to `*out`.
void AppendUtf8(std::string* out, unsigned cp);

// `s` with each byte that is not part of a valid UTF-8 sequence replaced by U+FFFD; valid text
// comes back unchanged.
std::string ValidUtf8(std::string_view s);

}  // namespace util

#endif  // UTIL_UTF8_H_
