// The twelve operations against a transport double that records each request byte for byte.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "rest/http_client.h"
#include "rest/runtime.h"
#include "tests/support/fake_transport.h"
#include "vastrel/internal/client/network_policy_client.h"
#include "vastrel/internal/client/workload_client.h"

namespace vastrel::client {
namespace {

using std::chrono::milliseconds;
using testsupport::FakeTransport;

// Both facades sit on one runtime whose transport is the fake, so a call through either ends up in
// the same `fake->requests`. Default member initializers run in declaration order: `runtime` reads
// `fake`, and `compute` and `ipam` read `runtime`, so the members can't be reordered.
struct Facades {
  std::shared_ptr<FakeTransport> fake = std::make_shared<FakeTransport>();
  std::shared_ptr<rest::Runtime> runtime =
      std::make_shared<rest::Runtime>("api.test", "/", std::vector<std::string>{"https"}, fake);
  std::shared_ptr<Compute> compute = NewCompute(runtime);
  std::shared_ptr<IPAM> ipam = NewIPAM(runtime);
};

// This body and its printed form below belong together: a change to one needs the same change in
// the other. The checks on `Payload.Code` (7) and `Payload.Message` ("m") depend on it too. It has
// no details, which print as `[]`.
constexpr char kStatusBody[] = R"({"code":7,"error":"e","message":"m"})";
constexpr char kPrintedStatus[] = "&{Code:7 detailsField:[] Error:e Message:m}";

// Checks that `err` carries the record that `status` maps to for operation `Op`.
template <class Op>
void ExpectRecord(const util::Error& err, int status, bool declares_400) {
  // Declared and default records share this kind, so the kind alone does not tell them apart; the
  // record type and `http_status()` do.
  EXPECT_EQ(err.kind(), util::ErrorKind::kHttpStatus);
  // Both halves matter: a 400 for an operation that does not declare it falls through to the last
  // branch and must give the default record. All branches are compiled for each `Op`, so
  // `BadRequestResult<Op>` has to name a type even where 400 is undeclared.
  if (status == 400 && declares_400) {
    const auto* r = RecordOf<BadRequestResult<Op>>(err);
    // A failed ASSERT returns from this helper and not from the test that called it, so the
    // caller's loop goes on with its next status.
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(err.message(), "m");  // the server's message alone
    EXPECT_FALSE(err.http_status().has_value());
  } else if (status == 401) {
    const auto* r = RecordOf<UnauthorizedResult<Op>>(err);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->Payload.Code, 7);
    EXPECT_EQ(err.message(), r->Error());
    EXPECT_FALSE(err.http_status().has_value());
  } else if (status == 500) {
    const auto* r = RecordOf<InternalServerErrorResult<Op>>(err);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(err.message(), r->Error());
    EXPECT_FALSE(err.http_status().has_value());
  } else {
    const auto* r = RecordOf<DefaultResult<Op>>(err);
    ASSERT_NE(r, nullptr) << "status " << status << " should give the default record";
    // `Code()` is the HTTP status of the answer, for example 404, and is not the 7 that the body
    // carries in its own `code`.
    EXPECT_EQ(r->Code(), status);
    // Of the records checked here, the default one alone hands its status on to the error; the
    // declared ones leave `http_status()` empty.
    EXPECT_EQ(err.http_status(), status);
    EXPECT_EQ(r->Payload.Message, "m");
    EXPECT_EQ(err.message(), r->Error());
  }
}

// One operation with what it should send and how its answers should be read. The operation type
// appears just in `expect_record`, an instantiated function pointer, so rows for different
// operations fit in one vector and one loop can run them.
struct OpCase {
  const char* name;
  // Takes the facades as an argument so that one row can be run many times, each time against a
  // new fake with no earlier requests.
  std::function<util::Status(const Facades&)> call;
  const char* method;
  const char* url;  // path and query as sent
  bool has_body;
  // The one status that counts as success. The other 2xx codes are failures, so a 200 fails a
  // delete and a 204 fails a get.
  int success;
  bool declares_400;
  void (*expect_record)(const util::Error&, int, bool);
};

// The operations return different result types. Keeping just the status gives the rows one
// signature, and the error, with the record inside it, is still reachable through
// `Status::error()`.
template <class R>
util::Status Drop(const util::Result<R>& r) {
  return r.status();
}

std::vector<OpCase> AllOperations() {
  // The lambdas below capture these bodies by copy, because they run after this function has
  // returned. Each call then copies its body into new parameters.
  models::V1CreateWorkloadRequest create_workload;
  create_workload.Workload.emplace().Name = "w";
  models::V1UpdateWorkloadRequest update_workload;
  update_workload.Workload.emplace().Name = "w";
  models::V1CreateNetworkPolicyRequest create_policy;
  // Differs on purpose from the `s/2` in the parameters: the expected URL has `s%2F2`, so a path
  // built from the body would fail the comparison.
  create_policy.NetworkPolicy.emplace().StackID = "from-body";
  models::V1UpdateNetworkPolicyRequest update_policy;
  update_policy.NetworkPolicy.emplace().ID = "from-body";

  return {
      {"CreateWorkload",
       [=](const Facades& f) {
         CreateWorkloadParams p;
         p.Body = create_workload;
         // The slash must be escaped to `s%2F1`; sent raw, it would split the stack ID into two
         // path segments.
         p.StackID = "s/1";
         return Drop(f.compute->CreateWorkload(&p));
       },
       "POST", "/workload/v1/stacks/s%2F1/workloads", true, 200, true,
       &ExpectRecord<CreateWorkloadOp>},
      {"UpdateWorkload",
       [=](const Facades& f) {
         UpdateWorkloadParams p;
         p.Body = update_workload;
         p.StackID = "s";
         // A blank in a path value becomes `%20`, while in the query values further down it
         // becomes `+`. The two places need different escaping.
         p.WorkloadID = "w 1";
         return Drop(f.compute->UpdateWorkload(&p));
       },
       "PATCH", "/workload/v1/stacks/s/workloads/w%201", true, 200, true,
       &ExpectRecord<UpdateWorkloadOp>},
      {"GetWorkload",
       [](const Facades& f) {
         GetWorkloadParams p;
         p.StackID = "s";
         p.WorkloadID = "w";
         return Drop(f.compute->GetWorkload(&p));
       },
       "GET", "/workload/v1/stacks/s/workloads/w", false, 200, false, &ExpectRecord<GetWorkloadOp>},
      {"GetWorkloads",
       [](const Facades& f) {
         GetWorkloadsParams p;
         // Present but empty, so the expected query has no `page_request.after` and starts with
         // the filter.
         p.PageRequestAfter = "";
         // The `=` inside the value must be escaped: `name=a b` is sent as `name%3Da+b`. Since
         // URLs are compared as whole strings, the order filter, first, sort_by is fixed as well.
         p.PageRequestFilter = "name=a b";
         p.PageRequestFirst = "10";
         p.PageRequestSortBy = "name";
         p.StackID = "s";
         return Drop(f.compute->GetWorkloads(&p));
       },
       "GET",
       "/workload/v1/stacks/s/workloads?page_request.filter=name%3Da+b&page_request.first=10&"
       "page_request.sort_by=name",
       false, 200, false, &ExpectRecord<GetWorkloadsOp>},
      {"GetWorkloadInstances",
       [](const Facades& f) {
         GetWorkloadInstancesParams p;
         // The cursor contains characters with a meaning in URLs, so it goes out as
         // `cur%2Fsor%3D`.
         p.PageRequestAfter = "cur/sor=";
         p.PageRequestFirst = "50";
         p.StackID = "s";
         p.WorkloadID = "w";
         return Drop(f.compute->GetWorkloadInstances(&p));
       },
       "GET",
       "/workload/v1/stacks/s/workloads/w/instances?page_request.after=cur%2Fsor%3D&"
       "page_request.first=50",
       false, 200, false, &ExpectRecord<GetWorkloadInstancesOp>},
      {"DeleteWorkload",
       [](const Facades& f) {
         DeleteWorkloadParams p;
         p.StackID = "s";
         p.WorkloadID = "w";
         return Drop(f.compute->DeleteWorkload(&p));
       },
       "DELETE", "/workload/v1/stacks/s/workloads/w", false, 204, false,
       &ExpectRecord<DeleteWorkloadOp>},
      {"GetLocations",
       [](const Facades& f) {
         GetLocationsParams p;
         p.PageRequestFirst = "";  // present but empty: not sent
         return Drop(f.compute->GetLocations(&p));
       },
       "GET", "/workload/v1/locations", false, 200, false, &ExpectRecord<GetLocationsOp>},
      {"CreateNetworkPolicy",
       [=](const Facades& f) {
         CreateNetworkPolicyParams p;
         p.Body = create_policy;
         // Fills the `stacks` segment of the path, as `StackID` does for the get, list and delete
         // of policies.
         p.NetworkPolicyStackID = "s/2";
         return Drop(f.ipam->CreateNetworkPolicy(&p));
       },
       "POST", "/ipam/v1/stacks/s%2F2/network_policies", true, 200, true,
       &ExpectRecord<CreateNetworkPolicyOp>},
      {"UpdateNetworkPolicy",
       [=](const Facades& f) {
         UpdateNetworkPolicyParams p;
         p.Body = update_policy;
         // The path must end in this `p` and not in the `from-body` ID that the request body
         // holds.
         p.NetworkPolicyID = "p";
         p.NetworkPolicyStackID = "s";
         return Drop(f.ipam->UpdateNetworkPolicy(&p));
       },
       "PUT", "/ipam/v1/stacks/s/network_policies/p", true, 200, false,
       &ExpectRecord<UpdateNetworkPolicyOp>},
      {"GetNetworkPolicy",
       [](const Facades& f) {
         GetNetworkPolicyParams p;
         p.NetworkPolicyID = "p";
         p.StackID = "s";
         return Drop(f.ipam->GetNetworkPolicy(&p));
       },
       "GET", "/ipam/v1/stacks/s/network_policies/p", false, 200, false,
       &ExpectRecord<GetNetworkPolicyOp>},
      {"GetNetworkPolicies",
       [](const Facades& f) {
         GetNetworkPoliciesParams p;
         p.PageRequestSortBy = "name desc";
         p.StackID = "s";
         return Drop(f.ipam->GetNetworkPolicies(&p));
       },
       "GET", "/ipam/v1/stacks/s/network_policies?page_request.sort_by=name+desc", false, 200,
       false, &ExpectRecord<GetNetworkPoliciesOp>},
      {"DeleteNetworkPolicy",
       [](const Facades& f) {
         DeleteNetworkPolicyParams p;
         p.NetworkPolicyID = "p";
         p.StackID = "s";
         return Drop(f.ipam->DeleteNetworkPolicy(&p));
       },
       "DELETE", "/ipam/v1/stacks/s/network_policies/p", false, 204, false,
       &ExpectRecord<DeleteNetworkPolicyOp>},
  };
}

TEST(OperationsTest, MethodPathQueryAndBody) {
  for (const OpCase& c : AllOperations()) {
    SCOPED_TRACE(c.name);
    Facades f;
    // An empty body is enough for each row: a 200 without a body gives an empty envelope, and a
    // delete does not read the body of its 204.
    f.fake->Answer(c.success, "");
    ASSERT_TRUE(c.call(f).ok());
    // Exactly one request per call, and an ASSERT because the next line indexes the first element.
    ASSERT_EQ(f.fake->requests.size(), 1u);
    const rest::HttpRequest& req = f.fake->requests[0];
    EXPECT_EQ(req.method, c.method);
    EXPECT_EQ(req.url, std::string("https://api.test") + c.url);
    EXPECT_EQ(rest::FindHeader(req.headers, "Accept"), "application/json");
    EXPECT_EQ(req.body.has_value(), c.has_body);
    // Content-Type depends on the method and not on the body: the deletes send none and still
    // carry the header.
    EXPECT_EQ(rest::FindHeader(req.headers, "Content-Type").has_value(),
              std::string(c.method) != "GET");
  }
}

TEST(OperationsTest, EveryStatusClassMapsToItsRecord) {
  for (const OpCase& c : AllOperations()) {
    // Both 200 and 204 are in the list, so each operation also meets the success code of the other
    // kind, and 202 is undeclared for all twelve. With nine statuses that makes 108 exchanges.
    for (int status : {200, 204, 202, 400, 401, 404, 409, 500, 503}) {
      SCOPED_TRACE(std::string(c.name) + " answered " + std::to_string(status));
      Facades f;
      // The success status gets this error-shaped body too. A 200 must still succeed, so keys the
      // payload does not know are ignored.
      f.fake->Answer(status, kStatusBody);
      util::Status st = c.call(f);
      if (status == c.success) {
        EXPECT_TRUE(st.ok()) << st.error().message();
        continue;
      }
      // Everything else fails; an undeclared 2xx too, carrying the default record.
      ASSERT_FALSE(st.ok());
      c.expect_record(st.error(), status, c.declares_400);
    }
  }
}

TEST(OperationsTest, ErrorTexts) {
  Facades f;
  GetWorkloadInstancesParams instances;
  instances.StackID = "s";
  instances.WorkloadID = "w";
  // Error texts show the path template and not the values sent, so the `s` and `w` set above do
  // not appear in them.
  const std::string prefix =
      "[GET /workload/v1/stacks/{stack_id}/workloads/{workload_id}/instances]";
  struct Case {
    int status;
    std::string want;
  };
  // Declared records print a lower-case operation name joined to the status name; undeclared
  // statuses print the upper-case name and ` default`. The 400 belongs to the second group here
  // because this operation does not declare it.
  for (const Case& c : std::vector<Case>{
           {401, prefix + "[401] getWorkloadInstancesUnauthorized  " + kPrintedStatus},
           {500, prefix + "[500] getWorkloadInstancesInternalServerError  " + kPrintedStatus},
           {404, prefix + "[404] GetWorkloadInstances default  " + kPrintedStatus},
           {400, prefix + "[400] GetWorkloadInstances default  " + kPrintedStatus},
       }) {
    SCOPED_TRACE(c.status);
    f.fake->Answer(c.status, kStatusBody);
    auto r = f.compute->GetWorkloadInstances(&instances);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), c.want);
  }

  const std::string ipam_prefix =
      "[PUT /ipam/v1/stacks/{network_policy.stack_id}/network_policies/{network_policy.id}]";
  UpdateNetworkPolicyParams update;
  update.NetworkPolicyID = "p";
  update.NetworkPolicyStackID = "s";
  f.fake->Answer(401, kStatusBody);
  auto u = f.ipam->UpdateNetworkPolicy(&update);
  ASSERT_FALSE(u.ok());
  EXPECT_EQ(u.error().message(),
            ipam_prefix + "[401] updateNetworkPolicyUnauthorized  " + kPrintedStatus);
  // Unlike `CreateNetworkPolicy`, this update does not declare 400, so the text is that of the
  // default record.
  f.fake->Answer(400, kStatusBody);
  u = f.ipam->UpdateNetworkPolicy(&update);
  ASSERT_FALSE(u.ok());
  EXPECT_EQ(u.error().message(),
            ipam_prefix + "[400] UpdateNetworkPolicy default  " + kPrintedStatus);

  // The success records' own texts: `Ok` in Compute, `OK` in IPAM; no-content ends in a blank.
  f.fake->Answer(200, "");
  auto ok = f.ipam->UpdateNetworkPolicy(&update);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->Error(), ipam_prefix + "[200] updateNetworkPolicyOK  &{NetworkPolicy:<nil>}");
  auto got = f.compute->GetWorkloadInstances(&instances);
  ASSERT_TRUE(got.ok());
  // `rfind(..., 0) == 0` is a starts-with test. The printed payload after `&{` is left open.
  EXPECT_EQ(got->Error().rfind(prefix + "[200] getWorkloadInstancesOk  &{", 0), 0u) << got->Error();
  f.fake->Answer(204, "");
  DeleteWorkloadParams del;
  del.StackID = "s";
  del.WorkloadID = "w";
  auto deleted = f.compute->DeleteWorkload(&del);
  ASSERT_TRUE(deleted.ok());
  EXPECT_EQ(deleted->Error(),
            "[DELETE /workload/v1/stacks/{stack_id}/workloads/{workload_id}][204] "
            "deleteWorkloadNoContent ");
  DeleteNetworkPolicyParams del_policy;
  del_policy.NetworkPolicyID = "p";
  del_policy.StackID = "s";
  auto deleted_policy = f.ipam->DeleteNetworkPolicy(&del_policy);
  ASSERT_TRUE(deleted_policy.ok());
  EXPECT_EQ(deleted_policy->Error(),
            "[DELETE /ipam/v1/stacks/{stack_id}/network_policies/{network_policy_id}][204] "
            "deleteNetworkPolicyNoContent ");
}

TEST(OperationsTest, BodiesArePayloadsAndPathValuesComeFromParams) {
  Facades f;
  CreateNetworkPolicyParams p;
  p.Body.emplace().NetworkPolicy.emplace().StackID = "from-body";
  p.Body->NetworkPolicy->Name = "a<b>&c";
  p.NetworkPolicyStackID = "from-params";
  // The `unknown` key must be skipped without an error while `id` is still read.
  f.fake->Answer(200, R"({"networkPolicy":{"id":"np-1","name":"n","unknown":[1,2]}})");
  auto r = f.ipam->CreateNetworkPolicy(&p);
  ASSERT_TRUE(r.ok()) << r.error().message();
  ASSERT_TRUE(r->Payload.NetworkPolicy.has_value());
  EXPECT_EQ(r->Payload.NetworkPolicy->ID, "np-1");
  const rest::HttpRequest& req = f.fake->requests[0];
  EXPECT_EQ(req.url, "https://api.test/ipam/v1/stacks/from-params/network_policies");
  // The body goes out as given: nothing from the parameters is merged in, so it keeps `from-body`
  // while the URL has `from-params`. This line uses the encoder for both sides, so the next two
  // check its output directly.
  EXPECT_EQ(req.body, models::EncodeBody(*p.Body));
  EXPECT_NE(req.body->find("\\u003c"), std::string::npos);
  EXPECT_EQ(req.body->back(), '\n');
  // The length is that of the encoded bytes, with the closing newline included.
  EXPECT_EQ(rest::FindHeader(req.headers, "Content-Length"), std::to_string(req.body->size()));

  // Create and update without a Body send no body, yet keep Content-Type.
  CreateWorkloadParams no_body;
  no_body.StackID = "s";
  f.fake->Answer(200, "{}");
  ASSERT_TRUE(f.compute->CreateWorkload(&no_body).ok());
  EXPECT_FALSE(f.fake->requests.back().body.has_value());
  EXPECT_EQ(rest::FindHeader(f.fake->requests.back().headers, "Content-Type"), "application/json");
}

TEST(OperationsTest, AnswersThatAreNotRecords) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    // `nullopt` means an answer without a Content-Type, which is not the same as one that cannot
    // be parsed.
    std::optional<std::string> content_type;
    std::string want_error;  // empty: success with an empty envelope
  };
  const std::vector<Case> cases = {
      {"empty 200 gives an empty envelope", 200, "", "application/json", ""},
      {"no content type reads as JSON", 200, "{}", std::nullopt, ""},
      {"HTML error page", 502, "<html>bad gateway</html>", "text/html",
       "no consumer: \"text/html\""},
      {"bad content type", 500, "{}", "application/",
       "parse content type: mime: expected token after slash"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Facades f;
    f.fake->Answer(c.status, c.body, c.content_type);
    GetWorkloadParams p;
    p.StackID = "s";
    p.WorkloadID = "w";
    auto r = f.compute->GetWorkload(&p);
    if (c.want_error.empty()) {
      ASSERT_TRUE(r.ok()) << r.error().message();
      EXPECT_FALSE(r->Payload.Workload.has_value());
    } else {
      ASSERT_FALSE(r.ok());
      // These errors come from choosing a decoder, before the status is looked at, so they have no
      // `[GET ...]` prefix and the 502 and 500 do not show in them.
      EXPECT_EQ(r.error().message(), c.want_error);
      EXPECT_FALSE(r.error().http_status().has_value());  // never reached the reader
    }
  }

  // A body that does not decode gives the decoder's error, whatever the status.
  for (int status : {200, 401, 404}) {
    SCOPED_TRACE(status);
    Facades f;
    GetWorkloadParams p;
    p.StackID = "s";
    p.WorkloadID = "w";
    // Both bodies are valid JSON with a value of the wrong type: a number for the name, and a
    // string for the numeric code.
    f.fake->Answer(status, status == 200 ? R"({"workload":{"name":5}})" : R"({"code":"x"})");
    auto r = f.compute->GetWorkload(&p);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), util::ErrorKind::kParse);
    EXPECT_FALSE(r.error().http_status().has_value());
  }

  // A delete's 204 is taken without reading the body.
  Facades f;
  // This text would fail to decode if it were read, so success shows that it was not.
  f.fake->Answer(204, "not json at all");
  DeleteWorkloadParams del;
  del.StackID = "s";
  del.WorkloadID = "w";
  EXPECT_TRUE(f.compute->DeleteWorkload(&del).ok());
}

TEST(OperationsTest, CallOptions) {
  Facades f;
  f.fake->Answer(200, "{}");
  // Absent parameters: the runtime's timeout and empty path values.
  ASSERT_TRUE(f.compute->GetWorkload(nullptr).ok());
  EXPECT_EQ(f.fake->requests.back().url, "https://api.test/workload/v1/stacks//workloads/");
  EXPECT_EQ(f.fake->requests.back().timeout, milliseconds(30000));

  // What every resource callback passes: a background context and no timeout.
  GetWorkloadParams p;
  p.StackID = "s";
  p.WorkloadID = "w";
  // A context takes the place of the runtime's 30000 ms default, so the timeout becomes 0.
  p.Context = rest::Context::Background();
  ASSERT_TRUE(f.compute->GetWorkload(&p).ok());
  EXPECT_EQ(f.fake->requests.back().timeout, milliseconds(0));

  // Cleared so that the next call shows the effect of `timeout` alone.
  p.Context.reset();
  p.timeout = milliseconds(1500);
  ASSERT_TRUE(f.compute->GetWorkload(&p).ok());
  EXPECT_EQ(f.fake->requests.back().timeout, milliseconds(1500));

  // An HTTP client in the parameters replaces the runtime's.
  auto own = std::make_shared<FakeTransport>();
  own->Answer(200, "{}");
  p.HTTPClient = std::make_shared<rest::HttpClient>(own, milliseconds(0));
  // The fake already holds the earlier calls, so its count is compared with this value and not
  // with zero.
  size_t before = f.fake->requests.size();
  ASSERT_TRUE(f.compute->GetWorkload(&p).ok());
  EXPECT_EQ(own->requests.size(), 1u);
  EXPECT_EQ(f.fake->requests.size(), before);

  // A transport failure comes back as the client's exchange error, nothing added.
  f.fake->failure = util::Error("connection refused", util::ErrorKind::kTransport);
  GetNetworkPolicyParams g;
  g.NetworkPolicyID = "p";
  g.StackID = "s";
  auto r = f.ipam->GetNetworkPolicy(&g);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), util::ErrorKind::kTransport);
  // The client's text quotes the full URL as sent, whereas record texts show the path template.
  EXPECT_EQ(r.error().message(),
            "GET \"https://api.test/ipam/v1/stacks/s/network_policies/p\": connection refused");
  EXPECT_FALSE(r.error().http_status().has_value());
}

}  // namespace
}  // namespace vastrel::client
