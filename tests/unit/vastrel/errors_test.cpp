/*
 * Checks how failed API calls become messages for the user. NewVastrelError rewrites token
 * requests refused for bad credentials and leaves other errors as they are; apiError builds on it,
 * keeping a one-line message and attaching a report with a summary, a detail text and, where one
 * can be found, the attribute at fault. The helpers build the nested errors these functions take
 * apart: Retrieve makes the token failure, Exchange wraps it as a transport error, and Failed
 * attaches the record of an HTTP exchange.
 */
#include "vastrel/errors.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "rest/oauth2.h"
#include "vastrel/internal/client/operation.h"
#include "vastrel/internal/models/status.h"

namespace vastrel {
namespace {

// The kind marks the error as a token failure and the status tells which one: 401 becomes a wrong
// secret, 404 a wrong client ID.
util::Error Retrieve(int status) {
  return util::Error("oauth2: cannot fetch token: x\nResponse: y", rest::kOAuth2Retrieve)
      .set_http_status(status);
}

// Copies the cause's text into the message and also links the cause itself. The link matters,
// since the mapping depends on the kind and status of the inner error.
util::Error Exchange(const util::Error& cause) {
  util::Error err("GET \"https://h/x\": " + cause.message(), util::ErrorKind::kTransport);
  err.set_cause(cause);
  return err;
}

// A message is replaced only when a transport error has a token failure with status 401 or 404 as
// its cause. A token status of 500, a token failure with no wrapper, and a transport error with
// another cause come back with their own message and kind.
TEST(NewVastrelErrorTest, MapsOnlyRefusedTokenRequests) {
  struct Case {
    const char* name;
    util::Error in;
    std::string out;  // expected message
    util::ErrorKind kind;
  };
  // A 401 from the API itself, not from the token endpoint: it must not be reported as a wrong
  // client secret.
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

// The path keeps its {stack_id} placeholder while the exchange in Failed has s-1 filled in. The
// "Request:" line is expected to show the filled one, so mixing up the two would fail the test.
constexpr client::Descriptor kCreate{
    .id = "CreateWorkload", .method = "POST", .path = "/workload/v1/stacks/{stack_id}/workloads"};

// A failed call as client::Call makes it: `legacy` is the operation error's text; a declared
// error status (401, 500) carries no HTTP status on the error.
util::Error Failed(std::string legacy, int status, std::string status_line,
                   std::optional<models::VastrelapiStatus> payload,
                   std::string content_type = "application/json", size_t size = 0) {
  util::Error err(std::move(legacy), util::ErrorKind::kHttpStatus);
  // Status 0 stands for a call that got no answer, so there is no status to set then either.
  if (status != 0 && status != 401 && status != 500) err.set_http_status(status);
  // The exchange holds the status in every case, including the 401 that is left off the error, so
  // the report can still name it.
  rest::Exchange x{.method = "POST",
                   .url = "https://api.example/workload/v1/stacks/s-1/workloads",
                   .path = "/workload/v1/stacks/s-1/workloads",
                   .status = status,
                   .status_line = std::move(status_line),
                   .content_type = std::move(content_type),
                   .body_size = size};
  return client::WithCallFailure(err, {kCreate, x, std::move(payload)});
}

// Leaves the details unset; the test that needs field violations adds them with SetDetails.
models::VastrelapiStatus Status(int32_t code, std::string message) {
  models::VastrelapiStatus s;
  s.Code = code;
  s.Message = std::move(message);
  return s;
}

// Each row is checked four ways: the message stays the one-line text, the summary matches exactly,
// the listed pieces occur in the detail, and the detail ends with the one-line text.
TEST(APIErrorTest, SummaryDetailHintAndTodaysTextLast) {
  const APICall base{.verb = "create",
                     .noun = "compute workload",
                     .resource_type = "vastrel_compute_workload",
                     .object = "web",
                     .stack_id = "s-1",
                     .slug = "web",
                     .credentials = "client_id and client_secret"};
  // The pieces in `detail_lines` are searched for as substrings; one that ends in "\n" also proves
  // that the line stops there.
  struct Case {
    const char* name;
    APICall call;
    util::Error err;
    std::string summary;
    std::vector<std::string> detail_lines;  // each found in the detail
  };
  // With the ID of the object that holds the slug, the 409 hint can give a complete import
  // command; without it the hint shows <ID> and explains what to put there.
  APICall with_id = base;
  with_id.existing_id = "w-42";
  // `credentials` names the setting the 401 hint tells the user to check. The extra hint has no
  // full stop here, but the expected note ends with one, so the report adds it.
  APICall by_token = base;
  by_token.credentials = "access_token";
  by_token.credential_hints = {"access_token looks like a file path but names no file"};
  // With no object name the summary falls back to `with ID "w-9"`, and with no stack ID the stack
  // hint has nothing to show.
  APICall unnamed = base;
  unnamed.object = "";
  unnamed.id = "w-9";
  unnamed.verb = "delete";
  unnamed.stack_id = "";
  // Built without Failed, so it has no exchange attached, as when the token is refused before the
  // API request is sent. Summary and hint must then come from the error alone.
  util::Error refused("POST \"https://api.example/x\": oauth2", util::ErrorKind::kTransport);
  refused.set_cause(Retrieve(401));
  // The end of the summary depends on what the answer held. A message from the API comes first, as
  // in "slug taken"; an empty one gives way to the status line, as for 403. An answer that is not
  // JSON is called that, with its type and size in the detail, and a 200 that does not decode adds
  // the decoding error. With no answer at all, the error's own text is used.
  const Case cases[] = {
      {"404 of the stack",
       base,
       Failed("[POST /workload/v1/stacks/{stack_id}/workloads][404] CreateWorkload default  &{}",
              404, "404 Not Found", Status(5, "stack \"s-1\" not found")),
       "creating compute workload \"web\": stack \"s-1\" not found",
       {"HTTP status: 404 Not Found\n", "API code 5: stack \"s-1\" not found\n",
        "Request: POST /workload/v1/stacks/s-1/workloads\n",
        "Hint: check the provider's stack_id (or VASTREL_STACK_ID), now \"s-1\""}},
      {"409 with the holder found",
       with_id,
       Failed("legacy 409", 409, "409 Conflict", Status(6, "slug taken")),
       "creating compute workload \"web\": slug taken",
       {"terraform import vastrel_compute_workload.<label> w-42\n",
        "  import {\n    to = vastrel_compute_workload.<label>\n    id = \"w-42\"\n  }\n"}},
      {"409 without the holder",
       base,
       Failed("legacy 409", 409, "409 Conflict", Status(6, "slug taken")),
       "creating compute workload \"web\": slug taken",
       {"terraform import vastrel_compute_workload.<label> <ID>\n",
        "with <ID> the ID of the compute workload that holds the slug."}},
      {"401 of the API",
       by_token,
       Failed("legacy 401", 401, "401 Unauthorized", Status(16, "token expired")),
       "creating compute workload \"web\": token expired",
       {"Hint: the API refused the access token: check access_token",
        "Note: access_token looks like a file path but names no file."}},
      {"403",
       base,
       Failed("legacy 403", 403, "403 Forbidden", Status(7, "")),
       "creating compute workload \"web\": the API answered 403 Forbidden",
       {"API code 7: \n", "does not let them create this compute workload in stack \"s-1\""}},
      {"429 in plain text",
       base,
       Failed("text body not supported", 429, "429 Too Many Requests", std::nullopt, "text/plain",
              10),
       "creating compute workload \"web\": the API answered 429 Too Many Requests, not JSON",
       {"Answer: text/plain, 10 bytes\n", "Hint: the API is limiting the rate of requests"}},
      {"HTML 502",
       base,
       Failed("no consumer: \"text/html\"", 502, "502 Bad Gateway", std::nullopt,
              "text/html; charset=utf-8", 1234),
       "creating compute workload \"web\": the API answered 502 Bad Gateway, not JSON",
       {"Answer: text/html; charset=utf-8, 1234 bytes\n", "check base_url"}},
      {"JSON that does not decode",
       base,
       Failed("unexpected end of JSON input", 200, "200 OK", std::nullopt),
       "creating compute workload \"web\": the API answered 200 OK and its answer could not be "
       "read: unexpected end of JSON input",
       {"HTTP status: 200 OK\n"}},
      {"no answer, by ID",
       unnamed,
       Failed("POST \"https://api.example/x\": connection refused", 0, "", std::nullopt),
       "deleting compute workload with ID \"w-9\": POST \"https://api.example/x\": connection "
       "refused",
       {"Request: POST /workload/v1/stacks/s-1/workloads\n"}},
      {"404 of something else, no stack set",
       unnamed,
       Failed("legacy 404", 404, "404 Not Found", Status(5, "location not found")),
       "deleting compute workload with ID \"w-9\": location not found",
       {"HTTP status: 404 Not Found\n"}},
      {"refused client secret",
       base,
       refused,
       "creating compute workload \"web\": invalid Vastrel client secret",
       {"Hint: check client_secret (or VASTREL_CLIENT_SECRET)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    util::Error out = apiError(c.call, c.err);
    // Passing the error through NewVastrelError makes the last row expect the rewritten secret
    // message. The noun can be fixed because every row's call is copied from `base`.
    std::string legacy = util::Format("failed to %s compute workload: %s", c.call.verb,
                                      NewVastrelError(c.err).message());
    EXPECT_EQ(out.message(), legacy);
    // The report travels as a typed detail on the error, and the pointer is null when there is
    // none, so it is checked before use.
    const tfsdk::ErrorReport* report = out.detail<tfsdk::ErrorReport>();
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(report->summary, c.summary);
    for (const std::string& line : c.detail_lines) {
      EXPECT_NE(report->detail.find(line), std::string::npos) << line << "\n" << report->detail;
    }
    EXPECT_TRUE(report->detail.ends_with(legacy)) << report->detail;
    // The request line contains "stacks/s-1" but not "stack_id", so this search can only hit
    // advice about a setting that is not in play.
    if (c.call.stack_id.empty()) {
      EXPECT_EQ(report->detail.find("stack_id"), std::string::npos);
    }
    // These calls set no `field_path`, so there is nothing to turn a field into an attribute.
    EXPECT_FALSE(report->attribute.has_value());
    // The operation error stays reachable under the wrapper.
    EXPECT_EQ(out.http_status(), std::nullopt);
    // The wrapper has no HTTP status of its own; code that needs it has to follow the cause.
    EXPECT_NE(out.cause(), nullptr);
  }
}

TEST(APIErrorTest, AFieldTheAPINamesBecomesTheAttributePath) {
  APICall call{.verb = "update", .noun = "network policy"};
  std::vector<std::string> asked;
  // Records each field it is asked about, in order, and knows just one of them, so the test sees
  // both the result and the path to it.
  call.field_path = [&](std::string_view field) -> std::optional<tfsdk::AttributePath> {
    asked.emplace_back(field);
    if (field != "networkPolicy.spec.ingress.0.action") return std::nullopt;
    // Attribute steps use the name and index steps use the number; the other member is filler. The
    // three steps print as ingress[0].action.
    return tfsdk::AttributePath{{tfsdk::PathStep::Kind::kAttribute, "ingress", 0},
                                {tfsdk::PathStep::Kind::kIndex, "", 0},
                                {tfsdk::PathStep::Kind::kAttribute, "action", 0}};
  };
  auto detail = std::make_shared<models::VastrelRPCBadRequest>();
  // The unknown field comes first on purpose: the search must go on to the second violation
  // instead of giving up.
  detail->FieldViolations = std::vector<std::optional<models::VastrelRPCBadRequestFieldViolation>>{
      models::VastrelRPCBadRequestFieldViolation{.Description = "bad", .Field = "unknownField"},
      models::VastrelRPCBadRequestFieldViolation{.Description = "bad",
                                                 .Field = "networkPolicy.spec.ingress.0.action"}};
  models::VastrelapiStatus status = Status(3, "invalid action");
  status.SetDetails({detail});
  util::Error out = apiError(call, Failed("invalid action", 400, "400 Bad Request", status));
  const tfsdk::ErrorReport* report = out.detail<tfsdk::ErrorReport>();
  ASSERT_NE(report, nullptr);
  ASSERT_TRUE(report->attribute.has_value());
  EXPECT_EQ(tfsdk::FormatPath(*report->attribute), "ingress[0].action");
  EXPECT_EQ(asked,
            (std::vector<std::string>{"unknownField", "networkPolicy.spec.ingress.0.action"}));

  // A message whose first word is a plain word names no field.
  asked.clear();
  apiError(call, Failed("x", 400, "400 Bad Request", Status(3, "slug taken")));
  EXPECT_TRUE(asked.empty());

  // A message that begins with the field, as the platform's own checks write it.
  asked.clear();
  // No details are attached this time, so the field can only come from the message, and it must be
  // cut off before the colon.
  out = apiError(call, Failed("x", 400, "400 Bad Request",
                              Status(3, "networkPolicy.spec.ingress.0.action: invalid")));
  report = out.detail<tfsdk::ErrorReport>();
  ASSERT_TRUE(report->attribute.has_value());
  EXPECT_EQ(asked, std::vector<std::string>{"networkPolicy.spec.ingress.0.action"});
}

// The summary keeps the first 1024 of 5000 bytes and counts the rest, 5000 - 1024 = 3976. The
// closing text is not cut, so nothing is lost.
TEST(APIErrorTest, AHugeMessageIsShortInTheSummaryAndWholeAtTheEnd) {
  std::string huge(5000, 'x');
  util::Error out = apiError({.verb = "create", .noun = "network policy", .object = "p"},
                             Failed(huge, 400, "400 Bad Request", Status(3, huge)));
  const tfsdk::ErrorReport* report = out.detail<tfsdk::ErrorReport>();
  ASSERT_NE(report, nullptr);
  EXPECT_EQ(report->summary,
            "creating network policy \"p\": " + huge.substr(0, 1024) + " [... 3976 more bytes]");
  EXPECT_TRUE(report->detail.ends_with("failed to create network policy: " + huge));
}

// A final "e" is dropped before "ing", as in "creating"; "read" and "list" just gain the ending.
TEST(APIErrorTest, Gerunds) {
  EXPECT_EQ(Gerund("create"), "creating");
  EXPECT_EQ(Gerund("read"), "reading");
  EXPECT_EQ(Gerund("update"), "updating");
  EXPECT_EQ(Gerund("delete"), "deleting");
  EXPECT_EQ(Gerund("list"), "listing");
}

}  // namespace
}  // namespace vastrel
