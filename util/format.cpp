#include "util/format.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "util/utf8.h"

namespace util {

FormatArg ToFormatArg(std::string_view s) { return FormatArg{std::string(s), true}; }
FormatArg ToFormatArg(const Error& e) { return FormatArg{e.message(), true}; }
FormatArg ToFormatArg(bool b) { return FormatArg{b ? "true" : "false", false}; }
FormatArg ToFormatArg(double d) {
  char buf[64];
  // Whole numbers below 1e21 print without an exponent, so 1000000.0 gives "1000000" where %g
  // would give "1e+06". The size limit also keeps the digits within buf. Everything else,
  // infinities and NaN included, goes through %g with six significant digits.
  if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e21) {
    std::snprintf(buf, sizeof buf, "%.0f", d);
  } else {
    std::snprintf(buf, sizeof buf, "%g", d);
  }
  return FormatArg{buf, false};
}

std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      unsigned cp = 0;
      const size_t n = Utf8Length(s, i, &cp);
      if (n != 0) {
        out.append(s.substr(i, n));
        // The loop adds one more, so this lands on the byte after the sequence. An invalid byte
        // gives length 0 and falls through to the \x form below.
        i += n - 1;
        continue;
      }
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c >= 0x7f) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

std::string FormatArgs(std::string_view format, const std::vector<FormatArg>& args) {
  std::string out;
  out.reserve(format.size() + 32);
  size_t next = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    // A lone "%" at the very end has no verb and is copied as it stands.
    if (c != '%' || i + 1 == format.size()) {
      out += c;
      continue;
    }
    char verb = format[++i];
    if (verb == '%') {
      out += '%';
      continue;
    }
    if (verb == '+' || verb == '#') {  // %+v and %#v print the plain form here
      if (i + 1 < format.size()) verb = format[++i];
    }
    // Too few arguments leave a visible mark such as "%!d(MISSING)" instead of failing; surplus
    // arguments are ignored.
    if (next >= args.size()) {
      out += "%!";
      out += verb;
      out += "(MISSING)";
      continue;
    }
    const FormatArg& arg = args[next++];
    if (verb == 'q') {
      out += arg.is_text ? Quote(arg.text) : arg.text;
    } else {
      out += arg.text;
    }
  }
  return out;
}

std::string MaskOccurrences(std::string_view text, std::vector<std::string> values,
                            std::string_view mask) {
  std::erase_if(values, [](const std::string& v) { return v.size() < kMinMaskedBytes; });
  // Longest first, so that of "abcdef" and "abcd" starting at the same place the longer is masked.
  // Equal values become neighbours, which std::unique needs.
  std::sort(values.begin(), values.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() > b.size() : a < b;
  });
  values.erase(std::unique(values.begin(), values.end()), values.end());
  if (values.empty()) return std::string(text);
  // next[k]: where values[k] next occurs at or after `copied`.
  std::vector<size_t> next(values.size());
  for (size_t k = 0; k < values.size(); ++k) next[k] = text.find(values[k]);
  std::string out;
  size_t copied = 0;
  for (;;) {
    size_t at = std::string_view::npos, which = 0;
    for (size_t k = 0; k < values.size(); ++k) {
      // npos is the largest size_t, so a value that no longer occurs is never chosen. The strict
      // comparison leaves a tie with the earlier, longer value.
      if (next[k] < at) {
        at = next[k];
        which = k;
      }
    }
    if (at == std::string_view::npos) break;
    out.append(text.substr(copied, at - copied));
    out.append(mask);
    copied = at + values[which].size();
    for (size_t k = 0; k < values.size(); ++k) {
      // Only matches that began inside the stretch just masked are searched again; later positions
      // still hold.
      if (next[k] != std::string_view::npos && next[k] < copied) {
        next[k] = text.find(values[k], copied);
      }
    }
  }
  out.append(text.substr(copied));
  return out;
}

std::vector<std::string> JsonQuotedForms(const std::string& text) {
  std::vector<std::string> out{text};
  auto add = [&](std::string form) {
    if (std::find(out.begin(), out.end(), form) == out.end()) out.push_back(std::move(form));
  };
  for (bool ascii : {false, true}) {
    std::string quoted =
        nlohmann::json(text).dump(-1, ' ', ascii, nlohmann::json::error_handler_t::replace);
    quoted = quoted.substr(1, quoted.size() - 2);
    std::string html;
    for (char c : quoted) {
      if (c == '<') {
        html += "\\u003c";
      } else if (c == '>') {
        html += "\\u003e";
      } else if (c == '&') {
        html += "\\u0026";
      } else {
        html += c;
      }
    }
    add(std::move(quoted));
    add(std::move(html));
  }
  return out;
}

}  // namespace util
