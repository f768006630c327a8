// Standard base64 (RFC 4648 alphabet "A-Z a-z 0-9 + /", with "=" padding).
//
//   util::Base64Encode("hello")            // "aGVsbG8="
//   util::Base64Decode("aGVsbG8=").value() // "hello"
#ifndef UTIL_BASE64_H_
#define UTIL_BASE64_H_

#include <string>
#include <string_view>

#include "util/error.h"

namespace util {

// The padded encoding of `bytes`; an empty input gives an empty text.
std::string Base64Encode(std::string_view bytes);

// The bytes that `text` encodes. Padding is required (the length must be a multiple of four);
// fails with kParse on any byte outside the alphabet, misplaced padding, or non-zero trailing bits.
util::Result<std::string> Base64Decode(std::string_view text);

}  // namespace util

#endif  // UTIL_BASE64_H_
