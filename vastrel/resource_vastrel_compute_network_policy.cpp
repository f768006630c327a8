/*
 * Defines the network policy resource as an attribute tree plus create, read, update, delete and
 * import callbacks. Small builder functions nest into that tree, so the ingress and egress rules
 * share one rule layout. Create and update convert the resource data to an API model, send it,
 * then read the policy back; read turns the answer into attributes again. The ID in the resource
 * data links the callbacks: create sets it, the others build their requests from it, and an empty
 * ID means the policy is gone. Update and delete share one lookup by ID that settles a write whose
 * outcome is unclear.
 */
#include "vastrel/resource_vastrel_compute_network_policy.h"

#include <memory>
#include <utility>

#include "rest/runtime.h"
#include "vastrel/config.h"
#include "vastrel/field_path.h"
#include "vastrel/internal/client/network_policy_client.h"
#include "vastrel/listing.h"
#include "vastrel/resource_toolkit.h"
#include "vastrel/structure_compute_network_policy.h"
#include "vastrel/validation.h"
#include "vastrel/write_recovery.h"

namespace vastrel {
namespace {

using tfsdk::Block;
using tfsdk::ScalarElem;
using tfsdk::Schema;
using tfsdk::SchemaMap;
using tfsdk::ValueType;

// Serves both the policy's own selectors and the peer selectors inside rules, so a change here
// reaches all four places. The list has no item limit.
Schema MatchExpressionSchema() {
  return {.type = ValueType::kList, .optional = true, .elem = Block(matchExpressionBlock())};
}

// Ports are text because an entry may be a range such as `8000-8080`, which a number could not
// hold. The check sits on the element, so it applies to one entry at a time and not to the list as
// a whole.
Schema PortTextList() {
  return {.type = ValueType::kList,
          .optional = true,
          .elem = ScalarElem({.type = ValueType::kString, .validate = validatePortText})};
}

// Both lists are optional, so a block such as `tcp {}` passes the schema without naming a port.
SchemaMap PortListBlock() {
  SchemaMap block = {
      {"destination_ports", PortTextList()},
      {"source_ports", PortTextList()},
  };
  describe(
      block,
      {{"destination_ports",
        "Destination ports or ranges, as text (`\"443\"`, `\"8000-8080\"`); each from 1 to 65535."},
       {"source_ports", "Source ports or ranges, as text, checked the same way."}});
  return block;
}

// For the four protocols without ports, the presence of the block is the whole setting, hence
// their empty attribute maps. The other three each get their own port lists, so `tcp` and `udp`
// can name different ports in one rule.
Schema ProtocolSchema() {
  SchemaMap block = {
      {"ah", singleBlockSchema({})},
      {"esp", singleBlockSchema({})},
      {"gre", singleBlockSchema({})},
      {"icmp", singleBlockSchema({})},
      {"tcp", singleBlockSchema(PortListBlock())},
      {"tcp_udp", singleBlockSchema(PortListBlock())},
      {"udp", singleBlockSchema(PortListBlock())},
  };
  describe(block, {{"ah", "IPsec authentication header: give it as an empty block, `ah {}`."},
                   {"esp", "IPsec encapsulating security payload: an empty block, `esp {}`."},
                   {"gre", "Generic routing encapsulation: an empty block, `gre {}`."},
                   {"icmp", "ICMP: an empty block, `icmp {}`."},
                   {"tcp", "TCP, with port lists."},
                   {"tcp_udp", "TCP and UDP, with port lists."},
                   {"udp", "UDP, with port lists."}});
  return singleBlockSchema(std::move(block));
}

// A peer may hold several of these blocks, as the list sets no maximum. `cidr` is required in each
// one, so a block with nothing but `except` fails.
Schema IPBlockSchema() {
  SchemaMap block = {
      {"cidr", {.type = ValueType::kString, .required = true, .validate = validateSubnet}},
      {"except",
       {.type = ValueType::kList,
        .optional = true,
        .elem = ScalarElem({.type = ValueType::kString, .validate = validateSubnet})}},
  };
  describe(block, {{"cidr",
                    "An IPv4 or IPv6 CIDR block, such as `10.0.0.0/8` or `2001:db8::/32`. A value "
                    "that does not parse fails validation with `could not parse '<value>' as a "
                    "valid CIDR: invalid CIDR address: <value>`."},
                   {"except",
                    "CIDR blocks inside `cidr` to leave out; each entry is checked like `cidr`."}});
  return {.type = ValueType::kList, .optional = true, .elem = Block(std::move(block))};
}

// `peer` becomes the attribute's key: ingress rules pass `from` and egress rules pass `to`. All
// other attributes are the same in both directions.
SchemaMap RuleBlock(const char* peer) {
  // `action` must be present, but the `empty_ok` flag asks the check to let an empty text through
  // beside the enum's values.
  SchemaMap block = {
      {"action",
       {.type = ValueType::kString,
        .required = true,
        .validate = validateOneOf(models::v1ActionEnum, /*empty_ok=*/true)}},
      {"description", {.type = ValueType::kString, .optional = true}},
      {"protocol", ProtocolSchema()},
      {peer, resourceComputeNetworkPolicyHostRuleSchema()},
  };
  describe(block, {{"action",
                    "What the rule does with matching traffic: `ALLOW` or `BLOCK` (the API also "
                    "knows `UNDEFINED`). Another text, such as `DENY` or `allow`, fails validation "
                    "(see the table above)."},
                   {"description", "A description of the rule."},
                   {"protocol",
                    "The protocols the rule matches. A `protocol` block that selects nothing "
                    "(`protocol {}`, or one whose dynamic blocks are all empty) is the same to the "
                    "API as no block, and plans clean either way."}});
  // The `std::string` makes this compare text; comparing `peer` with the literal directly would
  // compare two addresses. The entry must already be in the map, since `[]` would otherwise add a
  // blank attribute. A `peer` other than `from` gets the text for destinations.
  block[peer].description = std::string(peer) == "from" ? "The peers the traffic comes from."
                                                        : "The peers the traffic goes to.";
  return block;
}

const ResourceNames kNames = {.noun = "network policy",
                              .record = "network policy",
                              .type = "vastrel_compute_network_policy",
                              .field_path = networkPolicyFieldPath};

// The policy record of a create or get answer.
const auto kPolicyOf = [](const auto& ok) -> const auto& { return ok.Payload.NetworkPolicy; };

}  // namespace

// All three ways to name a peer are optional and may be combined in one block. The schema sets no
// rule between them.
Schema resourceComputeNetworkPolicyHostRuleSchema() {
  SchemaMap block = {
      {"instance_selector", MatchExpressionSchema()},
      {"network_selector", MatchExpressionSchema()},
      {"ip_block", IPBlockSchema()},
  };
  describe(block,
           {{"instance_selector", "Match expressions picking peer instances by their labels."},
            {"network_selector", "Match expressions picking peer networks by their labels."},
            {"ip_block", "CIDR blocks of peers."}});
  return singleBlockSchema(std::move(block));
}

tfsdk::Resource resourceComputeNetworkPolicy() {
  tfsdk::Resource r;
  // `slug` is the one attribute here marked `force_new`, so changes to the other top-level
  // attributes can be made in place through the update callback.
  r.schema = {
      {"name", {.type = ValueType::kString, .required = true, .validate = validateNotEmpty}},
      {"slug",
       {.type = ValueType::kString,
        .required = true,
        .force_new = true,
        .validate = validateNotEmpty}},
      {"description", {.type = ValueType::kString, .optional = true}},
      {"labels", optionalStringMapSchema()},
      {"annotations", optionalStringMapSchema()},
      {"instance_selector", MatchExpressionSchema()},
      {"network_selector", MatchExpressionSchema()},
      {"policy_types",
       {.type = ValueType::kList,
        .required = true,
        .elem = ScalarElem({.type = ValueType::kString,
                            .validate = validateOneOf(models::networkPolicySpecPolicyTypeEnum)})}},
      {"priority", {.type = ValueType::kInt, .required = true, .validate = validateInt32}},
      {"ingress", {.type = ValueType::kList, .optional = true, .elem = Block(RuleBlock("from"))}},
      {"egress", {.type = ValueType::kList, .optional = true, .elem = Block(RuleBlock("to"))}},
  };
  describe(
      r.schema,
      {{"name", "The policy's display name."},
       {"slug",
        "The policy's short name, unique within the stack. Changing it replaces the policy."},
       {"description", "A description of the policy."},
       {"labels", "Labels of the policy, name to value."},
       {"annotations", "Annotations of the policy, name to value."},
       {"instance_selector",
        "Match expressions picking the instances the policy applies to, by their labels."},
       {"network_selector",
        "Match expressions picking the networks the policy applies to, by their labels."},
       {"policy_types",
        "The directions the policy governs: `INGRESS`, `EGRESS` or both, passed on as written."},
       {"priority",
        "The policy's priority, a whole number from -2147483648 to 2147483647 (the API's 32-bit "
        "range); another value fails the plan with `expected priority to be in the range "
        "(-2147483648 - 2147483647), got <value>`."},
       {"ingress", "Ingress rules: the traffic the selected instances receive."},
       {"egress", "Egress rules: the traffic the selected instances send."}});
  r.description =
      "A network policy of the provider's stack: ingress and egress rules (an action, protocols "
      "with port lists, peers given by selectors or CIDR blocks) applied to the instances and "
      "networks that its selectors pick, with a priority.";
  r.id_description =
      "The policy's ID, assigned by the API when it creates the policy. It cannot be set in the "
      "configuration.";
  r.create = resourceComputeNetworkPolicyCreate;
  r.read = resourceComputeNetworkPolicyRead;
  r.update = resourceComputeNetworkPolicyUpdate;
  r.delete_ = resourceComputeNetworkPolicyDelete;
  r.importer = resourceComputeNetworkPolicyImportState;
  return r;
}

// Converts the data, sends it through `createSettled`, stores the new ID and reads back. No ID
// exists before the create answers, so the lookup passed along goes by slug, which is unique
// within the stack; update and delete can look up by ID instead.
util::Status resourceComputeNetworkPolicyCreate(tfsdk::ResourceData& d, const tfsdk::Meta& meta) {
  const Config& config = configOf(meta);
  client::CreateNetworkPolicyParams params;
  params.Context = rest::Context::Background();
  // Create and update parameters call this field `NetworkPolicyStackID`, get and delete parameters
  // `StackID`. All of them take the configured stack.
  params.NetworkPolicyStackID = config.StackID;
  params.Body =
      models::V1CreateNetworkPolicyRequest{.NetworkPolicy = convertComputeNetworkPolicy(d)};
  // A reference into `params.Body`, not a copy: the body must stay in place while the callbacks
  // below use it.
  const models::V1NetworkPolicy& sent = *params.Body->NetworkPolicy;
  util::Result<models::V1NetworkPolicy> created = createSettled<client::CreateNetworkPolicyOp>(
      config, kNames, d, sent, [&] { return config.ipam->CreateNetworkPolicy(&params); }, kPolicyOf,
      [&] { return findComputeNetworkPolicyBySlug(config, sent.Slug); });
  if (!created.ok()) return created.error();
  // Must come before the read, which takes the policy to fetch from `d.Id()`.
  d.SetId(created->ID);
  // The last callback fills the attributes from the record that create obtained, which needs no
  // further request.
  return readCreated(
      d, meta, kNames, resourceComputeNetworkPolicyRead,
      [&](tfsdk::ResourceData& d) { return flattenComputeNetworkPolicy(d, *created); });
}

util::Status resourceComputeNetworkPolicyRead(tfsdk::ResourceData& d, const tfsdk::Meta& meta) {
  const Config& config = configOf(meta);
  client::GetNetworkPolicyParams params;
  params.Context = rest::Context::Background();
  params.StackID = config.StackID;
  params.NetworkPolicyID = d.Id();
  // The request is sent while the arguments are evaluated, so `readRecord` receives a finished
  // answer. `kPolicyOf` picks the record out of it and the flatten function writes the attributes.
  return readRecord(d, config, kNames, config.ipam->GetNetworkPolicy(&params), kPolicyOf,
                    flattenComputeNetworkPolicy);
}

namespace {

// The policy `id` as the platform holds it now, for settling an unclear write: `holds(policy)`
// tells whether it holds what was asked.
template <class Holds>
util::Result<Settled> settlePolicy(const Config& config, const std::string& id, Holds holds) {
  client::GetNetworkPolicyParams params;
  params.Context = rest::Context::Background();
  params.StackID = config.StackID;
  params.NetworkPolicyID = id;
  auto got = config.ipam->GetNetworkPolicy(&params);
  if (!got.ok()) {
    // Not found is a usable answer here, so it becomes a state. Any other error is passed up,
    // because it says nothing about whether the write took effect.
    if (isNotFound(got.error())) return Settled::kGone;
    return got.error();
  }
  const auto& policy = got->Payload.NetworkPolicy;
  // An answer without a record is an error, not `kGone`; otherwise a live policy could be dropped
  // from the state.
  if (!policy) return missingRecord(kNames, "read");
  return holds(*policy) ? Settled::kDone : Settled::kNotDone;
}

}  // namespace

util::Status resourceComputeNetworkPolicyUpdate(tfsdk::ResourceData& d, const tfsdk::Meta& meta) {
  const Config& config = configOf(meta);
  models::V1NetworkPolicy policy = convertComputeNetworkPolicy(d);
  // The settling lookup below takes its key from `sent.ID`, so the ID has to be in the body as
  // well as in the path.
  policy.ID = d.Id();
  client::UpdateNetworkPolicyParams params;
  params.Context = rest::Context::Background();
  params.NetworkPolicyStackID = config.StackID;
  params.NetworkPolicyID = d.Id();
  params.Body = models::V1UpdateNetworkPolicyRequest{.NetworkPolicy = std::move(policy)};
  // `policy` has been moved from by now, so later steps read the values through the body.
  const models::V1NetworkPolicy& sent = *params.Body->NetworkPolicy;
  bool gone = false;
  util::Status updated = writeSettled<client::UpdateNetworkPolicyOp>(
      config, "update of network policy " + d.Id(),
      [&] { return config.ipam->UpdateNetworkPolicy(&params); },
      [&] {
        // Compares the policy now held with the one sent: a match settles as `kDone`, a difference
        // as `kNotDone`.
        return settlePolicy(config, sent.ID, [&](const models::V1NetworkPolicy& found) {
          return holdsWhatWasSent(sent, found);
        });
      },
      &gone);
  if (!updated.ok()) return goneOrFailed(d, config, kNames, "update", updated.error());
  // A policy found gone counts as success with an empty ID. Returning here skips the read, which
  // would have no ID to ask for.
  if (gone) {
    d.SetId("");
    return util::Status::Ok();
  }
  return resourceComputeNetworkPolicyRead(d, meta);
}

util::Status resourceComputeNetworkPolicyDelete(tfsdk::ResourceData& d, const tfsdk::Meta& meta) {
  const Config& config = configOf(meta);
  client::DeleteNetworkPolicyParams params;
  params.Context = rest::Context::Background();
  params.StackID = config.StackID;
  params.NetworkPolicyID = d.Id();
  bool gone = false;
  util::Status deleted = writeSettled<client::DeleteNetworkPolicyOp>(
      config, "delete of network policy " + d.Id(),
      [&] { return config.ipam->DeleteNetworkPolicy(&params); },
      [&] {
        // The predicate is constantly false because a policy that can still be fetched has not
        // been deleted: found gives `kNotDone`, not found gives `kGone`.
        return settlePolicy(config, params.NetworkPolicyID,
                            [](const models::V1NetworkPolicy&) { return false; });
      },
      &gone);
  if (!deleted.ok()) return goneOrFailed(d, config, kNames, "delete", deleted.error());
  // Reached for a delete that went through and for a policy that was already gone, so both leave
  // an empty ID.
  d.SetId("");
  return util::Status::Ok();
}

util::Result<std::vector<tfsdk::ResourceData>> resourceComputeNetworkPolicyImportState(
    tfsdk::ResourceData& d, const tfsdk::Meta& meta) {
  // The ID is enough to import by, since read needs nothing else from the resource data; the stack
  // comes from the configuration.
  return importByID(d, meta);
}

}  // namespace vastrel
