#include "rest/logging_transport.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <nlohmann/json.hpp>
#include <vector>

#include "util/ascii.h"
#include "util/format.h"
#include "util/log.h"
#include "util/url.h"

namespace rest {

namespace {

constexpr const char* kRequestFrame =
    "%s API Request Details:\n---[ REQUEST ]---------------------------------------\n%s\n"
    "-----------------------------------------------------";
constexpr const char* kResponseFrame =
    "%s API Response Details:\n---[ RESPONSE ]--------------------------------------\n%s\n"
    "-----------------------------------------------------";

using util::HexValue;

// The member name between the quotes of `raw`, with the escapes of ASCII characters decoded (so
// that "pass\u0077ord" is still "password"); other escapes stay as written.
std::string DecodeKey(std::string_view raw) {
  std::string out;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\\' || i + 1 >= raw.size()) {
      out += raw[i];
      continue;
    }
    char e = raw[++i];
    if (e == 'u' && i + 4 < raw.size()) {
      int v = 0;
      bool ok = true;
      for (size_t k = 1; k <= 4; ++k) {
        int h = HexValue(raw[i + k]);
        ok = ok && h >= 0;
        v = v * 16 + std::max(h, 0);
      }
      if (ok && v < 0x80) {
        out += static_cast<char>(v);
        i += 4;
        continue;
      }
      out += '\\';
      out += e;
    } else if (e == '"' || e == '\\' || e == '/') {
      out += e;
    } else {
      out += '\\';
      out += e;
    }
  }
  return out;
}

class KeyMatcher {
 public:
  explicit KeyMatcher(const MaskedKeys& keys) : keys_(keys) {
    for (const std::string& k : keys_) {
      min_ = std::min(min_, k.size());
      max_ = std::max(max_, k.size());
    }
  }

  // Whether the raw text between a member name's quotes names a masked member.
  bool Matches(std::string_view raw) const {
    if (keys_.empty()) return false;
    if (raw.find('\\') != std::string_view::npos) return Contains(DecodeKey(raw));
    return raw.size() >= min_ && raw.size() <= max_ && Contains(raw);
  }

 private:
  bool Contains(std::string_view key) const {
    return std::find(keys_.begin(), keys_.end(), key) != keys_.end();
  }

  const MaskedKeys& keys_;
  size_t min_ = SIZE_MAX;
  size_t max_ = 0;
};

// The end of the string whose opening quote is at `open` (one past its closing quote), or npos
// when it is not a valid JSON string.
size_t ScanString(std::string_view s, size_t open) {
  size_t i = open + 1;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '"') return i + 1;
    if (c < 0x20) return std::string_view::npos;
    if (c != '\\') {
      ++i;
      continue;
    }
    if (i + 1 >= s.size()) return std::string_view::npos;
    char e = s[i + 1];
    if (e == 'u') {
      if (i + 5 >= s.size()) return std::string_view::npos;
      for (size_t k = 2; k <= 5; ++k) {
        if (HexValue(s[i + k]) < 0) return std::string_view::npos;
      }
      i += 6;
    } else if (std::strchr("\"\\/bfnrt", e) != nullptr && e != '\0') {
      i += 2;
    } else {
      return std::string_view::npos;
    }
  }
  return std::string_view::npos;
}

// The end of the number or literal starting at `i`, or npos.
size_t ScanScalar(std::string_view s, size_t i) {
  for (std::string_view word : {"true", "false", "null"}) {
    if (s.compare(i, word.size(), word) == 0) return i + word.size();
  }
  size_t end = 0;
  const char* where = nullptr;
  return util::ScanJSONNumber(s, i, &end, &where) ? end : std::string_view::npos;
}

enum class Emitted { kOk, kInvalid, kTooDeep, kTooLarge };

// Writes the JSON text `s` (one value, blanks around it allowed) to `out` with the values of
// masked members replaced by the mask, re-indented with one blank per level when `indent` is set
// and compact otherwise. One pass with an explicit stack: cost and output are linear in `s`.
// Stops with kTooDeep past `max_depth` levels or kTooLarge once the output passes `max_out` bytes
// (only when indenting), and with kInvalid when `s` is not one JSON text; `out` then holds a
// partial text that the caller drops.
Emitted EmitJson(std::string_view s, const KeyMatcher& keys, bool indent, size_t max_depth,
                 size_t max_out, std::string& out) {
  std::vector<char> stack;      // '{' or '['
  size_t hidden_at = SIZE_MAX;  // while set, the masked value at this depth is being skipped
  const size_t start = out.size();
  auto skip_space = [&](size_t i) {
    while (i < s.size() && util::IsJSONSpace(s[i])) ++i;
    return i;
  };
  auto emit = [&](std::string_view text) {
    if (hidden_at == SIZE_MAX) out.append(text);
  };
  auto newline = [&] {
    if (indent && hidden_at == SIZE_MAX) {
      out += '\n';
      out.append(stack.size(), ' ');
    }
  };

  size_t i = skip_space(0);
  bool want_key = false;  // the next token is a member name (or the end of its object)
  for (;;) {
    if (i >= s.size()) return Emitted::kInvalid;
    if (indent && out.size() - start > max_out) return Emitted::kTooLarge;
    if (want_key) {
      if (s[i] != '"') return Emitted::kInvalid;
      size_t end = ScanString(s, i);
      if (end == std::string_view::npos) return Emitted::kInvalid;
      std::string_view key = s.substr(i, end - i);
      size_t colon = skip_space(end);
      if (colon >= s.size() || s[colon] != ':') return Emitted::kInvalid;
      emit(key);
      emit(indent ? ": " : ":");
      i = skip_space(colon + 1);
      want_key = false;
      if (hidden_at == SIZE_MAX && keys.Matches(key.substr(1, key.size() - 2))) {
        out += '"';
        out += kMaskedValue;
        out += '"';
        hidden_at = stack.size();
      }
      continue;
    }
    // A value.
    char c = s[i];
    if (c == '{' || c == '[') {
      char close = c == '{' ? '}' : ']';
      size_t next = skip_space(i + 1);
      if (next < s.size() && s[next] == close) {
        emit(c == '{' ? "{}" : "[]");
        i = next + 1;
      } else {
        emit(std::string_view(&c, 1));
        stack.push_back(c);
        if (stack.size() > max_depth) return Emitted::kTooDeep;
        newline();
        i = next;
        want_key = c == '{';
        continue;
      }
    } else if (c == '"') {
      size_t end = ScanString(s, i);
      if (end == std::string_view::npos) return Emitted::kInvalid;
      emit(s.substr(i, end - i));
      i = end;
    } else {
      size_t end = ScanScalar(s, i);
      if (end == std::string_view::npos) return Emitted::kInvalid;
      emit(s.substr(i, end - i));
      i = end;
    }
    // After a value: its container goes on, ends, or the text ends.
    for (;;) {
      if (hidden_at == stack.size()) hidden_at = SIZE_MAX;
      i = skip_space(i);
      if (stack.empty()) return i == s.size() ? Emitted::kOk : Emitted::kInvalid;
      if (i >= s.size()) return Emitted::kInvalid;
      char top = stack.back();
      if (s[i] == ',') {
        emit(",");
        newline();
        i = skip_space(i + 1);
        want_key = top == '{';
        break;
      }
      if (s[i] != (top == '{' ? '}' : ']')) return Emitted::kInvalid;
      stack.pop_back();
      newline();
      emit(std::string_view(&s[i], 1));
      ++i;
    }
  }
}

// Masks the string values of masked members in text that is not one JSON text per line (a body
// spread over several lines, a cut or broken text). One linear scan: every quote is looked at
// once as the possible start of a member name.
void MaskText(std::string_view text, const KeyMatcher& keys, std::string& out) {
  size_t copied = 0;  // text[0, copied) is in `out`
  size_t i = 0;
  while (i < text.size()) {
    const void* q = std::memchr(text.data() + i, '"', text.size() - i);
    if (q == nullptr) break;
    size_t open = static_cast<const char*>(q) - text.data();
    const void* q2 = std::memchr(text.data() + open + 1, '"', text.size() - open - 1);
    if (q2 == nullptr) break;
    size_t close = static_cast<const char*>(q2) - text.data();
    if (!keys.Matches(text.substr(open + 1, close - open - 1))) {
      i = close;  // the closing quote may open the next name
      continue;
    }
    size_t j = close + 1;
    while (j < text.size() && std::isspace(static_cast<unsigned char>(text[j]))) ++j;
    if (j >= text.size() || text[j] != ':') {
      i = j;
      continue;
    }
    ++j;
    while (j < text.size() && std::isspace(static_cast<unsigned char>(text[j]))) ++j;
    if (j >= text.size() || text[j] != '"') {
      i = j;
      continue;
    }
    size_t end = j + 1;
    while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
    out.append(text.substr(copied, j - copied));
    out += '"';
    out += kMaskedValue;
    out += '"';
    // An unterminated value is masked to the end of the text.
    i = copied = end < text.size() ? end + 1 : text.size();
  }
  out.append(text.substr(std::min(copied, text.size())));
}

// The texts the request body sends as values of masked members, each as it reads, in every form a
// JSON writer puts it inside a string (util::JsonQuotedForms), and in those forms quoted inside a
// JSON string once more: an answer that quotes the request (a refusal that echoes the body it got,
// say) shows one of these.
std::vector<std::string> SentSecrets(const std::optional<std::string>& body,
                                     const MaskedKeys& keys) {
  std::vector<std::string> out;
  if (!body.has_value() || keys.empty()) return out;
  nlohmann::json doc = nlohmann::json::parse(*body, nullptr, false);
  std::vector<const nlohmann::json*> todo{&doc};
  while (!todo.empty()) {
    const nlohmann::json* v = todo.back();
    todo.pop_back();
    if (v->is_array()) {
      for (const nlohmann::json& e : *v) todo.push_back(&e);
      continue;
    }
    if (!v->is_object()) continue;
    for (auto it = v->begin(); it != v->end(); ++it) {
      bool masked = std::find(keys.begin(), keys.end(), it.key()) != keys.end();
      if (masked && it->is_string()) {
        // Each JSON form, and each of those quoted once more (JSON inside a JSON string).
        for (const std::string& form : util::JsonQuotedForms(it->get_ref<const std::string&>())) {
          std::vector<std::string> again = util::JsonQuotedForms(form);
          out.insert(out.end(), again.begin(), again.end());
        }
      } else {
        todo.push_back(&*it);
      }
    }
  }
  return out;
}

std::string ErrorDetail(const util::Error& err) {
  return util::Format("&util.Error{Message:%q}", err.message());
}

}  // namespace

util::Result<std::string> DumpRequest(const HttpRequest& req) {
  util::Result<util::Url> url = util::ParseUrl(req.url);
  if (!url.ok()) return url.error();
  std::string target = url->path.empty() ? "/" : url->path;
  if (!url->raw_query.empty()) target += "?" + url->raw_query;
  std::string out = req.method + " " + target + " HTTP/1.1\r\n";
  out += "Host: " + url->host + "\r\n";
  for (const auto& [name, value] : req.headers) {
    if (EqualFold(name, "Authorization") || EqualFold(name, "Host") ||
        EqualFold(name, "Content-Length")) {
      continue;
    }
    out += name + ": " + value + "\r\n";
  }
  if (req.body.has_value()) out += "Content-Length: " + std::to_string(req.body->size()) + "\r\n";
  out += "\r\n";
  if (req.body.has_value()) out += *req.body;
  return out;
}

std::string DumpResponse(const HttpResponse& resp) {
  std::string out = "HTTP/1.1 " + resp.status_line + "\r\n";
  for (const auto& [name, value] : resp.headers) {
    if (EqualFold(name, "Authorization")) continue;
    out += name + ": " + value + "\r\n";
  }
  out += "\r\n";
  out += resp.body;
  return out;
}

std::string PrettyPrintAndMask(std::string_view dump, const MaskedKeys& masked_keys) {
  KeyMatcher keys(masked_keys);
  std::string lines;
  lines.reserve(dump.size() + dump.size() / 4);
  size_t start = 0;
  for (;;) {
    size_t end = dump.find('\n', start);
    std::string_view line =
        dump.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    size_t mark = lines.size();
    Emitted r = Emitted::kInvalid;
    if (!line.empty() && line.size() <= kMaxIndentedLineBytes) {
      r = EmitJson(line, keys, true, kMaxIndentDepth, 4 * line.size() + 4096, lines);
    }
    if (r == Emitted::kTooDeep || r == Emitted::kTooLarge ||
        (r == Emitted::kInvalid && line.size() > kMaxIndentedLineBytes)) {
      lines.resize(mark);
      r = EmitJson(line, keys, false, SIZE_MAX, SIZE_MAX, lines);
    }
    if (r != Emitted::kOk) {
      lines.resize(mark);
      MaskText(line, keys, lines);
    }
    if (end == std::string_view::npos) break;
    lines += '\n';
    start = end + 1;
  }
  // A JSON text spread over several lines is masked once more as a whole.
  std::string out;
  out.reserve(lines.size());
  MaskText(lines, keys, out);
  if (out.size() > kMaxDumpBytes) {
    size_t left_out = out.size() - kMaxDumpBytes;
    out.resize(kMaxDumpBytes);
    out += util::Format("\n[... %d more bytes not shown]", left_out);
  }
  return out;
}

LoggingTransport::LoggingTransport(std::string name, std::shared_ptr<HttpTransport> inner,
                                   MaskedKeys masked_keys, std::function<bool()> enabled,
                                   std::function<std::vector<std::string>()> masked_texts)
    : name_(std::move(name)),
      inner_(std::move(inner)),
      masked_keys_(std::move(masked_keys)),
      enabled_(enabled ? std::move(enabled) : std::function<bool()>(util::DebugLoggingEnabled)),
      masked_texts_(std::move(masked_texts)) {}

util::Result<HttpResponse> LoggingTransport::RoundTrip(const HttpRequest& req) {
  bool enabled = enabled_();
  if (enabled) {
    util::Result<std::string> dump = DumpRequest(req);
    if (dump.ok()) {
      util::LogDebug(util::Format(kRequestFrame, name_, PrettyPrintAndMask(*dump, masked_keys_)));
    } else {
      util::LogError(util::Format("%s API Request error: %s", name_, ErrorDetail(dump.error())));
    }
  }
  util::Result<HttpResponse> resp = inner_->RoundTrip(req);
  if (!resp.ok()) return resp;
  if (enabled) {
    std::vector<std::string> secrets = SentSecrets(req.body, masked_keys_);
    if (masked_texts_) {
      std::vector<std::string> more = masked_texts_();
      secrets.insert(secrets.end(), more.begin(), more.end());
    }
    std::string dump = util::MaskOccurrences(DumpResponse(*resp), std::move(secrets), kMaskedValue);
    util::LogDebug(util::Format(kResponseFrame, name_, PrettyPrintAndMask(dump, masked_keys_)));
  }
  return resp;
}

}  // namespace rest
