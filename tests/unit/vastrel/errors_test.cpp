/*
 * Feeds hand-built errors to NewVastrelError and checks that a refused token request gets a new
 * message and kind, while other errors pass through unchanged. Retrieve makes a token error with
 * an HTTP status, and Exchange wraps such an error in a transport error, which is the nesting the
 * mapping looks for.
 */
#include "vastrel/errors.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "rest/oauth2.h"

namespace vastrel {
namespace {

util::Error Retrieve(int status) {
  return util::Error("oauth2: cannot fetch token: x\nResponse: y", rest::kOAuth2Retrieve)
      .set_http_status(status);
}

// The cause is attached as well as quoted. Retrieve(401) and Retrieve(404) have the same text, so
// only the attached cause can tell them apart.
util::Error Exchange(const util::Error& cause) {
  util::Error err("GET \"https://h/x\": " + cause.message(), util::ErrorKind::kTransport);
  err.set_cause(cause);
  return err;
}

TEST(NewVastrelErrorTest, MapsOnlyRefusedTokenRequests) {
  struct Case {
    const char* name;
    util::Error in;
    std::string out;  // expected message
    util::ErrorKind kind;
  };
  // A 401 alone must not trigger the mapping: this one has no token error beneath it.
  util::Error api_default =
      util::Error("[GET /x][401] getWorkloadUnauthorized  &{}").set_http_status(401);
  std::vector<Case> cases = {
      {"401 from the token endpoint", Exchange(Retrieve(401)), "invalid Vastrel client secret",
       kCredential},
      {"404 from the token endpoint", Exchange(Retrieve(404)),
       "invalid or unknown Vastrel client ID", kCredential},
      {"other token status", Exchange(Retrieve(500)), Exchange(Retrieve(500)).message(),
       util::ErrorKind::kTransport},
      {"retrieve error not inside an exchange", Retrieve(401), Retrieve(401).message(),
       rest::kOAuth2Retrieve},
      {"exchange error of another cause",
       Exchange(util::Error("connection refused", util::ErrorKind::kTransport)),
       "GET \"https://h/x\": connection refused", util::ErrorKind::kTransport},
      {"API answer with a status", api_default, api_default.message(), util::ErrorKind::kUnknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    util::Error out = NewVastrelError(c.in);
    EXPECT_EQ(out.message(), c.out);
    EXPECT_EQ(out.kind(), c.kind);
  }
  // Unchanged errors keep what callers test for.
  EXPECT_EQ(NewVastrelError(api_default).http_status(), 401);
}

}  // namespace
}  // namespace vastrel
