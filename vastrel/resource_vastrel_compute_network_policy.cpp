#include "vastrel/resource_vastrel_compute_network_policy.h"

#include <memory>
#include <utility>

#include "rest/runtime.h"
#include "util/format.h"
#include "vastrel/config.h"
#include "vastrel/errors.h"
#include "vastrel/internal/client/network_policy_client.h"
#include "vastrel/structure_compute_network_policy.h"
#include "vastrel/structure_core.h"
#include "vastrel/validation.h"

namespace vastrel {
namespace {

using tfsdk::Block;
using tfsdk::ScalarElem;
using tfsdk::Schema;
using tfsdk::SchemaMap;
using tfsdk::ValueType;

Schema StringList(bool required, int min_items = 0) {
  return {.type = ValueType::kList,
          .required = required,
          .optional = !required,
          .min_items = min_items,
          .elem = ScalarElem({.type = ValueType::kString})};
}

Schema MatchExpressionSchema() {
  return {.type = ValueType::kList,
          .optional = true,
          .elem = Block({
              {"key", {.type = ValueType::kString, .required = true}},
              {"operator", {.type = ValueType::kString, .required = true}},
              {"values", StringList(/*required=*/true, /*min_items=*/1)},
          })};
}

Schema SingleBlock(SchemaMap block) {
  return {
      .type = ValueType::kList, .optional = true, .max_items = 1, .elem = Block(std::move(block))};
}

SchemaMap PortListBlock() {
  return {
      {"destination_ports", StringList(/*required=*/false)},
      {"source_ports", StringList(/*required=*/false)},
  };
}

Schema ProtocolSchema() {
  return SingleBlock({
      {"ah", SingleBlock({})},
      {"esp", SingleBlock({})},
      {"gre", SingleBlock({})},
      {"icmp", SingleBlock({})},
      {"tcp", SingleBlock(PortListBlock())},
      {"tcp_udp", SingleBlock(PortListBlock())},
      {"udp", SingleBlock(PortListBlock())},
  });
}

Schema IPBlockSchema() {
  return {.type = ValueType::kList,
          .optional = true,
          .elem = Block({
              {"cidr", {.type = ValueType::kString, .required = true, .validate = validateSubnet}},
              {"except",
               {.type = ValueType::kList,
                .optional = true,
                .elem = ScalarElem({.type = ValueType::kString, .validate = validateSubnet})}},
          })};
}

SchemaMap RuleBlock(const char* peer) {
  return {
      {"action", {.type = ValueType::kString, .required = true}},
      {"description", {.type = ValueType::kString, .optional = true}},
      {"protocol", ProtocolSchema()},
      {peer, resourceComputeNetworkPolicyHostRuleSchema()},
  };
}

const Config& ConfigOf(const tfsdk::Meta& meta) {
  return *std::static_pointer_cast<const Config>(meta);
}

bool IsNotFound(const util::Error& err) { return err.http_status() == 404; }

util::Error Failed(const char* what, const util::Error& err) {
  return util::Wrap(what, NewVastrelError(err));
}

util::Status SetChecked(tfsdk::ResourceData& d, const char* key, const tfsdk::Value& value) {
  util::Status s = d.Set(key, value);
  if (!s.ok()) return util::Wrap(util::Format("Error setting %s: %%v", key), s.error());
  return s;
}

}  // namespace

Schema resourceComputeNetworkPolicyHostRuleSchema() {
  return SingleBlock({
      {"instance_selector", MatchExpressionSchema()},
      {"network_selector", MatchExpressionSchema()},
      {"ip_block", IPBlockSchema()},
  });
}

tfsdk::Resource resourceComputeNetworkPolicy() {
  tfsdk::Resource r;
  r.schema = {
      {"name", {.type = ValueType::kString, .required = true}},
      {"slug", {.type = ValueType::kString, .required = true, .force_new = true}},
      {"description", {.type = ValueType::kString, .optional = true}},
      {"labels",
       {.type = ValueType::kMap,
        .optional = true,
        .elem = ScalarElem({.type = ValueType::kString})}},
      {"annotations",
       {.type = ValueType::kMap,
        .optional = true,
        .elem = ScalarElem({.type = ValueType::kString})}},
      {"instance_selector", MatchExpressionSchema()},
      {"network_selector", MatchExpressionSchema()},
      {"policy_types", StringList(/*required=*/true)},
      {"priority", {.type = ValueType::kInt, .required = true}},
      {"ingress", {.type = ValueType::kList, .optional = true, .elem = Block(RuleBlock("from"))}},
      {"egress", {.type = ValueType::kList, .optional = true, .elem = Block(RuleBlock("to"))}},
  };
  r.create = resourceComputeNetworkPolicyCreate;
  r.read = resourceComputeNetworkPolicyRead;
  r.update = resourceComputeNetworkPolicyUpdate;
  r.delete_ = resourceComputeNetworkPolicyDelete;
  r.importer = resourceComputeNetworkPolicyImportState;
  return r;
}

util::Status resourceComputeNetworkPolicyCreate(tfsdk::ResourceData& d, const tfsdk::Meta& meta) {
  const Config& config = ConfigOf(meta);
  client::CreateNetworkPolicyParams params;
  params.Context = rest::Context::Background();
  params.NetworkPolicyStackID = config.StackID;
  params.Body =
      models::V1CreateNetworkPolicyRequest{.NetworkPolicy = convertComputeNetworkPolicy(d)};
  auto created = config.ipam->CreateNetworkPolicy(&params);
  if (!created.ok()) return Failed("failed to create network policy: %v", created.error());
  const auto& policy = created->Payload.NetworkPolicy;
  if (!policy || policy->ID.empty()) {
    return util::Error(
        "failed to create network policy: the response carries no network policy ID");
  }
  d.SetId(policy->ID);
  return resourceComputeNetworkPolicyRead(d, meta);
}

util::Status resourceComputeNetworkPolicyRead(tfsdk::ResourceData& d, const tfsdk::Meta& meta) {
  const Config& config = ConfigOf(meta);
  client::GetNetworkPolicyParams params;
  params.Context = rest::Context::Background();
  params.StackID = config.StackID;
  params.NetworkPolicyID = d.Id();
  auto got = config.ipam->GetNetworkPolicy(&params);
  if (!got.ok()) {
    if (IsNotFound(got.error())) {
      d.SetId("");
      return util::Status::Ok();
    }
    return Failed("failed to read network policy: %v", got.error());
  }
  const auto& policy = got->Payload.NetworkPolicy;
  if (!policy)
    return util::Error("failed to read network policy: the response carries no network policy");
  const models::V1Metadata metadata = policy->Metadata.value_or(models::V1Metadata{});
  const models::V1NetworkPolicySpec spec = policy->Spec.value_or(models::V1NetworkPolicySpec{});

  (void)d.Set("name", tfsdk::Value::String(policy->Name));
  (void)d.Set("slug", tfsdk::Value::String(policy->Slug));
  (void)d.Set("description", tfsdk::Value::String(policy->Description));
  UTIL_RETURN_IF_ERROR(SetChecked(d, "labels", flattenStringMap(metadata.Labels)));
  UTIL_RETURN_IF_ERROR(SetChecked(d, "annotations", flattenStringMap(metadata.Annotations)));
  UTIL_RETURN_IF_ERROR(SetChecked(
      d, "instance_selector",
      flattenComputeMatchExpressionsOrdered("instance_selector", d, spec.InstanceSelectors)));
  UTIL_RETURN_IF_ERROR(SetChecked(
      d, "network_selector",
      flattenComputeMatchExpressionsOrdered("network_selector", d, spec.NetworkSelectors)));
  UTIL_RETURN_IF_ERROR(
      SetChecked(d, "policy_types", flattenComputeNetworkPolicyTypes(spec.PolicyTypes)));
  (void)d.Set("priority", tfsdk::Value::Int(spec.Priority));
  UTIL_RETURN_IF_ERROR(SetChecked(d, "ingress", flattenComputeNetworkPolicyIngress(spec.Ingress)));
  UTIL_RETURN_IF_ERROR(SetChecked(d, "egress", flattenComputeNetworkPolicyEgress(spec.Egress)));
  return util::Status::Ok();
}

util::Status resourceComputeNetworkPolicyUpdate(tfsdk::ResourceData& d, const tfsdk::Meta& meta) {
  const Config& config = ConfigOf(meta);
  models::V1NetworkPolicy policy = convertComputeNetworkPolicy(d);
  policy.ID = d.Id();
  client::UpdateNetworkPolicyParams params;
  params.Context = rest::Context::Background();
  params.NetworkPolicyStackID = config.StackID;
  params.NetworkPolicyID = d.Id();
  params.Body = models::V1UpdateNetworkPolicyRequest{.NetworkPolicy = std::move(policy)};
  auto updated = config.ipam->UpdateNetworkPolicy(&params);
  if (!updated.ok()) {
    if (IsNotFound(updated.error())) {
      d.SetId("");
      return util::Status::Ok();
    }
    return Failed("failed to update network policy: %v", updated.error());
  }
  return resourceComputeNetworkPolicyRead(d, meta);
}

util::Status resourceComputeNetworkPolicyDelete(tfsdk::ResourceData& d, const tfsdk::Meta& meta) {
  const Config& config = ConfigOf(meta);
  client::DeleteNetworkPolicyParams params;
  params.Context = rest::Context::Background();
  params.StackID = config.StackID;
  params.NetworkPolicyID = d.Id();
  auto deleted = config.ipam->DeleteNetworkPolicy(&params);
  if (!deleted.ok()) return Failed("failed to delete network policy: %v", deleted.error());
  d.SetId("");
  return util::Status::Ok();
}

util::Result<std::vector<tfsdk::ResourceData>> resourceComputeNetworkPolicyImportState(
    tfsdk::ResourceData& d, const tfsdk::Meta& /*meta*/) {
  return std::vector<tfsdk::ResourceData>{d};
}

}  // namespace vastrel
