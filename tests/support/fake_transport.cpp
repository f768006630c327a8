/*
 * Stores every request before choosing the outcome, so failing calls are recorded too.
 */
#include "tests/support/fake_transport.h"

#include <utility>

namespace testsupport {

util::Result<rest::HttpResponse> FakeTransport::RoundTrip(const rest::HttpRequest& req) {
  requests.push_back(req);
  if (failure) return *failure;
  return response;
}

void FakeTransport::Answer(int status, std::string body, std::optional<std::string> content_type) {
  // Starting afresh drops the headers of an earlier answer; `failure` stays set and still wins.
  response = rest::HttpResponse{};
  response.status = status;
  response.status_line = std::to_string(status);
  if (content_type) response.headers = {{"Content-Type", *content_type}};
  response.body = std::move(body);
}

}  // namespace testsupport
