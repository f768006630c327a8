// Printf-style text building with the verbs the provider's messages use:
//   %v  a value in its plain form     %s  a text      %d  a decimal integer
//   %q  a double-quoted text with escapes              %%  a percent sign
// Arguments may be texts, integers, floating-point numbers, booleans or util::Error (its message).
//
//   util::Format("could not parse '%v' as a valid CIDR: %v", text, err)
#ifndef UTIL_FORMAT_H_
#define UTIL_FORMAT_H_

#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "util/error.h"

namespace util {

// One formatted argument: its plain text, and whether it is a text (for %q).
struct FormatArg {
  std::string text;
  bool is_text = false;
};

FormatArg ToFormatArg(std::string_view s);
inline FormatArg ToFormatArg(const std::string& s) { return ToFormatArg(std::string_view(s)); }
inline FormatArg ToFormatArg(const char* s) { return ToFormatArg(std::string_view(s)); }
FormatArg ToFormatArg(const Error& e);
FormatArg ToFormatArg(bool b);
FormatArg ToFormatArg(double d);
template <class T>
requires(std::is_integral_v<T> && !std::is_same_v<T, bool>) FormatArg ToFormatArg(T n) {
  return FormatArg{std::to_string(n), false};
}

std::string FormatArgs(std::string_view format, const std::vector<FormatArg>& args);

template <class... Args>
std::string Format(std::string_view format, const Args&... args) {
  return FormatArgs(format, std::vector<FormatArg>{ToFormatArg(args)...});
}

// A double-quoted text with Go-style escapes (\", \\, \n, \t, \xNN for other control bytes and
// for bytes that are not part of valid UTF-8); valid UTF-8 text beyond ASCII stays as it is.
std::string Quote(std::string_view s);

// Values shorter than this are never masked: they would mask ordinary words and digits of a text.
inline constexpr size_t kMinMaskedBytes = 4;

// `text` with every occurrence of each of `values` replaced by `mask`, in one pass from the left;
// where values overlap, the longest one that starts first is masked. Values shorter than
// kMinMaskedBytes are ignored.
std::string MaskOccurrences(std::string_view text, std::vector<std::string> values,
                            std::string_view mask);

// `text` and the other forms in which a JSON writer puts it between the quotes of a string: with
// the standard escapes, text beyond ASCII either as it is or in \u escapes, and each of those with
// <, > and & in \u escapes as well (as HTML-safe writers put them). Each form once, `text` first.
// Masking all of them hides a secret that an answer quotes inside JSON.
std::vector<std::string> JsonQuotedForms(const std::string& text);

}  // namespace util

#endif  // UTIL_FORMAT_H_
