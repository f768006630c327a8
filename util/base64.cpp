/*
 * Converts bytes to padded base64 and back, three bytes to four characters through a 24-bit
 * integer, with the decoding table derived from the encoding alphabet at compile time so that the
 * two directions agree.
 */
#include "util/base64.h"

#include <array>
#include <cstdint>

#include "util/format.h"

namespace util {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Entries of -1 mark characters outside the alphabet, '=' among them. The index is cast to uint8_t
// because char may be signed.
constexpr std::array<int8_t, 256> MakeReverse() {
  std::array<int8_t, 256> table{};
  for (auto& v : table) v = -1;
  for (int i = 0; i < 64; ++i) table[static_cast<uint8_t>(kAlphabet[i])] = static_cast<int8_t>(i);
  return table;
}
constexpr std::array<int8_t, 256> kReverse = MakeReverse();

}  // namespace

std::string Base64Encode(std::string_view bytes) {
  std::string out;
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Without the uint8_t casts, a byte of 0x80 or more could sign-extend and spoil the bits of
    // its neighbours.
    uint32_t n = (static_cast<uint8_t>(bytes[i]) << 16) |
                 (static_cast<uint8_t>(bytes[i + 1]) << 8) | static_cast<uint8_t>(bytes[i + 2]);
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(kAlphabet[(n >> 6) & 63]);
    out.push_back(kAlphabet[n & 63]);
  }
  size_t rest = bytes.size() - i;
  if (rest == 1) {
    uint32_t n = static_cast<uint8_t>(bytes[i]) << 16;
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.append("==");
  } else if (rest == 2) {
    uint32_t n = (static_cast<uint8_t>(bytes[i]) << 16) | (static_cast<uint8_t>(bytes[i + 1]) << 8);
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(kAlphabet[(n >> 6) & 63]);
    out.push_back('=');
  }
  return out;
}

util::Result<std::string> Base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) {
    return Error("illegal base64 data: length is not a multiple of 4", ErrorKind::kParse);
  }
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    int pad = 0;
    // Padding is recognised just at the end of the last group. A '=' elsewhere goes through
    // kReverse, yields -1 and is rejected.
    if (last && text[i + 3] == '=') pad = text[i + 2] == '=' ? 2 : 1;
    uint32_t n = 0;
    for (int j = 0; j < 4; ++j) {
      char c = text[i + j];
      int v = 0;
      if (j >= 4 - pad) {
        v = 0;
      } else {
        v = kReverse[static_cast<uint8_t>(c)];
        if (v < 0) {
          return Error(Format("illegal base64 data at input byte %d", i + j), ErrorKind::kParse);
        }
      }
      n = (n << 6) | static_cast<uint32_t>(v);
    }
    // Bits that fall outside the decoded bytes must be zero, so each byte string has one accepted
    // encoding. "aGVsbG8=" passes, but "aGVsbG9=" sets such a bit and fails at byte 6, the last
    // character before the padding.
    if ((pad == 1 && (n & 0xff) != 0) || (pad == 2 && (n & 0xffff) != 0)) {
      return Error(Format("illegal base64 data at input byte %d", i + 4 - pad - 1),
                   ErrorKind::kParse);
    }
    out.push_back(static_cast<char>((n >> 16) & 0xff));
    if (pad < 2) out.push_back(static_cast<char>((n >> 8) & 0xff));
    if (pad < 1) out.push_back(static_cast<char>(n & 0xff));
  }
  return out;
}

}  // namespace util
