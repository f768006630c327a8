#include "rest/header_parser.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace rest {
namespace {

TEST(HeaderParserTest, StatusLines) {
  struct Case {
    std::string line;
    bool is_status;
    int status;
    std::string status_line;
  };
  std::vector<Case> cases = {
      {"HTTP/1.1 200 OK\r\n", true, 200, "200 OK"},
      {"HTTP/1.1 404 Not Found\r\n", true, 404, "404 Not Found"},
      {"HTTP/2 201\r\n", true, 201, "201 Created"},  // HTTP/2 sends no reason
      {"HTTP/2 299\r\n", true, 299, "299"},          // no standard reason either
      {"HTTP/1.1 503  Busy now \r\n", true, 503, "503 Busy now"},
      {"  HTTP/1.0 100 Continue\n", true, 100, "100 Continue"},
      {"Content-Type: text/plain\r\n", false, 0, ""},
      {"\r\n", false, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    HttpResponse r{.status = 0, .status_line = "", .headers = {{"Old", "1"}}, .body = ""};
    ASSERT_EQ(ParseStatusLine(c.line, &r), c.is_status);
    if (!c.is_status) {
      EXPECT_EQ(r.headers.size(), 1u);  // left alone
      continue;
    }
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.status_line, c.status_line);
    EXPECT_TRUE(r.headers.empty());  // a new answer starts over
  }
}

TEST(HeaderParserTest, HeaderFields) {
  struct Case {
    std::string line;
    std::optional<std::pair<std::string, std::string>> field;
  };
  std::vector<Case> cases = {
      {"Content-Type: application/json\r\n", {{"Content-Type", "application/json"}}},
      {"X-Empty:\r\n", {{"X-Empty", ""}}},
      {"X-Spaced: \t a b \t\r\n", {{"X-Spaced", "a b"}}},
      {"Location: https://h/x?a=b:c\r\n", {{"Location", "https://h/x?a=b:c"}}},
      {": no name\r\n", std::nullopt},
      {"no colon at all\r\n", std::nullopt},
      {"\r\n", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    auto got = ParseHeaderField(c.line);
    ASSERT_EQ(got.has_value(), c.field.has_value());
    if (!got) continue;
    EXPECT_EQ(std::string(got->first), c.field->first);
    EXPECT_EQ(std::string(got->second), c.field->second);
  }
}

}  // namespace
}  // namespace rest
