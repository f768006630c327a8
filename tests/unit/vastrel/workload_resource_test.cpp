/*
 * Runs the compute workload resource's create, read, update, delete, import and instance-listing
 * callbacks against an in-memory client. A test sets errors, an answer or queued instance pages on
 * the fake, builds resource data from a prior and a planned value, and calls a callback. It then
 * checks the resulting state and the parameters the fake recorded. The fixture and its config
 * share one fake, so whatever the callbacks send can be seen by the test. The last test goes
 * through the SDK engine's plan, apply and read instead of calling the callbacks directly.
 */
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tfsdk/internal/engine.h"
#include "tfsdk/resource_data.h"
#include "tfsdk/value.h"
#include "vastrel/config.h"
#include "vastrel/internal/client/workload_client.h"
#include "vastrel/resource_vastrel_compute_workload.h"

namespace vastrel {
namespace {

using tfsdk::Value;

// Answers the callbacks' operations from queues and records what they were asked.
class FakeCompute final : public client::Compute {
 public:
  // The interface's methods are const, so the records they append to have to be mutable. Each call
  // stores a copy of its parameters, which a test can still inspect after the callback has
  // returned and its own parameters are gone.
  mutable std::vector<client::CreateWorkloadParams> creates;
  mutable std::vector<client::UpdateWorkloadParams> updates;
  mutable std::vector<client::GetWorkloadParams> gets;
  mutable std::vector<client::DeleteWorkloadParams> deletes;
  mutable std::vector<client::GetWorkloadInstancesParams> pages;

  // An error stays in force for every call of its operation until the test clears it, so retries
  // meet the same failure each time. Calls are recorded before the error is looked at, so failed
  // attempts count too.
  std::optional<util::Error> create_error, update_error, get_error, delete_error;
  std::optional<models::V1Workload> answer;  // what create and get return in place of Stored()
  // Unlike the errors, an entry here is used up by one call, so a test queues successes and
  // failures in the order the requests will come.
  mutable std::deque<util::Result<client::GetWorkloadInstancesOK>> instance_pages;

  util::Result<client::CreateWorkloadOK> CreateWorkload(
      const client::CreateWorkloadParams* p) const override {
    creates.push_back(*p);
    if (create_error) return *create_error;
    client::CreateWorkloadOK ok;
    ok.Payload.Workload = answer ? *answer : Stored();
    return ok;
  }
  util::Result<client::DeleteWorkloadNoContent> DeleteWorkload(
      const client::DeleteWorkloadParams* p) const override {
    deletes.push_back(*p);
    if (delete_error) return *delete_error;
    return client::DeleteWorkloadNoContent{};
  }
  util::Result<client::GetLocationsOK> GetLocations(
      const client::GetLocationsParams*) const override {
    return util::Error("unused");
  }
  util::Result<client::GetWorkloadOK> GetWorkload(
      const client::GetWorkloadParams* p) const override {
    gets.push_back(*p);
    if (get_error) return *get_error;
    client::GetWorkloadOK ok;
    ok.Payload.Workload = answer ? *answer : Stored();
    return ok;
  }
  util::Result<client::GetWorkloadInstancesOK> GetWorkloadInstances(
      const client::GetWorkloadInstancesParams* p) const override {
    pages.push_back(*p);
    // With nothing queued the answer is a default page without results or page info, which the
    // callbacks take as a workload with no instances. Tests that don't care about instances can
    // therefore leave the queue alone.
    if (instance_pages.empty()) return client::GetWorkloadInstancesOK{};
    // The entry is moved out first because pop_front destroys it.
    auto next = std::move(instance_pages.front());
    instance_pages.pop_front();
    return next;
  }
  util::Result<client::GetWorkloadsOK> GetWorkloads(
      const client::GetWorkloadsParams*) const override {
    return util::Error("unused");
  }
  void SetTransport(std::shared_ptr<const rest::Runtime>) override {}
  util::Result<client::UpdateWorkloadOK> UpdateWorkload(
      const client::UpdateWorkloadParams* p) const override {
    updates.push_back(*p);
    if (update_error) return *update_error;
    // The `answer` field has no part here: what an update did is seen by the callbacks through
    // GetWorkload.
    return client::UpdateWorkloadOK{};
  }

  // The smallest workload the tests rely on: its id is the one they expect after create, and its
  // name and slug match Object(). Metadata and Spec are present but empty, so a test can fill them
  // in through the pointer syntax.
  static models::V1Workload Stored() {
    models::V1Workload w;
    w.ID = "w-1";
    w.Name = "web";
    w.Slug = "web";
    w.Metadata = models::V1Metadata{};
    w.Spec = models::V1WorkloadSpec{};
    return w;
  }
};

// Builds one page of instances named by their overall position: Page(50, 50, true, "c2==") holds
// i-50 to i-99. The cursor is set whatever `more` says, so a page can claim a successor and still
// carry an empty cursor.
client::GetWorkloadInstancesOK Page(int first, int count, bool more, std::string cursor) {
  client::GetWorkloadInstancesOK ok;
  // Results is optional and must be given a value before the loop appends through it; with a count
  // of 0 it stays a present, empty list.
  ok.Payload.Results.emplace();
  for (int i = first; i < first + count; ++i) {
    models::Workloadv1Instance instance;
    instance.Name = "i-" + std::to_string(i);
    ok.Payload.Results->push_back(instance);
  }
  ok.Payload.PageInfo = models::PaginationPageInfo{};
  ok.Payload.PageInfo->HasNextPage = more;
  ok.Payload.PageInfo->EndCursor = std::move(cursor);
  return ok;
}

// The status decides how the callbacks react: 404 means the workload has gone, 403 is a plain
// refusal, and 502 or 504 leaves open whether the request took effect.
util::Error DefaultError(int status, const char* text) {
  return util::Error(text, util::ErrorKind::kHttpStatus).set_http_status(status);
}

// GoogleTest builds a new fixture for each test, so records, errors and queued pages never carry
// over from one test to the next.
class WorkloadCallbacks : public ::testing::Test {
 protected:
  WorkloadCallbacks() : compute(std::make_shared<FakeCompute>()) {
    auto config = std::make_shared<Config>();
    config->StackID = "stack-a";
    config->compute = compute;
    // Two retries after the first attempt make three requests at most, a number the delete test
    // counts on. The base of one millisecond keeps the waits between them short.
    config->MaxRetries = 2;
    config->RetryBase = std::chrono::milliseconds(1);
    meta = config;
  }

  // A null prior stands for an object that does not exist yet, as in create. A null planned value
  // leaves only the prior one, as in delete and in the instance reads.
  tfsdk::ResourceData Data(Value prior, Value planned) {
    return tfsdk::ResourceData(schema, std::move(prior), std::move(planned));
  }
  // Pass an empty id for a create, where none has been assigned yet.
  static Value Object(const char* id) {
    return Value::Object({{"id", Value::String(id)},
                          {"name", Value::String("web")},
                          {"slug", Value::String("web")}});
  }

  // Taken from the real resource rather than written out here, so the tests follow the attributes
  // it actually declares.
  std::shared_ptr<const tfsdk::SchemaMap> schema =
      std::make_shared<const tfsdk::SchemaMap>(resourceComputeWorkload().schema);
  std::shared_ptr<FakeCompute> compute;
  tfsdk::Meta meta;
};

// The id comes from the create's answer and is then used for the read-back, which here also asks
// for instances: one get and one page request. The unqueued page turns into an empty list, not a
// null one.
TEST_F(WorkloadCallbacks, CreateSetsTheIdAndReads) {
  auto d = Data(Value(), Object(""));
  ASSERT_TRUE(resourceComputeWorkloadCreate(d, meta).ok());
  EXPECT_EQ(d.Id(), "w-1");
  ASSERT_EQ(compute->creates.size(), 1u);
  EXPECT_EQ(compute->creates[0].StackID, "stack-a");
  ASSERT_TRUE(compute->creates[0].Body && compute->creates[0].Body->Workload);
  EXPECT_EQ(compute->creates[0].Body->Workload->Slug, "web");
  ASSERT_EQ(compute->gets.size(), 1u);
  EXPECT_EQ(compute->gets[0].WorkloadID, "w-1");
  EXPECT_EQ(compute->pages.size(), 1u);
  EXPECT_EQ(d.State().At("instances"), Value::List({}));
}

// Without an id there is nothing to read back, so the failure must end the callback before any
// get. The API's message is kept whole behind the prefix.
TEST_F(WorkloadCallbacks, CreateFailureWrapsTheErrorAndSetsNoId) {
  compute->create_error = util::Error("slug web is reserved", util::ErrorKind::kHttpStatus);
  auto d = Data(Value(), Object(""));
  util::Status st = resourceComputeWorkloadCreate(d, meta);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "failed to create compute workload: slug web is reserved");
  EXPECT_EQ(d.Id(), "");
  EXPECT_TRUE(compute->gets.empty());
}

// Everything in the state has to come from the create's own answer here, with the instances set to
// an empty list. The single recorded create shows that the failing read does not cause the
// workload to be created again.
TEST_F(WorkloadCallbacks, CreateWhoseReadBackFailsIsStoredFromItsAnswerWithAWarning) {
  // A failed create would leave the object tainted, and the next apply would replace it.
  compute->get_error = DefaultError(503, "boom");
  auto d = Data(Value(), Object(""));
  util::Status st = resourceComputeWorkloadCreate(d, meta);
  ASSERT_TRUE(st.ok()) << st.error().message();
  EXPECT_EQ(d.Id(), "w-1");
  EXPECT_EQ(d.State().At("name"), Value::String("web"));
  EXPECT_EQ(d.State().At("instances"), Value::List({}));
  ASSERT_EQ(d.warnings().size(), 1u);
  EXPECT_EQ(d.warnings()[0].summary, "compute workload created, but not read back");
  EXPECT_NE(d.warnings()[0].detail.find("failed to read compute workload: boom"),
            std::string::npos);
  EXPECT_EQ(compute->creates.size(), 1u);
}

// The steps share one fake, so the errors and call counts of one carry into the next. No get_error
// is set at first, so the read-back finds Stored(), whose name and slug equal the planned ones.
TEST_F(WorkloadCallbacks, UnclearUpdatesAndDeletesAreSettledByReadingBack) {
  // The update's answer is lost, but the workload holds what was sent: done, sent once.
  compute->update_error = DefaultError(502, "bad gateway");
  auto d = Data(Object("w-1"), Object("w-1"));
  EXPECT_TRUE(resourceComputeWorkloadUpdate(d, meta).ok());
  // The config allows two retries, so an update that was simply sent again would show up as more
  // than one here.
  EXPECT_EQ(compute->updates.size(), 1u);
  EXPECT_EQ(d.Id(), "w-1");

  // The delete's answer is lost and the workload is gone: done.
  compute->get_error = DefaultError(404, "not found");
  compute->delete_error = DefaultError(504, "gateway timeout");
  auto gone = Data(Object("w-1"), Value());
  EXPECT_TRUE(resourceComputeWorkloadDelete(gone, meta).ok());
  // The 404 from the read-back settles the matter after the first delete, before a retry is used.
  EXPECT_EQ(compute->deletes.size(), 1u);

  // Still there after each delete: sent again max_retries times, then the delete's error.
  compute->get_error = std::nullopt;
  // The workload can be read again, while delete_error still holds the 504 set above.
  auto kept = Data(Object("w-1"), Value());
  util::Status st = resourceComputeWorkloadDelete(kept, meta);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "failed to delete compute workload: gateway timeout");
  // The 1 is the delete already recorded for `gone`; the 3 are the first attempt for `kept` and
  // its two retries.
  EXPECT_EQ(compute->deletes.size(), 1u + 3u);
  EXPECT_EQ(kept.Id(), "w-1");

  // A refusal is not unclear: no read-back.
  size_t gets = compute->gets.size();
  // `kept` can be used a second time because the failed delete left its id in place.
  compute->delete_error = DefaultError(403, "forbidden");
  EXPECT_FALSE(resourceComputeWorkloadDelete(kept, meta).ok());
  EXPECT_EQ(compute->gets.size(), gets);
}

// The plan holds two annotations, the anycast subnets and "team", and only "team" may reach the
// request body.
TEST_F(WorkloadCallbacks, CreateLeavesThePlatformsOwnAnnotationsToThePlatform) {
  Value planned = Value::Object(
      {{"id", Value::String("")},
       {"name", Value::String("web")},
       {"slug", Value::String("web")},
       {"annotations", Value::Map({{kAnycastSubnetsAnnotation, Value::String("10.250.1.0/24")},
                                   {"team", Value::String("edge")}})}});
  auto d = Data(Value(), planned);
  ASSERT_TRUE(resourceComputeWorkloadCreate(d, meta).ok());
  ASSERT_EQ(compute->creates.size(), 1u);
  const auto& metadata = compute->creates[0].Body->Workload->Metadata;
  ASSERT_TRUE(metadata && metadata->Annotations);
  EXPECT_EQ(*metadata->Annotations, (models::V1StringMapEntry{{"team", "edge"}}));
}

TEST_F(WorkloadCallbacks, UpdateSendsTheWholeWorkloadAndReadsBack) {
  // The instances stay as planned (the stored list): the update's read-back does not list them.
  Value stored = Value::Object(
      {{"id", Value::String("w-1")},
       {"name", Value::String("web")},
       {"slug", Value::String("web")},
       {"instances", Value::List({Value::Object({{"name", Value::String("i-0")}})})}});
  auto d = Data(stored, stored);
  // This page is queued as a trap: if the update did list instances, the state would hold three of
  // them instead of the stored one.
  compute->instance_pages.push_back(Page(0, 3, false, ""));
  ASSERT_TRUE(resourceComputeWorkloadUpdate(d, meta).ok());
  EXPECT_TRUE(compute->pages.empty());
  ASSERT_EQ(d.State().At("instances").AsList().size(), 1u);
  EXPECT_EQ(d.State().At("instances").At(size_t{0}).At("name").AsString(), "i-0");
  ASSERT_EQ(compute->updates.size(), 1u);
  const auto& p = compute->updates[0];
  EXPECT_EQ(p.StackID, "stack-a");
  EXPECT_EQ(p.WorkloadID, "w-1");
  ASSERT_TRUE(p.Body && p.Body->Workload);
  // The workload is addressed by the WorkloadID parameter, and the id inside the body is left
  // empty.
  EXPECT_EQ(p.Body->Workload->ID, "");
  // Both parts are sent although the plan sets no container and no annotation, since the body is a
  // whole workload and not a list of changes.
  EXPECT_TRUE(p.Body->Workload->Spec && p.Body->Workload->Metadata);
  EXPECT_EQ(compute->gets.size(), 1u);
}

// Each callback is run twice. A 404 counts as success and empties the id, which marks the object
// as gone; a 403 is returned as an error and must keep the id, or a workload that still exists
// would drop out of the state.
TEST_F(WorkloadCallbacks, NotFoundClearsTheIdOnlyWhereItShould) {
  struct Case {
    // Also used to build the expected error text, so it has to be the verb that the callback puts
    // in its message.
    const char* name;
    util::Status (*callback)(tfsdk::ResourceData&, const tfsdk::Meta&);
    // A pointer to member lets one loop body set the error of whichever operation the case is
    // about.
    std::optional<util::Error> FakeCompute::*error;
  };
  const Case cases[] = {
      {"read", resourceComputeWorkloadRead, &FakeCompute::get_error},
      {"update", resourceComputeWorkloadUpdate, &FakeCompute::update_error},
      {"delete", resourceComputeWorkloadDelete, &FakeCompute::delete_error},
  };
  // The error is cleared at the end of each pass so that it cannot affect the next callback.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    (*compute).*c.error = DefaultError(404, "not found");
    auto gone = Data(Object("w-1"), Object("w-1"));
    EXPECT_TRUE(c.callback(gone, meta).ok());
    EXPECT_EQ(gone.Id(), "");

    (*compute).*c.error = DefaultError(403, "forbidden");
    // New data is needed because the 404 run has emptied the id of `gone`.
    auto failing = Data(Object("w-1"), Object("w-1"));
    util::Status st = c.callback(failing, meta);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message(),
              std::string("failed to ") + c.name + " compute workload: forbidden");
    EXPECT_EQ(failing.Id(), "w-1");
    (*compute).*c.error = std::nullopt;
  }
}

// Three pages of 50, 50 and 20 make 120 instances. The cursor of one answer must appear unchanged
// in the next request: none in the first, "c1==" in the second, "c2==" in the third. "c3==" is
// never sent, because its page says that nothing follows.
TEST_F(WorkloadCallbacks, InstancesArePagedWithTheCursorAndWrittenInOrder) {
  compute->instance_pages.push_back(Page(0, 50, true, "c1=="));
  compute->instance_pages.push_back(Page(50, 50, true, "c2=="));
  compute->instance_pages.push_back(Page(100, 20, false, "c3=="));
  auto d = Data(Object("w-1"), Object("w-1"));
  ASSERT_TRUE(resourceComputeWorkloadReadInstances(d, meta).ok());

  ASSERT_EQ(compute->pages.size(), 3u);
  for (const auto& p : compute->pages) {
    EXPECT_EQ(p.StackID, "stack-a");
    EXPECT_EQ(p.WorkloadID, "w-1");
    EXPECT_EQ(p.PageRequestFirst, std::optional<std::string>("50"));
    EXPECT_FALSE(p.PageRequestFilter || p.PageRequestSortBy);
  }
  EXPECT_FALSE(compute->pages[0].PageRequestAfter);
  EXPECT_EQ(compute->pages[1].PageRequestAfter, std::optional<std::string>("c1=="));
  EXPECT_EQ(compute->pages[2].PageRequestAfter, std::optional<std::string>("c2=="));

  // Kept in a local so that the list `instances` refers to stays alive through the loop.
  const Value state = d.State();
  const auto& instances = state.At("instances").AsList();
  ASSERT_EQ(instances.size(), 120u);
  for (size_t i = 0; i < instances.size(); ++i) {
    // Position and name must agree across page borders: element 73 comes from the second page and
    // has to be "i-73". ASSERT stops at the first mismatch instead of reporting every later one.
    ASSERT_EQ(instances[i].At("name").AsString(), "i-" + std::to_string(i));
  }
}

// The first 50 instances arrive before the failure, yet the state must still show only "old". The
// list may therefore be written only once all pages are in; otherwise a partial list would pass
// for the complete one.
TEST_F(WorkloadCallbacks, AFailedPageLeavesInstancesAsTheyWere) {
  Value prior = Value::Object(
      {{"id", Value::String("w-1")},
       {"instances", Value::List({Value::Object({{"name", Value::String("old")}})})}});
  compute->instance_pages.push_back(Page(0, 50, true, "c1=="));
  // If this page were asked for again, the empty queue would answer with a successful empty page
  // and the callback would succeed. The expected failure thus also shows that this error is not
  // retried.
  compute->instance_pages.push_back(util::Error("connection reset"));
  auto d = Data(prior, Value());
  util::Status st = resourceComputeWorkloadReadInstances(d, meta);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "failed to read compute workload instances: connection reset");
  ASSERT_EQ(d.State().At("instances").AsList().size(), 1u);
  EXPECT_EQ(d.State().At("instances").At(size_t{0}).At("name").AsString(), "old");
}

// A workload can disappear between two pages, so a 404 is treated as in a plain read even after a
// page has been received: success with the id emptied.
TEST_F(WorkloadCallbacks, AnInstancePageNotFoundMeansTheWorkloadHasGone) {
  compute->instance_pages.push_back(Page(0, 50, true, "c1=="));
  compute->instance_pages.push_back(DefaultError(404, "not found"));
  auto d = Data(Object("w-1"), Value());
  EXPECT_TRUE(resourceComputeWorkloadReadInstances(d, meta).ok());
  EXPECT_EQ(d.Id(), "");
}

TEST_F(WorkloadCallbacks, ANextPageWithoutACursorEndsTheLoop) {
  compute->instance_pages.push_back(Page(0, 50, true, ""));
  // The second page is there so that a further request would be answered and counted. Asking again
  // without a cursor would start over at the first instance, and an API that keeps answering this
  // way would never let the loop finish.
  compute->instance_pages.push_back(Page(0, 50, true, ""));
  auto d = Data(Object("w-1"), Value());
  util::Status st = resourceComputeWorkloadReadInstances(d, meta);
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().message().find("no end cursor"), std::string::npos) << st.error().message();
  EXPECT_EQ(compute->pages.size(), 1u);
}

// Only the id is known at import. The callback hands the data back as a single element and fetches
// nothing itself.
TEST_F(WorkloadCallbacks, ImportReturnsTheDataUnchanged) {
  auto d = Data(Value(), Value::Object({{"id", Value::String("w-9")}}));
  auto imported = resourceComputeWorkloadImportState(d, meta);
  ASSERT_TRUE(imported.ok());
  ASSERT_EQ(imported->size(), 1u);
  EXPECT_EQ((*imported)[0].Id(), "w-9");
  EXPECT_TRUE(compute->gets.empty());
}

// The whole road through the engine: write-only secrets are planned null, sent from the
// configuration on create and on the update that a version bump plans, and never stored; the
// versions survive the read-back, so the configuration plans clean after each apply.
TEST_F(WorkloadCallbacks, WriteOnlySecretsAreSentFromTheConfigAndNeverStored) {
  auto S = [](const char* s) { return Value::String(s); };
  auto L = [](tfsdk::ValueList l) { return Value::List(std::move(l)); };
  auto O = [](tfsdk::ValueMap m) { return Value::Object(std::move(m)); };
  // Only the environment secret and its version vary. The registry password and its version stay
  // the same, so the second round can show what happens to a secret whose version was not raised.
  auto config = [&](const char* secret, int64_t version) {
    return O({
        {"name", S("web")},
        {"slug", S("web")},
        {"image_pull_credentials",
         L({O({{"docker_registry", L({O({{"server", S("r.io")},
                                         {"username", S("u")},
                                         {"password_wo", S("registry-pw")},
                                         {"password_wo_version", Value::Int(1)}})})}})})},
        {"container",
         L({O({{"name", S("app")},
               {"image", S("nginx")},
               {"env", L({O({{"key", S("K")},
                             {"secret_value_wo", S(secret)},
                             {"secret_value_wo_version", Value::Int(version)}})})},
               {"resources",
                L({O({{"requests", Value::Map({{"cpu", S("1")}, {"memory", S("1Gi")}})}})})}})})},
    });
  };
  // The API echoes the workload without its secrets.
  models::V1Workload echoed = FakeCompute::Stored();
  models::V1ContainerSpec app;
  app.Image = "nginx";
  // The key comes back with an empty variable, so neither the secret nor its version can be
  // learned from the API.
  app.Env = std::map<std::string, models::V1EnvironmentVariable>{{"K", {}}};
  app.Resources = models::V1ResourceRequirements{};
  // These have to equal the configured requests, or the plans expected to be clean would show a
  // difference.
  app.Resources->Requests = models::V1StringMapEntry{{"cpu", "1"}, {"memory", "1Gi"}};
  echoed.Spec->Containers = std::map<std::string, models::V1ContainerSpec>{{"app", app}};
  models::V1ImagePullCredential credential;
  credential.DockerRegistry =
      models::V1DockerRegistryCredentials{.Server = "r.io", .Username = "u"};
  echoed.Spec->ImagePullCredentials =
      std::vector<std::optional<models::V1ImagePullCredential>>{credential};
  // Serves the create and every later get, and is not changed between the two rounds. The version
  // 2 seen after the update can therefore only have come from the plan.
  compute->answer = echoed;

  const tfsdk::Resource r = resourceComputeWorkload();
  tfsdk::Diagnostics diags;
  auto env_of = [](const Value& state) {
    return state.At("container").At(size_t{0}).At("env").At(size_t{0});
  };
  auto registry_of = [](const Value& state) {
    return state.At("image_pull_credentials").At(size_t{0}).At("docker_registry").At(size_t{0});
  };

  Value v1 = config("first-secret", 1);
  tfsdk::PlanResult plan = tfsdk::PlanResourceChange(r, Value(), v1, v1, &diags);
  EXPECT_TRUE(env_of(plan.planned_state).At("secret_value_wo").is_null());
  // The configuration is passed beside the plan because the planned secret is null, leaving the
  // configuration as the only source for the value to send.
  Value created = tfsdk::ApplyResourceChange(r, meta, Value(), plan.planned_state, v1, &diags);
  ASSERT_EQ(compute->creates.size(), 1u);
  const auto& sent = *compute->creates[0].Body->Workload->Spec;
  EXPECT_EQ(sent.Containers->at("app").Env->at("K").SecretValue, "first-secret");
  EXPECT_EQ((*sent.ImagePullCredentials)[0]->DockerRegistry->Password, "registry-pw");
  EXPECT_TRUE(env_of(created).At("secret_value_wo").is_null());
  EXPECT_EQ(env_of(created).At("secret_value_wo_version"), Value::Int(1));
  EXPECT_TRUE(registry_of(created).At("password_wo").is_null());
  EXPECT_EQ(registry_of(created).At("password_wo_version"), Value::Int(1));

  // The API's answer carries no versions, so this equality holds only if the read keeps them from
  // the state it was given.
  Value refreshed = tfsdk::ReadResource(r, meta, created, &diags);
  EXPECT_EQ(refreshed, created);
  EXPECT_EQ(tfsdk::PlanResourceChange(r, refreshed, v1, v1, &diags).planned_state, refreshed);

  Value v2 = config("second-secret", 2);
  plan = tfsdk::PlanResourceChange(r, refreshed, v2, v2, &diags);
  // The secret is null in both the state and the plan, so its new text alone would go unnoticed;
  // the version going from 1 to 2 is what makes them differ.
  EXPECT_NE(plan.planned_state, refreshed);
  // The change must be possible in place, as a replacement would delete the workload and create it
  // anew.
  EXPECT_TRUE(plan.requires_replace.empty());
  Value updated = tfsdk::ApplyResourceChange(r, meta, refreshed, plan.planned_state, v2, &diags);
  ASSERT_EQ(compute->updates.size(), 1u);
  const auto& resent = *compute->updates[0].Body->Workload->Spec;
  EXPECT_EQ(resent.Containers->at("app").Env->at("K").SecretValue, "second-secret");
  // The registry version is still 1, yet the password is sent again: the update carries the whole
  // workload, and leaving the password out would send the credential without it.
  EXPECT_EQ((*resent.ImagePullCredentials)[0]->DockerRegistry->Password, "registry-pw");
  EXPECT_EQ(env_of(updated).At("secret_value_wo_version"), Value::Int(2));
  EXPECT_EQ(tfsdk::PlanResourceChange(r, updated, v2, v2, &diags).planned_state, updated);
  // One collector is passed to every engine call above, so this single check covers all the plans,
  // applies and the refresh.
  EXPECT_TRUE(diags.empty());
}

}  // namespace
}  // namespace vastrel
