#include "rest/logging_transport.h"

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>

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

bool EqualFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

bool IsMaskedKey(std::string_view key) { return key == "secretValue" || key == "password"; }

void MaskJson(nlohmann::ordered_json& j) {
  if (j.is_object()) {
    for (auto it = j.begin(); it != j.end(); ++it) {
      if (IsMaskedKey(it.key())) {
        it.value() = kMaskedValue;
      } else {
        MaskJson(it.value());
      }
    }
  } else if (j.is_array()) {
    for (auto& e : j) MaskJson(e);
  }
}

// Masks the string values of the masked members in text that is not one JSON text per line (a
// body spread over several lines, say). A linear scan: bodies can be large.
std::string MaskText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    size_t key_len = 0;
    if (text.compare(i, 13, "\"secretValue\"") == 0) key_len = 13;
    if (text.compare(i, 10, "\"password\"") == 0) key_len = 10;
    if (key_len == 0) {
      out += text[i++];
      continue;
    }
    size_t j = i + key_len;
    while (j < text.size() && std::isspace(static_cast<unsigned char>(text[j]))) ++j;
    if (j >= text.size() || text[j] != ':') {
      out.append(text.substr(i, j - i));
      i = j;
      continue;
    }
    ++j;
    while (j < text.size() && std::isspace(static_cast<unsigned char>(text[j]))) ++j;
    if (j >= text.size() || text[j] != '"') {
      out.append(text.substr(i, j - i));
      i = j;
      continue;
    }
    size_t end = j + 1;
    while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
    out.append(text.substr(i, j - i));
    out += '"';
    out += kMaskedValue;
    out += '"';
    // An unterminated value is masked to the end of the text.
    i = end < text.size() ? end + 1 : text.size();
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

std::string PrettyPrintAndMask(std::string_view dump) {
  std::string out;
  out.reserve(dump.size());
  size_t start = 0;
  for (;;) {
    size_t end = dump.find('\n', start);
    std::string_view line =
        dump.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    nlohmann::ordered_json j = nlohmann::ordered_json::parse(line, nullptr, false);
    if (!line.empty() && !j.is_discarded()) {
      MaskJson(j);
      out += j.dump(1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    } else {
      out += MaskText(line);
    }
    if (end == std::string_view::npos) break;
    out += '\n';
    start = end + 1;
  }
  // A JSON text spread over several lines is masked once more as a whole.
  return MaskText(out);
}

LoggingTransport::LoggingTransport(std::string name, std::shared_ptr<HttpTransport> inner,
                                   std::function<bool()> enabled)
    : name_(std::move(name)),
      inner_(std::move(inner)),
      enabled_(enabled ? std::move(enabled) : std::function<bool()>(util::DebugLoggingEnabled)) {}

util::Result<HttpResponse> LoggingTransport::RoundTrip(const HttpRequest& req) {
  bool enabled = enabled_();
  if (enabled) {
    util::Result<std::string> dump = DumpRequest(req);
    if (dump.ok()) {
      util::LogDebug(util::Format(kRequestFrame, name_, PrettyPrintAndMask(*dump)));
    } else {
      util::LogError(util::Format("%s API Request error: %s", name_, ErrorDetail(dump.error())));
    }
  }
  util::Result<HttpResponse> resp = inner_->RoundTrip(req);
  if (!resp.ok()) return resp;
  if (enabled) {
    util::LogDebug(util::Format(kResponseFrame, name_, PrettyPrintAndMask(DumpResponse(*resp))));
  }
  return resp;
}

}  // namespace rest
