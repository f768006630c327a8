/*
 * Runs the create, read, update, delete and import callbacks of the network policy resource
 * against an in-memory service. Fixture places a FakeIPAM in the Config the callbacks receive and
 * builds the planned data; the callbacks write their result back into that data, and the tests
 * compare it with what the fake stored and recorded. Create and update finish with a get, so the
 * final state comes from the service and not from the plan. Each test, and each row of the failure
 * table, has its own Fixture, so no policy carries over.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tfsdk/resource_data.h"
#include "tfsdk/value.h"
#include "util/error.h"
#include "vastrel/config.h"
#include "vastrel/internal/client/network_policy_client.h"
#include "vastrel/resource_vastrel_compute_network_policy.h"

namespace vastrel {
namespace {

using tfsdk::Value;

// An in-memory policy service: keeps one policy per ID, records what each call was given, and
// fails a call with `fail_with` when that is set.
class FakeIPAM final : public client::IPAM {
 public:
  // The interface's methods are const, so whatever a call changes has to be mutable.
  mutable std::map<std::string, models::V1NetworkPolicy> policies;
  mutable std::vector<std::string> calls;
  mutable std::optional<client::CreateNetworkPolicyParams> last_create;
  mutable std::optional<client::UpdateNetworkPolicyParams> last_update;
  mutable std::string last_stack;
  std::optional<util::Error> fail_with;

  util::Result<client::CreateNetworkPolicyOK> CreateNetworkPolicy(
      const client::CreateNetworkPolicyParams* p) const override {
    // The call is recorded before `fail_with` is looked at, so a call made to fail still shows up
    // in `calls`.
    calls.push_back("create");
    last_create = *p;
    last_stack = p->NetworkPolicyStackID;
    if (fail_with) return *fail_with;
    // Works on a copy: the ID and stack ID assigned below appear in the stored policy and in the
    // answer, while the recorded request stays as it was sent.
    models::V1NetworkPolicy policy = *p->Body->NetworkPolicy;
    // The number is the count of stored policies plus one, so the first policy in an empty store
    // is np-1, the ID the tests expect.
    policy.ID = "np-" + std::to_string(policies.size() + 1);
    policy.StackID = p->NetworkPolicyStackID;
    policies[policy.ID] = policy;
    client::CreateNetworkPolicyOK ok;
    ok.Payload.NetworkPolicy = policy;
    return ok;
  }
  util::Result<client::DeleteNetworkPolicyNoContent> DeleteNetworkPolicy(
      const client::DeleteNetworkPolicyParams* p) const override {
    calls.push_back("delete " + p->NetworkPolicyID);
    last_stack = p->StackID;
    if (fail_with) return *fail_with;
    // erase returns how many entries it removed; 0 means the ID was unknown, which is answered
    // with a 404.
    if (policies.erase(p->NetworkPolicyID) == 0) return NotFound();
    return client::DeleteNetworkPolicyNoContent{};
  }
  util::Result<client::GetNetworkPoliciesOK> GetNetworkPolicies(
      const client::GetNetworkPoliciesParams*) const override {
    // A callback that began to use the listing would get this error and fail its test.
    return util::Error("not used");
  }
  util::Result<client::GetNetworkPolicyOK> GetNetworkPolicy(
      const client::GetNetworkPolicyParams* p) const override {
    calls.push_back("get " + p->NetworkPolicyID);
    last_stack = p->StackID;
    // Checked before the lookup, so a test can ask for a server error without storing a policy
    // first.
    if (fail_with) return *fail_with;
    auto it = policies.find(p->NetworkPolicyID);
    if (it == policies.end()) return NotFound();
    client::GetNetworkPolicyOK ok;
    ok.Payload.NetworkPolicy = it->second;
    return ok;
  }
  util::Result<client::UpdateNetworkPolicyOK> UpdateNetworkPolicy(
      const client::UpdateNetworkPolicyParams* p) const override {
    calls.push_back("update " + p->NetworkPolicyID);
    last_update = *p;
    last_stack = p->NetworkPolicyStackID;
    if (fail_with) return *fail_with;
    auto it = policies.find(p->NetworkPolicyID);
    if (it == policies.end()) return NotFound();
    // Replaces the whole policy with the body and merges nothing from the old one. An ID left out
    // of the body would be lost from the stored policy too.
    it->second = *p->Body->NetworkPolicy;
    client::UpdateNetworkPolicyOK ok;
    ok.Payload.NetworkPolicy = it->second;
    return ok;
  }

  // The same error serves get, update and delete. The status is set on its own because the 404
  // inside the text is only text.
  static util::Error NotFound() {
    util::Error err("[GET /ipam/v1/...][404] GetNetworkPolicy default  &{Code:404}",
                    util::ErrorKind::kHttpStatus);
    err.set_http_status(404);
    return err;
  }
};

struct Fixture {
  std::shared_ptr<FakeIPAM> ipam = std::make_shared<FakeIPAM>();
  tfsdk::Meta meta;
  std::shared_ptr<const tfsdk::SchemaMap> schema =
      std::make_shared<const tfsdk::SchemaMap>(resourceComputeNetworkPolicy().schema);

  Fixture() {
    auto config = std::make_shared<Config>();
    config->StackID = "stack-1";
    config->ipam = ipam;
    meta = config;
  }

  // Planned values for a small policy; `prior_id` makes it an existing one.
  tfsdk::ResourceData Data(const std::string& prior_id = "", const std::string& name = "web") {
    tfsdk::ValueMap planned = {
        {"name", Value::String(name)},
        {"slug", Value::String("web")},
        {"priority", Value::Int(5)},
        {"policy_types", Value::List({Value::String("INGRESS")})},
        {"labels", Value::Map({{"app", Value::String("web")}})},
        {"ingress",
         Value::List({Value::Object(
             {{"action", Value::String("ALLOW")},
              {"protocol",
               Value::List({Value::Object({{"icmp", Value::List({Value::Object({})})}})})}})})},
    };
    Value prior;
    // The ID goes into the planned values and the prior state together. Without one the prior
    // state stays null and Id() is empty, as before a create.
    if (!prior_id.empty()) {
      planned.emplace("id", Value::String(prior_id));
      prior = Value::Object({{"id", Value::String(prior_id)}});
    }
    return tfsdk::ResourceData(schema, prior, Value::Object(std::move(planned)));
  }
};

// Create must store the new ID and then read the policy by it, hence the "get np-1" after
// "create".
TEST(NetworkPolicyLifecycleTest, CreateSendsThePolicyAndReadsItBack) {
  Fixture f;
  tfsdk::ResourceData d = f.Data();
  util::Status s = resourceComputeNetworkPolicyCreate(d, f.meta);
  ASSERT_TRUE(s.ok()) << s.error().message();
  EXPECT_EQ(d.Id(), "np-1");
  EXPECT_EQ(f.ipam->calls, (std::vector<std::string>{"create", "get np-1"}));
  EXPECT_EQ(f.ipam->last_create->NetworkPolicyStackID, "stack-1");
  EXPECT_EQ(f.ipam->last_create->Body->NetworkPolicy->Spec->Priority, 5);
  EXPECT_EQ(f.ipam->last_stack, "stack-1");
  EXPECT_EQ(d.Get("labels"), Value::Map({{"app", Value::String("web")}}));
  // The icmp block has no fields, so its count is the only sign that it made the trip to the
  // service and back.
  EXPECT_EQ(d.Get("ingress.0.protocol.0.icmp.#"), Value::Int(1));
  EXPECT_EQ(d.Get("priority"), Value::Int(5));
}

// The stored name, priority and policy types all differ from the planned ones, so a state that
// merely kept the plan would fail.
TEST(NetworkPolicyLifecycleTest, ReadWritesWhatTheApiReturns) {
  Fixture f;
  models::V1NetworkPolicy stored;
  stored.ID = "np-9";
  stored.Name = "renamed";
  stored.Slug = "web";
  stored.Spec = models::V1NetworkPolicySpec{};
  stored.Spec->Priority = 3;
  stored.Spec->PolicyTypes = std::vector<std::string>{"EGRESS"};
  f.ipam->policies["np-9"] = stored;  // no metadata at all

  tfsdk::ResourceData d = f.Data("np-9");
  util::Status s = resourceComputeNetworkPolicyRead(d, f.meta);
  ASSERT_TRUE(s.ok()) << s.error().message();
  EXPECT_EQ(d.Id(), "np-9");
  EXPECT_EQ(d.Get("name"), Value::String("renamed"));
  EXPECT_EQ(d.Get("priority"), Value::Int(3));
  EXPECT_EQ(d.Get("policy_types"), Value::List({Value::String("EGRESS")}));
  // The plan had a label and an ingress rule and the service has neither. They must become an
  // empty map and an empty list, so that the difference becomes visible.
  EXPECT_EQ(d.Get("labels"), Value::Map({}));
  EXPECT_EQ(d.Get("ingress"), Value::List({}));
}

TEST(NetworkPolicyLifecycleTest, UpdatePutsTheIdInPathAndBody) {
  Fixture f;
  // Creates np-1 first, because the fake answers 404 to an update of a policy it does not hold.
  tfsdk::ResourceData created = f.Data();
  ASSERT_TRUE(resourceComputeNetworkPolicyCreate(created, f.meta).ok());

  // A second set of data, with np-1 as its prior ID and a new name, plays the later run that
  // changes the policy.
  tfsdk::ResourceData d = f.Data("np-1", "web v2");
  util::Status s = resourceComputeNetworkPolicyUpdate(d, f.meta);
  ASSERT_TRUE(s.ok()) << s.error().message();
  ASSERT_TRUE(f.ipam->last_update.has_value());
  EXPECT_EQ(f.ipam->last_update->NetworkPolicyID, "np-1");
  EXPECT_EQ(f.ipam->last_update->NetworkPolicyStackID, "stack-1");
  EXPECT_EQ(f.ipam->last_update->Body->NetworkPolicy->ID, "np-1");
  EXPECT_EQ(f.ipam->calls.back(), "get np-1");
  EXPECT_EQ(d.Get("name"), Value::String("web v2"));
}

// Read and update forget a policy that is gone; delete reports it.
TEST(NetworkPolicyLifecycleTest, NotFoundAndFailures) {
  using Callback = util::Status (*)(tfsdk::ResourceData&, const tfsdk::Meta&);
  // Carries no HTTP status, only text, so it must not be taken for a missing policy.
  util::Error server_error("[GET /ipam/v1/...][500] getNetworkPolicyInternalServerError  boom");
  struct Case {
    const char* name;
    Callback callback;
    std::optional<util::Error> failure;  // none: the policy is simply missing (404)
    std::string want_error;              // empty: success
    std::string want_id;
  };
  // In the "gone" rows the callback succeeds and clears the ID. In the "server error" rows the
  // message gains a prefix naming the operation, and the ID stays as it was before the call.
  const Case cases[] = {
      {"read, gone", resourceComputeNetworkPolicyRead, std::nullopt, "", ""},
      {"update, gone", resourceComputeNetworkPolicyUpdate, std::nullopt, "", ""},
      // Already gone is the end state a delete asks for.
      {"delete, gone", resourceComputeNetworkPolicyDelete, std::nullopt, "", ""},
      {"read, server error", resourceComputeNetworkPolicyRead, server_error,
       "failed to read network policy: " + server_error.message(), "np-7"},
      {"update, server error", resourceComputeNetworkPolicyUpdate, server_error,
       "failed to update network policy: " + server_error.message(), "np-7"},
      {"delete, server error", resourceComputeNetworkPolicyDelete, server_error,
       "failed to delete network policy: " + server_error.message(), "np-7"},
      {"create, server error", resourceComputeNetworkPolicyCreate, server_error,
       "failed to create network policy: " + server_error.message(), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    // With no failure set the fake's store is simply empty, so looking up np-7 ends in its 404.
    f.ipam->fail_with = c.failure;
    // Create is the one callback that starts without an ID, so its failure must leave the ID
    // empty; the others start with np-7.
    bool create = c.callback == resourceComputeNetworkPolicyCreate;
    tfsdk::ResourceData d = f.Data(create ? "" : "np-7");
    util::Status s = c.callback(d, f.meta);
    if (c.want_error.empty()) {
      EXPECT_TRUE(s.ok()) << s.error().message();
    } else {
      ASSERT_FALSE(s.ok());
      EXPECT_EQ(s.error().message(), c.want_error);
    }
    // An empty ID marks the resource as gone. Clearing it after a server error would drop a policy
    // that may still exist.
    EXPECT_EQ(d.Id(), c.want_id);
  }
}

// Delete runs on the same data that create filled, so it uses the ID create stored there.
TEST(NetworkPolicyLifecycleTest, DeleteClearsTheIdAndImportKeepsTheData) {
  Fixture f;
  tfsdk::ResourceData d = f.Data();
  ASSERT_TRUE(resourceComputeNetworkPolicyCreate(d, f.meta).ok());
  ASSERT_TRUE(resourceComputeNetworkPolicyDelete(d, f.meta).ok());
  EXPECT_EQ(d.Id(), "");
  EXPECT_TRUE(f.ipam->policies.empty());

  // Import starts with only an ID and no prior state. The store is empty at this point, yet import
  // succeeds and keeps np-42, so its success does not show that the policy exists.
  tfsdk::ResourceData imported(f.schema, Value::Null(),
                               Value::Object({{"id", Value::String("np-42")}}));
  auto out = resourceComputeNetworkPolicyImportState(imported, f.meta);
  ASSERT_TRUE(out.ok());
  ASSERT_EQ(out->size(), 1u);
  EXPECT_EQ((*out)[0].Id(), "np-42");
}

}  // namespace
}  // namespace vastrel
