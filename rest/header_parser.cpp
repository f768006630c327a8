/*
 * Parses the head of an HTTP answer one line at a time, keeping no state between calls.
 * ParseStatusLine writes into the caller's response, while ParseHeaderField returns views into the
 * caller's line, valid only as long as that text. Both trim the line first, so its line end
 * reaches neither a reason nor a value.
 */
#include "rest/header_parser.h"

#include <cstdlib>
#include <string>

namespace rest {

const char* ReasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 204:
      return "No Content";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 409:
      return "Conflict";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "";
  }
}

std::string_view TrimHeaderSpace(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// Resets only the headers, status and status line; body and `truncated` keep their values. "HTTP/2
// 404" leaves "404" after the first blank, finds no reason and takes the standard one, giving "404
// Not Found".
bool ParseStatusLine(std::string_view line, HttpResponse* response) {
  line = TrimHeaderSpace(line);
  if (!line.starts_with("HTTP/")) return false;
  response->headers.clear();
  size_t sp = line.find(' ');
  std::string_view rest = sp == std::string_view::npos ? "" : TrimHeaderSpace(line.substr(sp + 1));
  size_t code_end = rest.find(' ');
  std::string code(rest.substr(0, code_end));
  // atoi yields 0 when no digits lead the code, so a bare "HTTP/1.1" gives status 0 and an empty
  // status line.
  response->status = std::atoi(code.c_str());
  std::string reason(code_end == std::string_view::npos ? ""
                                                        : TrimHeaderSpace(rest.substr(code_end)));
  if (reason.empty()) reason = ReasonPhrase(response->status);
  response->status_line = reason.empty() ? code : code + " " + reason;
  return true;
}

std::optional<std::pair<std::string_view, std::string_view>> ParseHeaderField(
    std::string_view line) {
  line = TrimHeaderSpace(line);
  size_t colon = line.find(':');
  // Only the first colon splits, so "Host: a:80" keeps "a:80" as its value.
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  return std::make_pair(line.substr(0, colon), TrimHeaderSpace(line.substr(colon + 1)));
}

}  // namespace rest
