/*
 * Checks the translation of field paths as the API writes them into paths in the user's
 * configuration, for network policies and workloads. The translators also take the resource's
 * data, because the API names a container, port or target by its name while the configuration path
 * needs its position in the list. One table of cases runs against two planned resources, an empty
 * policy and a workload with named blocks.
 */
#include "vastrel/field_path.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "vastrel/resource_vastrel_compute_network_policy.h"
#include "vastrel/resource_vastrel_compute_workload.h"

namespace vastrel {
namespace {

using tfsdk::Value;

// Copies the schema into shared ownership, so the data stays valid after the temporary Resource
// passed in is gone.
tfsdk::ResourceData Data(const tfsdk::Resource& r, tfsdk::ValueMap planned) {
  return tfsdk::ResourceData(std::make_shared<const tfsdk::SchemaMap>(r.schema), Value(),
                             Value::Object(std::move(planned)));
}

// The identifying key is a parameter because env entries go by "key" and the other blocks by
// "name".
Value Named(const char* key, const char* name, tfsdk::ValueMap more = {}) {
  more[key] = Value::String(name);
  return Value::Object(std::move(more));
}

TEST(FieldPathTest, APIFieldsBecomeConfigurationPaths) {
  tfsdk::ResourceData policy = Data(resourceComputeNetworkPolicy(), {});
  // "web" and "http" come second in their lists, so the expected index 1 proves a lookup by name
  // and not a default of 0.
  tfsdk::ResourceData workload =
      Data(resourceComputeWorkload(),
           {{"container",
             Value::List({Named("name", "side"),
                          Named("name", "web",
                                {{"port", Value::List({Named("name", "a"), Named("name", "http")})},
                                 {"env", Value::List({Named("key", "MODE")})}})})},
            {"target", Value::List({Named("name", "ams")})}});
  struct Case {
    const char* field;
    bool workload;
    std::string path;  // "": none
  };
  // Translation stops at the deepest part it knows: an unknown field under a rule gives
  // ingress[0], a container that is not planned gives just "container", and an unknown root gives
  // no path. Single nested blocks gain [0], as in ip_block[1] under to[0].
  const Case cases[] = {
      {"networkPolicy.spec.ingress.0.action", false, "ingress[0].action"},
      {"spec.egress.2.to.ipBlock.1.except.0", false, "egress[2].to[0].ip_block[1].except[0]"},
      {"networkPolicy.spec.ingress.0.protocols.tcpUdp.destinationPorts.3", false,
       "ingress[0].protocol[0].tcp_udp[0].destination_ports[3]"},
      {"networkPolicy.spec.policyTypes.1", false, "policy_types[1]"},
      {"networkPolicy.metadata.labels.team", false, "labels[\"team\"]"},
      {"networkPolicy.name", false, "name"},
      {"networkPolicy.spec.ingress.0.unknownThing", false, "ingress[0]"},
      {"networkPolicy", false, ""},
      {"somethingElse.name", false, ""},
      {"workload.spec.containers.web.image", true, "container[1].image"},
      {"workload.spec.containers.web.ports.http.port", true, "container[1].port[1].port"},
      {"workload.spec.containers.web.env.MODE.value", true, "container[1].env[0].value"},
      {"workload.spec.containers.gone.image", true, "container"},
      {"workload.targets.ams.spec.deployments.minReplicas", true, "target[0].min_replicas"},
      {"workload.spec.containers.web.livenessProbe.httpGet.port", true,
       "container[1].liveness_probe[0].http_get[0].port"},
      {"workload.spec.volumeClaimTemplates.0.spec.resources.requests.storage", true,
       "volume_claim[0].resources[0].requests[\"storage\"]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    auto got =
        c.workload ? workloadFieldPath(c.field, workload) : networkPolicyFieldPath(c.field, policy);
    EXPECT_EQ(got ? tfsdk::FormatPath(*got) : "", c.path);
  }
}

}  // namespace
}  // namespace vastrel
