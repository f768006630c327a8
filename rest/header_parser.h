// The lines of an HTTP/1.x or HTTP/2 answer's head as libcurl hands them over, one at a time.
//
//   if (ParseStatusLine(line, &response)) ...             // "HTTP/1.1 404 Not Found"
//   else if (auto field = ParseHeaderField(line)) ...     // "Content-Type: application/json"
#ifndef REST_HEADER_PARSER_H_
#define REST_HEADER_PARSER_H_

#include <optional>
#include <string_view>
#include <utility>

#include "rest/http.h"

namespace rest {

// `s` without leading blanks and trailing blanks and line ends.
std::string_view TrimHeaderSpace(std::string_view s);

// The standard reason phrase of a common status code ("Not Found" for 404); "" for others.
const char* ReasonPhrase(int status);

// For a status line ("HTTP/<version> <code> [<reason>]", blanks and line end allowed around it):
// starts `response` over (no headers) with its status and its status line ("404 Not Found"; the
// standard reason of common codes when the line gives none, else the code alone) and returns true.
// Any other line: false, and `response` is left alone.
bool ParseStatusLine(std::string_view line, HttpResponse* response);

// The name and the trimmed value of a header line ("Name: value"); nullopt for a line without a
// name before its colon (the blank line that ends the head, for one).
std::optional<std::pair<std::string_view, std::string_view>> ParseHeaderField(
    std::string_view line);

}  // namespace rest

#endif  // REST_HEADER_PARSER_H_
