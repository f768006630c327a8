// A transport double for the HTTP client chain: records each request and answers every one the
// same way.
//
//   auto fake = std::make_shared<testsupport::FakeTransport>();
//   fake->Answer(404, R"({"code":5})");
//   rest::Runtime runtime("api.test", "/", {"https"}, fake);
#ifndef TESTS_SUPPORT_FAKE_TRANSPORT_H_
#define TESTS_SUPPORT_FAKE_TRANSPORT_H_

#include <optional>
#include <string>
#include <vector>

#include "rest/http.h"
#include "util/error.h"

namespace testsupport {

class FakeTransport final : public rest::HttpTransport {
 public:
  // Records `req`, then fails with `failure` when set, else returns `response`.
  util::Result<rest::HttpResponse> RoundTrip(const rest::HttpRequest& req) override;

  // Answers with `status` (its number as the status line) and `body`, typed `content_type` when
  // one is given.
  void Answer(int status, std::string body,
              std::optional<std::string> content_type = "application/json");

  std::vector<rest::HttpRequest> requests;
  rest::HttpResponse response{.status = 200, .status_line = "200 OK", .headers = {}, .body = "{}"};
  std::optional<util::Error> failure;
};

}  // namespace testsupport

#endif  // TESTS_SUPPORT_FAKE_TRANSPORT_H_
