/*
 * Checks two decisions about a write: whether the JSON read back holds all that was sent, and
 * whether a failed request may still have taken effect. Both functions are called with literal
 * documents or hand-built errors, so no connection is involved.
 */
#include "vastrel/write_recovery.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rest/http.h"

namespace vastrel {
namespace {

TEST(HoldsWhatWasSentTest, MembersSentMustMatchWhatThePlatformHolds) {
  // The name applies at any depth the table uses: the credential case has it inside `reg`, not at
  // the top.
  const std::vector<std::string> ignored = {"password"};
  struct Case {
    const char* name;
    const char* sent;
    const char* found;
    bool holds;
  };
  // The comparison is one-sided for objects, where extra found members are fine, but lists must
  // agree in length and order. An empty sent value matches an absent one, yet an empty text does
  // not match `x`. An empty record matches both an absent entry and one the platform filled in.
  for (const Case& c : std::vector<Case>{
           {"extra members of the platform's", R"({"name":"a"})",
            R"({"id":"x","name":"a","metadata":{"version":3}})", true},
           {"a different value", R"({"name":"a"})", R"({"name":"b"})", false},
           {"a member missing", R"({"name":"a","slug":"s"})", R"({"name":"a"})", false},
           {"maps in any order", R"({"labels":{"a":"1","b":"2"}})",
            R"({"labels":{"b":"2","a":"1","c":"3"}})", true},
           {"lists item by item", R"({"ports":["80","443"]})", R"({"ports":["443","80"]})", false},
           {"lists of another length", R"({"ports":["80"]})", R"({"ports":["80","443"]})", false},
           {"empty values are left out", R"({"description":"","n":0,"on":false,"m":{},"l":[]})",
            R"({"l":null})", true},
           {"an empty record removes an entry", R"({"containers":{"old":{},"app":{"i":"x"}}})",
            R"({"containers":{"app":{"i":"x"}}})", true},
           {"an empty record the platform fills", R"({"metadata":{},"name":"a"})",
            R"({"metadata":{"version":"1"},"name":"a"})", true},
           {"an empty text is no text", R"({"description":""})", R"({"description":"x"})", false},
           {"a credential is never returned", R"({"reg":{"user":"u","password":"p"}})",
            R"({"reg":{"user":"u"}})", true},
           {"numbers by value", R"({"priority":100})", R"({"priority":100.0})", true},
           {"not JSON", R"({"name":)", R"({"name":"a"})", false},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(holdsWhatWasSent(c.sent, c.found, ignored), c.holds);
  }
}

// In doubt the answer is yes; no needs evidence, such as a 4xx status or a failure before sending.
TEST(MayHaveBeenCarriedOutTest, OnlyWhatTheServerMayHaveActedOn) {
  auto status = [](int s) {
    return util::Error("answer", util::ErrorKind::kHttpStatus).set_http_status(s);
  };
  // The failure point sits on the cause and not on the outer error, so the function under test has
  // to follow the chain to find it.
  auto network = [](rest::FailurePoint p) {
    util::Error cause("Empty reply from server", util::ErrorKind::kTransport);
    cause.set_detail(p);
    util::Error err("POST \"https://h/x\": Empty reply from server", util::ErrorKind::kTransport);
    err.set_cause(cause);
    return err;
  };
  EXPECT_TRUE(mayHaveBeenCarriedOut(status(502), false));
  EXPECT_TRUE(mayHaveBeenCarriedOut(status(504), false));
  // The same error without a status gives false at the end of this test, so here the second
  // argument alone decides.
  EXPECT_TRUE(mayHaveBeenCarriedOut(util::Error("x", util::ErrorKind::kHttpStatus), true));
  EXPECT_TRUE(mayHaveBeenCarriedOut(network(rest::FailurePoint::kAfterSend), false));
  EXPECT_TRUE(mayHaveBeenCarriedOut(util::Error("no consumer", util::ErrorKind::kParse), false));
  EXPECT_TRUE(mayHaveBeenCarriedOut(util::Error("cancelled", rest::kCancelled), false));
  // Without a detail a cancelled request counts as possibly carried out; the failure point before
  // sending turns that around.
  util::Error unsent("cancelled", rest::kCancelled);
  unsent.set_detail(rest::FailurePoint::kBeforeSend);
  EXPECT_FALSE(mayHaveBeenCarriedOut(unsent, false));
  EXPECT_FALSE(mayHaveBeenCarriedOut(network(rest::FailurePoint::kBeforeSend), false));
  EXPECT_FALSE(mayHaveBeenCarriedOut(status(409), false));
  EXPECT_FALSE(mayHaveBeenCarriedOut(status(400), false));
  EXPECT_FALSE(mayHaveBeenCarriedOut(util::Error("x", util::ErrorKind::kHttpStatus), false));
}

}  // namespace
}  // namespace vastrel
