/*
 * Exercises the mapping between declarative resource data and the API's workload models in both
 * directions. Flatten tests put a held object in the planned value of a ResourceData, pass an API
 * model to a flatten function and compare list order and contents. Convert tests go from a prior
 * and a planned value to an API model and check which dropped entries come back as empty records.
 * The value builders at the top feed both groups, and the schema from WorkloadSchema is the one
 * piece of state the tests share. The instance tests at the end flatten models without any
 * resource data.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tfsdk/resource_data.h"
#include "tfsdk/value.h"
#include "util/base64.h"
#include "vastrel/resource_vastrel_compute_workload.h"
#include "vastrel/structure_compute_workload.h"
#include "vastrel/structure_compute_workload_instance.h"
#include "vastrel/structure_shared.h"

namespace vastrel {
namespace {

using tfsdk::ResourceData;
using tfsdk::Value;
using tfsdk::ValueList;
using tfsdk::ValueMap;

// Built on the first call and then shared by each ResourceData that Data makes. It is const, so a
// test that needs another schema has to copy and change its own.
std::shared_ptr<const tfsdk::SchemaMap> WorkloadSchema() {
  static const auto schema =
      std::make_shared<const tfsdk::SchemaMap>(resourceComputeWorkload().schema);
  return schema;
}

Value S(const char* s) { return Value::String(s); }
Value L(ValueList items) { return Value::List(std::move(items)); }
Value O(ValueMap members) { return Value::Object(std::move(members)); }

// The protocol defaults to lower case as a user would configure it, while the API fixtures below
// use upper case. Conversion is expected to raise the case, and flattening to store what the API
// sent.
Value Port(const char* name, int64_t port, const char* protocol = "tcp") {
  return O({{"name", S(name)}, {"port", Value::Int(port)}, {"protocol", S(protocol)}});
}
Value Env(const char* key, const char* value) { return O({{"key", S(key)}, {"value", S(value)}}); }
// `resources` is a list of one object whose `requests` member is a map. The flatten test compares
// whole values against this shape, so a change here changes what that test demands.
Value Requests(ValueMap requests) {
  return L({O({{"requests", Value::Map(std::move(requests))}})});
}
// The thresholds, timeout and period are nonzero, so a zero in one of them after conversion means
// an emptied probe and not a copied one.
Value Probe(int64_t port) {
  return L({O({{"success_threshold", Value::Int(1)},
               {"failure_threshold", Value::Int(3)},
               {"initial_delay_seconds", Value::Int(0)},
               {"timeout_seconds", Value::Int(10)},
               {"period_seconds", Value::Int(60)},
               {"tcp_socket", L({O({{"port", Value::Int(port)}})})}})});
}

// The members have defaults so that a test can name just the ones it cares about, as in
// `Container("a", {.ports = {...}})`.
struct ContainerArgs {
  ValueList ports{};
  ValueList env{};
  // No probe is spelled as an empty list, not as null, because the attribute is a list of at most
  // one block in these fixtures.
  Value liveness = L({});
};
// No `readiness_probe` member is set here, and the removal test relies on that for its case of a
// probe that was never configured.
Value Container(const char* name, ContainerArgs args = {}) {
  return O({{"name", S(name)},
            {"image", S("nginx")},
            {"port", L(std::move(args.ports))},
            {"env", L(std::move(args.env))},
            {"liveness_probe", std::move(args.liveness)},
            {"resources", Requests({{"cpu", S("1")}, {"memory", S("1Gi")}})}});
}

Value Workload(ValueMap members) {
  // emplace leaves an existing key alone, so a `name` or `slug` passed in by the caller wins over
  // the default `web`.
  members.emplace("name", S("web"));
  members.emplace("slug", S("web"));
  return O(std::move(members));
}

// Resource data as during the read after an apply (planned only), or as during an update.
ResourceData Data(Value prior, Value planned) {
  // A default-constructed prior means that nothing existed before, which is how the create cases
  // in the probe table are expressed.
  return ResourceData(WorkloadSchema(), std::move(prior), std::move(planned));
}

// The names (or `key_member`) of a flattened list; "-" for an empty slot.
std::vector<std::string> Keys(const Value& list, const char* key_member = "name") {
  std::vector<std::string> out;
  for (const Value& e : list.AsList()) {
    out.push_back(e.is_null() ? "-" : e.At(key_member).AsString());
  }
  return out;
}

models::V1ContainerSpec ApiContainer(
    std::map<std::string, models::V1InstancePort> ports = {},
    std::map<std::string, models::V1EnvironmentVariable> env = {}) {
  models::V1ContainerSpec c;
  c.Image = "nginx";
  // An empty argument leaves the field as constructed instead of assigning an empty map, so the
  // fixture looks like an answer that did not mention ports or variables at all.
  if (!ports.empty()) c.Ports = std::move(ports);
  if (!env.empty()) c.Env = std::move(env);
  return c;
}

// Held names claim their positions first, and API entries that match no held name follow after
// them. Keeping positions matters because a reordered list would show up as a change although
// nothing differs.
TEST(WorkloadFlatten, PositionKeepingMergeOfContainers) {
  struct Case {
    const char* name;
    std::vector<const char*> held;
    std::vector<const char*> api;
    std::vector<std::string> want;
  };
  // With `a`, `b` held and only `b` returned, slot 0 stays null and `b` remains at index 1, giving
  // `-`, `b`. With `a` held twice and returned once, the record goes to index 1 and index 0 is
  // left empty.
  const Case cases[] = {
      {"new item appended", {"a", "b"}, {"a", "b", "c"}, {"a", "b", "c"}},
      {"missing item leaves an empty slot", {"a", "b"}, {"b"}, {"-", "b"}},
      {"held order wins over walk order", {"b", "a"}, {"a", "b"}, {"b", "a"}},
      {"nothing held (import)", {}, {"y", "x"}, {"x", "y"}},
      {"duplicate held key: last holder takes it", {"a", "a"}, {"a"}, {"-", "a"}},
      {"api returns nothing", {"a"}, {}, {"-"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ValueList held;
    for (const char* n : c.held) held.push_back(Container(n));
    ResourceData d = Data(Value(), Workload({{"container", L(held)}}));
    ContainerSpecMap api;
    // The order of `api` does not survive this insertion: for `y`, `x` with nothing held, the
    // expected result is `x`, `y`. It also means that a name can occur only once on the API side.
    for (const char* n : c.api) api[n] = ApiContainer();
    Value got = flattenComputeWorkloadContainers("container", d, api);
    EXPECT_EQ(Keys(got), c.want);
  }
}

// The merge has to apply again inside a matched container: its ports and variables follow the held
// order, while those of an unmatched container come out sorted by key.
TEST(WorkloadFlatten, KnownContainerKeepsItsPortAndEnvOrderNewOneUsesWalkOrder) {
  ResourceData d =
      Data(Value(),
           Workload({{"container", L({Container("a", {.ports = {Port("web", 80), Port("admin", 81)},
                                                      .env = {Env("B", "2"), Env("A", "1")}})})}}));
  ContainerSpecMap api;
  // Both maps are written in the opposite order to the held lists, so a result that merely
  // followed the API would fail the checks on `a`.
  api["a"] = ApiContainer({{"admin", {81, "TCP"}}, {"web", {80, "TCP"}}},
                          {{"A", {"", "1"}}, {"B", {"hidden", "2"}}});
  // `z` is not held, and its ports are given as `q`, `p`. The expected `p`, `q` therefore comes
  // from key order and not from the order written here.
  api["z"] = ApiContainer({{"q", {1, "UDP"}}, {"p", {2, "UDP"}}});
  Value got = flattenComputeWorkloadContainers("container", d, api);
  ASSERT_EQ(Keys(got), (std::vector<std::string>{"a", "z"}));
  // `size_t{0}` marks the argument as a list index, whereas a string passed to the same method
  // selects a member.
  EXPECT_EQ(Keys(got.At(size_t{0}).At("port")), (std::vector<std::string>{"web", "admin"}));
  EXPECT_EQ(Keys(got.At(size_t{0}).At("env"), "key"), (std::vector<std::string>{"B", "A"}));
  EXPECT_EQ(Keys(got.At(size_t{1}).At("port")), (std::vector<std::string>{"p", "q"}));
  // The protocol is stored as the API returns it; secrets are never written back.
  EXPECT_EQ(got.At(size_t{0}).At("port").At(size_t{0}).At("protocol").AsString(), "TCP");
  // Index 0 is `B` because the held order puts it first, and `B` is the variable whose API record
  // carries `hidden`. The same check on `A` would not show that the text is dropped.
  EXPECT_TRUE(got.At(size_t{0}).At("env").At(size_t{0}).At("secret_value").is_null());
}

// Credentials have no name of their own, so the registry server serves as the matching key.
TEST(WorkloadFlatten, ImagePullCredentialsShareTheSlotOfAHeldServer) {
  auto held = [](const char* server) {
    return O({{"docker_registry",
               L({O({{"server", S(server)}, {"username", S("u")}, {"password", S("secret")}})})}});
  };
  // The API list holds optionals, so the helper wraps its record to match the element type.
  auto api = [](const char* server, const char* user) {
    models::V1ImagePullCredential c;
    c.DockerRegistry = models::V1DockerRegistryCredentials{
        .Email = "", .Password = "", .Server = server, .Username = user};
    return std::optional<models::V1ImagePullCredential>(c);
  };
  ResourceData d =
      Data(Value(), Workload({{"image_pull_credentials", L({held("a.io"), held("b.io")})}}));
  // `a.io` is held but not returned, so slot 0 is empty. Both `b.io` records aim at slot 1 and the
  // later one, `second`, stays. `c.io` is not held, so its two records are both appended:
  // duplicates collapse on a held slot but not among new entries.
  std::vector<std::optional<models::V1ImagePullCredential>> list = {
      api("b.io", "first"), api("b.io", "second"), api("c.io", "x"), api("c.io", "y")};
  Value got = flattenComputeWorkloadImagePullCredentials("image_pull_credentials", d, list);
  std::vector<std::string> users;
  for (const Value& e : got.AsList()) {
    users.push_back(e.is_null() ? "-"
                                : e.At("docker_registry").At(size_t{0}).At("username").AsString());
  }
  EXPECT_EQ(users, (std::vector<std::string>{"-", "second", "x", "y"}));
  // Slot 1 was held with the password `secret`, and the API sent an empty one. The result is null,
  // so neither the held nor the returned value is carried over.
  EXPECT_TRUE(got.At(size_t{1}).At("docker_registry").At(size_t{0}).At("password").is_null());
}

// Matching by target name decides whether the nested metric and selector lists have an order to
// keep. The same API record is flattened once with and once without a held counterpart to show
// both outcomes.
TEST(WorkloadFlatten, TargetsKeepMetricAndSelectorOrderOnlyWhenHeld) {
  auto selector = [](const char* key) {
    return O({{"key", S(key)}, {"operator", S("In")}, {"values", L({S("v")})}});
  };
  auto metric = [](const char* name) { return O({{"metric", S(name)}}); };
  Value target = O({{"name", S("t1")},
                    {"min_replicas", Value::Int(1)},
                    {"scale_settings", L({O({{"metrics", L({metric("memory"), metric("cpu")})}})})},
                    {"selector", L({selector("region"), selector("city")})}});
  ResourceData d = Data(Value(), Workload({{"target", L({target})}}));

  models::V1DeploymentSpec deployments;
  deployments.MinReplicas = 1;
  // Metrics arrive as `cpu`, `memory` and selectors as `city`, `region`, each the reverse of what
  // `t1` holds, so keeping the API order would be visible as a failure.
  deployments.ScaleSettings = models::V1ScaleSettings{
      .Metrics = std::vector<std::optional<models::V1MetricSpec>>{
          models::V1MetricSpec{.AverageUtilization = 50, .AverageValue = "", .Metric = "cpu"},
          models::V1MetricSpec{
              .AverageUtilization = 0, .AverageValue = "1Gi", .Metric = "memory"}}};
  deployments.Selectors = MatchExpressionList{
      models::V1MatchExpression{.Key = "city", .Operator = "In", .Values = {{"v"}}},
      models::V1MatchExpression{.Key = "region", .Operator = "In", .Values = {{"v"}}}};
  models::V1Target api_target;
  api_target.Spec = models::V1TargetSpec{.DeploymentScope = "cityCode", .Deployments = deployments};
  models::V1Target bare;
  bare.Spec = models::V1TargetSpec{.DeploymentScope = "cityCode",
                                   .Deployments = models::V1DeploymentSpec{}};
  // `t1` comes first because it holds slot 0; `t0` and `t2` follow in key order. `t0` reuses the
  // record of `t1`, so any difference between the two results comes from the held value alone.
  TargetMap api = {{"t1", api_target}, {"t0", api_target}, {"t2", bare}};

  Value got = flattenComputeWorkloadTargets("target", d, api);
  ASSERT_EQ(Keys(got), (std::vector<std::string>{"t1", "t0", "t2"}));
  const Value& held = got.At(size_t{0});
  EXPECT_EQ(Keys(held.At("scale_settings").At(size_t{0}).At("metrics"), "metric"),
            (std::vector<std::string>{"memory", "cpu"}));
  EXPECT_EQ(Keys(held.At("selector"), "key"), (std::vector<std::string>{"region", "city"}));
  const Value& fresh = got.At(size_t{1});
  EXPECT_EQ(Keys(fresh.At("scale_settings").At(size_t{0}).At("metrics"), "metric"),
            (std::vector<std::string>{"cpu", "memory"}));
  EXPECT_EQ(Keys(fresh.At("selector"), "key"), (std::vector<std::string>{"city", "region"}));
  // Absent scale settings flatten to an empty list, not to null or to a list with one blank
  // object.
  EXPECT_EQ(got.At(size_t{2}).At("scale_settings"), L({}));
}

// The request map is rebuilt with exactly two keys whatever the API sends: `gpu` is dropped, and a
// missing `cpu` or `memory` is written as an empty string.
TEST(WorkloadFlatten, ResourceRequestsAreRebuiltWithCpuAndMemory) {
  struct Case {
    std::map<std::string, std::string> api;
    ValueMap want;
  };
  const Case cases[] = {
      {{{"cpu", "1"}, {"memory", "2Gi"}, {"gpu", "1"}}, {{"cpu", S("1")}, {"memory", S("2Gi")}}},
      {{{"cpu", "1"}}, {{"cpu", S("1")}, {"memory", S("")}}},
      {{}, {{"cpu", S("")}, {"memory", S("")}}},
  };
  for (const auto& c : cases) {
    models::V1ContainerSpec spec = ApiContainer();
    spec.Resources = models::V1ResourceRequirements{.Limits = std::nullopt, .Requests = c.api};
    // This overload takes no resource data, so the result depends on the API record alone.
    Value got = flattenComputeWorkloadContainer("a", spec);
    EXPECT_EQ(got.At("resources"), Requests(c.want)) << got.At("resources").DebugString();
  }
}

TEST(WorkloadFlatten, ProbesAndUserData) {
  models::V1Probe probe;
  probe.PeriodSeconds = 60;
  // Only the HTTP action is set and its headers are absent. The action becomes a list of one, the
  // absent headers an empty map, and the unset TCP action an empty list.
  probe.HTTPGet = models::V1HTTPGetAction{
      .HTTPHeaders = std::nullopt, .Path = "/", .Port = 80, .Scheme = "HTTP"};
  Value flat = flattenComputeWorkloadProbe(probe);
  ASSERT_EQ(flat.AsList().size(), 1u);
  EXPECT_EQ(flat.At(size_t{0}).At("http_get").AsList().size(), 1u);
  EXPECT_EQ(flat.At(size_t{0}).At("http_get").At(size_t{0}).At("http_headers"), Value::Map({}));
  EXPECT_EQ(flat.At(size_t{0}).At("tcp_socket"), L({}));
  // A probe that is missing altogether becomes an empty list, the same form the configuration uses
  // for no probe.
  EXPECT_EQ(flattenComputeWorkloadProbe(std::nullopt), L({}));

  models::V1VirtualMachineSpec vm;
  // The API side carries user data as base64 and the state holds plain text, so flattening has to
  // decode it.
  vm.UserData = util::Base64Encode("#cloud-config\n");
  EXPECT_EQ(flattenComputeWorkloadVirtualMachine("vm", vm).At("user_data").AsString(),
            "#cloud-config\n");
  // The space and the exclamation mark are outside the base64 alphabet, so this text cannot be
  // decoded. It is expected to pass through unchanged instead of failing the read or becoming
  // empty.
  vm.UserData = "not base64!";
  EXPECT_EQ(flattenComputeWorkloadVirtualMachine("vm", vm).At("user_data").AsString(),
            "not base64!");
}

TEST(WorkloadFlatten, WritesEveryAttributeAndFetchesNothingSecret) {
  // The planned variable holds a secret and the API record below carries one too, so the null
  // check near the end covers both ways it could reach the state.
  Value planned = Workload({
      {"container", L({Container("a", {.env = {O({{"key", S("K")}, {"secret_value", S("s")}})}})})},
      {"annotations", Value::Map({{"a", S("1")}})},
  });
  ResourceData d = Data(Value(), planned);
  d.SetId("w-1");
  models::V1Workload w;
  // Differs from the planned name `web`, so finding `renamed` in the state proves that the API's
  // value was written over the held one.
  w.Name = "renamed";
  w.Slug = "web";
  // Metadata is optional and must be given a value before `->` may reach into it; the same holds
  // for Spec below.
  w.Metadata = models::V1Metadata{};
  // The second annotation was not in the plan. The count of 2 checked below shows that flattening
  // keeps it instead of filtering it out.
  w.Metadata->Annotations =
      models::V1StringMapEntry{{"a", "1"}, {kAnycastSubnetsAnnotation, "10.0.0.0/24"}};
  w.Spec = models::V1WorkloadSpec{};
  w.Spec->Containers = ContainerSpecMap{{"a", ApiContainer({}, {{"K", {"s", ""}}})}};
  w.Spec->NetworkInterfaces = std::vector<std::optional<models::V1NetworkInterface>>{
      models::V1NetworkInterface{.Network = "default"}};
  ASSERT_TRUE(flattenComputeWorkload(d, w).ok());
  Value state = d.State();
  EXPECT_EQ(state.At("name").AsString(), "renamed");
  EXPECT_EQ(state.At("annotations").AsMap().size(), 2u);
  // Labels were not set on the model, and targets were not either. Both must still be written as
  // empty collections, so that the state has a definite value for them.
  EXPECT_EQ(state.At("labels"), Value::Map({}));
  EXPECT_EQ(Keys(state.At("network_interface"), "network"), (std::vector<std::string>{"default"}));
  EXPECT_TRUE(
      state.At("container").At(size_t{0}).At("env").At(size_t{0}).At("secret_value").is_null());
  EXPECT_EQ(state.At("target"), L({}));
}

TEST(WorkloadFlatten, AFailedWriteNamesItsAttributeAndStopsThere) {
  // A schema that lacks `network_interface`: the writes before it land, nothing after it does.
  tfsdk::SchemaMap schema = resourceComputeWorkload().schema;
  schema.erase("network_interface");
  ResourceData d(std::make_shared<const tfsdk::SchemaMap>(schema), Value(),
                 Value::Object({{"id", S("w-1")}}));
  models::V1Workload w;
  w.Name = "web";
  w.Metadata = models::V1Metadata{};
  w.Metadata->Labels = models::V1StringMapEntry{{"team", "edge"}};
  w.Spec = models::V1WorkloadSpec{};
  // A container is supplied so that the empty `container` checked at the end can only mean its
  // write was not reached, not that there was nothing to write.
  w.Spec->Containers = ContainerSpecMap{{"a", ApiContainer()}};
  util::Status st = flattenComputeWorkload(d, w);
  ASSERT_FALSE(st.ok());
  // rfind with position 0 can match only at the very start, so this tests for a prefix and leaves
  // the rest of the message free.
  EXPECT_EQ(st.error().message().rfind("Error setting network_interface: ", 0), 0u)
      << st.error().message();
  EXPECT_EQ(d.Get("labels"), Value::Map({{"team", S("edge")}}));
  EXPECT_EQ(d.Get("container"), L({}));
}

// --- conversion -------------------------------------------------------------------------------

TEST(WorkloadConvert, BuildsTheWholeWorkload) {
  // `udp` and `https` are lower case here and expected in upper case after conversion.
  // `liveness_probe` is left out to show that an unconfigured probe stays unset.
  Value vm =
      O({{"name", S("vm")},
         {"image", S("ubuntu")},
         {"user_data", S("#cloud-config\n")},
         {"port", L({Port("ssh", 22, "udp")})},
         {"readiness_probe",
          L({O({{"success_threshold", Value::Int(1)},
                {"failure_threshold", Value::Int(2)},
                {"http_get",
                 L({O({{"path", S("/")}, {"port", Value::Int(80)}, {"scheme", S("https")}})})}})})},
         {"resources", Requests({{"cpu", S("2")}})}});
  // The replica count is 4294967296 + 1. Its low 32 bits are 1, which is the number expected in
  // the converted deployment.
  Value target =
      O({{"name", S("t")},
         {"min_replicas", Value::Int((int64_t{1} << 32) + 1)},
         {"deployment_scope", S("cityCode")},
         {"selector", L({O({{"key", S("city")}, {"operator", S("In")}, {"values", L({})}})})}});
  // `container`, `annotations` and `image_pull_credentials` are left out on purpose of the checks
  // below: the converted model must still carry them as present but empty collections.
  ResourceData d =
      Data(Value(), Workload({{"virtual_machine", L({vm})},
                              {"target", L({target})},
                              {"labels", Value::Map({{"team", S("edge")}})},
                              {"network_interface", L({O({{"network", S("default")}})})}}));
  models::V1Workload w = convertComputeWorkload(d);
  EXPECT_EQ(w.Name, "web");
  // Later lines dereference these optionals, so the test has to stop here if one of them is unset.
  ASSERT_TRUE(w.Metadata && w.Spec && w.Targets);
  EXPECT_EQ(w.Metadata->Labels, (models::V1StringMapEntry{{"team", "edge"}}));
  EXPECT_EQ(w.Metadata->Annotations, models::V1StringMapEntry{});
  EXPECT_TRUE(w.Spec->Containers && w.Spec->Containers->empty());
  ASSERT_EQ(w.Spec->VirtualMachines->count("vm"), 1u);
  const auto& spec = w.Spec->VirtualMachines->at("vm");
  EXPECT_EQ(spec.UserData, util::Base64Encode("#cloud-config\n"));
  EXPECT_EQ(spec.Ports->at("ssh").Protocol, "UDP");
  ASSERT_TRUE(spec.ReadinessProbe && spec.ReadinessProbe->HTTPGet);
  EXPECT_EQ(spec.ReadinessProbe->HTTPGet->Scheme, "HTTPS");
  // Unlike the collections, single nested records stay unset when nothing was configured. An
  // engaged but empty probe would read as a removal marker.
  EXPECT_FALSE(spec.ReadinessProbe->TCPSocket);
  EXPECT_FALSE(spec.LivenessProbe);
  EXPECT_EQ(spec.Resources->Requests, (models::V1StringMapEntry{{"cpu", "2"}}));
  EXPECT_EQ(w.Spec->ImagePullCredentials->size(), 0u);
  EXPECT_EQ(w.Spec->VolumeClaimTemplates->size(), 0u);
  const auto& deployments = *w.Targets->at("t").Spec->Deployments;
  EXPECT_EQ(deployments.MinReplicas, 1);  // only the low 32 bits travel
  EXPECT_FALSE(deployments.ScaleSettings);
  ASSERT_EQ(deployments.Selectors->size(), 1u);
  // An empty `values` list must arrive as an empty vector that is present, not as an unset field.
  EXPECT_EQ((*deployments.Selectors)[0]->Values, std::vector<std::string>{});
}

TEST(WorkloadConvert, EmptyUserDataIsSentEmpty) {
  Value vm = O({{"name", S("vm")}, {"image", S("i")}, {"resources", Requests({})}});
  ResourceData d = Data(Value(), Workload({{"virtual_machine", L({vm})}}));
  EXPECT_EQ(convertComputeWorkload(d).Spec->VirtualMachines->at("vm").UserData, "");
}

// Conversion yields a map keyed by name, so leaving an entry out would not say that it was
// removed. Entries found only in the prior value are therefore added with zero fields: port
// `admin` goes from 81 to 0 and variable `GONE` from `2` to an empty string.
TEST(WorkloadConvert, RemovalMarkersForContainersPortsEnvAndProbes) {
  Value prior =
      Workload({{"container", L({Container("a", {.ports = {Port("web", 80), Port("admin", 81)},
                                                 .env = {Env("KEEP", "1"), Env("GONE", "2")},
                                                 .liveness = Probe(80)}),
                                 Container("b")})}});
  Value planned =
      Workload({{"container",
                 L({Container("a", {.ports = {Port("web", 80)}, .env = {Env("KEEP", "1")}})})}});
  ResourceData d = Data(prior, planned);
  ContainerSpecMap got = convertComputeWorkloadContainers("container", d);
  // One container is planned, yet two entries are expected: `a` itself and the marker for `b`.
  ASSERT_EQ(got.size(), 2u);
  const auto& a = got.at("a");
  EXPECT_EQ(got.at("b").Image, "");  // removed container: empty record
  EXPECT_FALSE(got.at("b").Resources);
  EXPECT_EQ(a.Ports->at("web").Port, 80);
  EXPECT_EQ(a.Ports->at("admin").Port, 0);
  EXPECT_EQ(a.Ports->at("admin").Protocol, "");
  EXPECT_EQ(a.Env->at("KEEP").Value, "1");
  EXPECT_EQ(a.Env->at("GONE").Value, "");
  EXPECT_EQ(a.Env->at("GONE").SecretValue, "");
  ASSERT_TRUE(a.LivenessProbe);  // removed probe: an empty probe
  EXPECT_EQ(a.LivenessProbe->PeriodSeconds, 0);
  EXPECT_FALSE(a.LivenessProbe->TCPSocket);
  EXPECT_FALSE(a.ReadinessProbe);  // never configured: left out
}

// Index 0 held `a` with `x` and now holds `b` with `y`, so `b` is sent with `y` at 2 and a marker
// `x` at 0. Index 1 is the mirror image, leaving `a` with `x` at 1 and `y` at 0.
TEST(WorkloadConvert, PortAndEnvMarkersAreDecidedPerPosition) {
  Value prior = Workload({{"container", L({Container("a", {.ports = {Port("x", 1)}}),
                                           Container("b", {.ports = {Port("y", 2)}})})}});
  Value planned = Workload({{"container", L({Container("b", {.ports = {Port("y", 2)}}),
                                             Container("a", {.ports = {Port("x", 1)}})})}});
  ContainerSpecMap got = convertComputeWorkloadContainers("container", Data(prior, planned));
  // b now sits where a was, so it is compared with a's ports.
  EXPECT_EQ(got.at("b").Ports->size(), 2u);
  EXPECT_EQ(got.at("b").Ports->at("x").Port, 0);
  EXPECT_EQ(got.at("a").Ports->at("y").Port, 0);
}

// Besides the container at the same position, a moved container is compared with its earlier self
// by name. `a` moves from index 0 to index 1, where `b` had no ports, so position alone would miss
// the loss of `gone`.
TEST(WorkloadConvert, WhatAMovedContainerLostIsRemoved) {
  Value prior =
      Workload({{"container", L({Container("a", {.ports = {Port("x", 1), Port("gone", 2)},
                                                 .env = {Env("KEEP", "1"), Env("GONE", "2")},
                                                 .liveness = Probe(1)}),
                                 Container("b")})}});
  Value planned = Workload(
      {{"container",
        L({Container("b"), Container("a", {.ports = {Port("x", 1)}, .env = {Env("KEEP", "1")}}),
           Container("new")})}});
  ContainerSpecMap got = convertComputeWorkloadContainers("container", Data(prior, planned));
  const auto& a = got.at("a");
  // The two entries are `x`, still configured, and the marker for `gone`; the variables split the
  // same way into `KEEP` and `GONE`.
  EXPECT_EQ(a.Ports->size(), 2u);
  EXPECT_EQ(a.Ports->at("gone").Port, 0);
  EXPECT_EQ(a.Env->size(), 2u);
  EXPECT_EQ(a.Env->at("GONE").Value, "");
  // The prior container at index 1 had no probe, so this marker too depends on the match by name.
  // Its failure threshold drops from 3 to 0.
  ASSERT_TRUE(a.LivenessProbe);
  EXPECT_EQ(a.LivenessProbe->FailureThreshold, 0);
  // b now sits where a was: a's old items are removed from it too, as they always were.
  EXPECT_EQ(got.at("b").Ports->count("gone"), 1u);
  // A container new to the list has no prior self to compare with.
  EXPECT_TRUE(got.at("new").Ports->empty());
  EXPECT_FALSE(got.at("new").LivenessProbe);
}

TEST(WorkloadConvert, EmptySlotsOfAnEarlierReadRemoveNothing) {
  // What the state holds where a read found nothing: every attribute at its zero value.
  Value slot = O({{"name", S("")}, {"port", L({})}, {"env", L({})}});
  // Blank names occur at both levels: a blank container at index 0 and a variable with a blank key
  // inside `a`. Treating either as a removed entry would send a marker under an empty name.
  Value prior = Workload(
      {{"container", L({slot, Container("a", {.env = {O({{"key", S("")}}), Env("KEEP", "1")}})})}});
  Value planned =
      Workload({{"container", L({Container("b"), Container("a", {.env = {Env("KEEP", "1")}})})}});
  ContainerSpecMap got = convertComputeWorkloadContainers("container", Data(prior, planned));
  EXPECT_EQ(got.count(""), 0u);
  // Just `a` and `b` remain, so the blank slot adds no third entry.
  EXPECT_EQ(got.size(), 2u);
  EXPECT_EQ(got.at("a").Env->count(""), 0u);
}

// A probe is sent when it is planned, whatever came before. With none planned, the result is unset
// if there was none before either.
TEST(WorkloadConvert, ProbeAddedKeptAndNoMarkersOnCreate) {
  Value with_probe = Workload({{"container", L({Container("a", {.liveness = Probe(8080)})})}});
  Value without = Workload({{"container", L({Container("a")})}});
  struct Case {
    const char* name;
    Value prior;
    Value planned;
    bool want_probe;
    int32_t want_port;
  };
  const Case cases[] = {
      {"created with probe", Value(), with_probe, true, 8080},
      {"probe added", without, with_probe, true, 8080},
      {"probe kept", with_probe, with_probe, true, 8080},
      {"never configured", without, without, false, 0},
      {"created without", Value(), without, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The dotted path addresses the probe of the container at index 0, so the function can be
    // tested without converting the whole container.
    auto probe =
        convertComputeWorkloadProbe("container.0.liveness_probe", Data(c.prior, c.planned));
    // A failed ASSERT leaves the whole test, so the cases after it are not run; SCOPED_TRACE tells
    // which case it was.
    ASSERT_EQ(probe.has_value(), c.want_probe);
    if (probe) {
      ASSERT_TRUE(probe->TCPSocket);
      EXPECT_EQ(probe->TCPSocket->Port, c.want_port);
      EXPECT_EQ(probe->SuccessThreshold, 1);
      EXPECT_EQ(probe->FailureThreshold, 3);
      EXPECT_EQ(probe->PeriodSeconds, 60);
    }
  }
}

// The result is keyed by name, so two elements called `a` share one entry. The second one wins,
// and port `p` is 2, not 1.
TEST(WorkloadConvert, DuplicateNamesKeepTheLaterElement) {
  Value first = Container("a", {.ports = {Port("p", 1)}});
  Value second = Container("a", {.ports = {Port("p", 2)}});
  ContainerSpecMap got = convertComputeWorkloadContainers(
      "container", Data(Value(), Workload({{"container", L({first, second})}})));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got.at("a").Ports->at("p").Port, 2);
}

// --- instances --------------------------------------------------------------------------------

TEST(WorkloadInstance, FlattensEightKeys) {
  models::Workloadv1Instance instance;
  instance.Name = "web-1";
  instance.IPAddress = "10.0.0.1";
  instance.Containers =
      models::V1ContainerSpecMapEntry{{"a", ApiContainer({{"web", {80, "TCP"}}})}};
  Value got = flattenComputeWorkloadInstance(instance);
  // Counting the members catches a key that is added or lost, which checks on single members would
  // not notice.
  EXPECT_EQ(got.AsMap().size(), 8u);
  EXPECT_EQ(got.At("name").AsString(), "web-1");
  // The phase was not set on the instance, and it is written as an empty string, not as null.
  EXPECT_EQ(got.At("phase").AsString(), "");
  EXPECT_EQ(got.At("virtual_machine"), L({}));
  ASSERT_EQ(Keys(got.At("container")), (std::vector<std::string>{"a"}));
  EXPECT_EQ(Keys(got.At("container").At(size_t{0}).At("port")), (std::vector<std::string>{"web"}));
}

TEST(WorkloadInstance, ContainerStatusTimesAndStates) {
  models::V1ContainerStatus status;
  status.Name = "a";
  // 1700000000 is 22:13:20 UTC on 14 November 2023. The offset of 7200 seconds moves it to
  // 00:13:20 on the 15th, and the 123456789 nanoseconds are cut to `.123`.
  status.StartedAt = util::TimeFromUnix(1700000000, 123456789, 2 * 3600);
  // Only this state is engaged, so `terminated` becomes a list of one while `waiting` and
  // `running` become empty lists.
  status.Terminated = models::ContainerStatusTerminated{};
  status.Terminated->ExitCode = 137;
  Value got = flattenComputeWorkloadContainerStatus(status);
  EXPECT_EQ(got.At("started_at").AsString(), "2023-11-15T00:13:20.123+02:00");
  // A time that was not set is written as the first instant of year 1 in UTC, not as an empty
  // string, so readers of the state must expect that value.
  EXPECT_EQ(got.At("finished_at").AsString(), "0001-01-01T00:00:00.000Z");
  EXPECT_EQ(got.At("waiting"), L({}));
  EXPECT_EQ(got.At("running"), L({}));
  ASSERT_EQ(got.At("terminated").AsList().size(), 1u);
  EXPECT_EQ(got.At("terminated").At(size_t{0}).At("exit_code").AsInt(), 137);
}

}  // namespace
}  // namespace vastrel
