/*
 * Defines the compute workload resource: its attribute tree, the rule that hides the platform's
 * own annotations from plans, and the callbacks that create, read, update, delete and import a
 * workload. Writes convert the resource data to an API model, send it through a settling helper
 * and then refresh the attributes. A full read makes two steps, first the workload record and then
 * the paged list of its instances; an update repeats just the first. The ID in the resource data
 * ties the callbacks together, and the set of ignored annotations is shared by the plan comparison
 * and the create request.
 */
#include "vastrel/resource_vastrel_compute_workload.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "rest/runtime.h"
#include "vastrel/config.h"
#include "vastrel/field_path.h"
#include "vastrel/internal/client/workload_client.h"
#include "vastrel/listing.h"
#include "vastrel/resource_toolkit.h"
#include "vastrel/resource_vastrel_compute_workload_blocks.h"
#include "vastrel/resource_vastrel_compute_workload_instance.h"
#include "vastrel/structure_compute_workload.h"
#include "vastrel/structure_compute_workload_instance.h"
#include "vastrel/validation.h"
#include "vastrel/write_recovery.h"

namespace vastrel {
namespace {

using tfsdk::Block;
using tfsdk::ScalarElem;
using tfsdk::Schema;
using tfsdk::SchemaMap;
using tfsdk::Value;
using tfsdk::ValueType;

// 2147483647, the upper bound for replica counts. With the lower bound of 0, a count of 0 passes
// while -1 and 2147483648 fail.
constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();
// A replica count: none to the API's 32-bit limit (0 leaves max_replicas unset).
const tfsdk::ValidateFunc kReplicas = validateIntBetween(0, kInt32Max);

SchemaMap NetworkInterfaceBlock() {
  SchemaMap block = {{"network", {.type = ValueType::kString, .required = true}}};
  describe(block, {{"network", "The name of the network the workload joins, such as `default`."}});
  return block;
}

// Holds one registry login, with two alternative ways to give the password. Setting neither fails
// because `password` is required unless `password_wo` is there; setting both fails on the
// conflict; either one alone passes.
SchemaMap DockerRegistryBlock() {
  // The conflict is declared on `password_wo` and the requirement on `password`, so the two
  // entries have to be changed together. `password_wo_version` is an ordinary stored number:
  // raising it from 1 to 2 is a difference a plan can see, which the write-only value cannot give.
  SchemaMap block = {
      {"server", {.type = ValueType::kString, .optional = true}},
      {"username", {.type = ValueType::kString, .required = true}},
      {"password",
       {.type = ValueType::kString,
        .optional = true,
        .sensitive = true,
        .required_unless_siblings = {"password_wo"}}},
      {"password_wo",
       {.type = ValueType::kString,
        .optional = true,
        .sensitive = true,
        .write_only = true,
        .conflicts_with_siblings = {"password"}}},
      {"password_wo_version", {.type = ValueType::kInt, .optional = true}},
      {"email", {.type = ValueType::kString, .optional = true, .sensitive = true}},
  };
  describe(
      block,
      {{"server",
        "The registry's server, such as `registry.example.com`. Credentials are matched to what "
        "the API holds by this name, so keep it unique among the workload's credentials."},
       {"username", "The user name to log in with."},
       {"password",
        "The password, sent to the API and stored in the state. The API never returns it, so every "
        "plan for a configuration that sets it shows it as changed (masked). Required unless "
        "`password_wo` is set."},
       {"password_wo",
        "The password as a write-only argument (Terraform 1.11 or later): sent to the API on "
        "create and on every update, never stored in a plan or the state. Conflicts with "
        "`password`. See [Write-only secrets](#write-only-secrets)."},
       {"password_wo_version",
        "Change it to send a new `password_wo`: Terraform cannot see a write-only value, so a new "
        "one alone plans no change."},
       {"email", "The e-mail address of the registry account."}});
  return block;
}

SchemaMap ImagePullCredentialBlock() {
  // Required with at most one item means exactly one login per credential block. A second registry
  // needs a second `image_pull_credentials` block.
  SchemaMap block = {
      {"docker_registry",
       {.type = ValueType::kList,
        .required = true,
        .max_items = 1,
        .elem = Block(DockerRegistryBlock())}},
  };
  describe(block, {{"docker_registry", "A container registry login."}});
  return block;
}

SchemaMap VolumeClaimBlock() {
  SchemaMap resources = {
      {"requests",
       {.type = ValueType::kMap,
        .required = true,
        .elem = ScalarElem(stringSchema()),
        .validate = validateMapKeys({"storage"})}},
  };
  // The descriptions go in before `resources` is moved into the outer block below; after that move
  // this map must not be used.
  describe(resources, {{"requests", "The storage requested, such as `storage = \"10Gi\"`."}});
  // `resources` is a list of exactly one block, being required with a maximum of one. The claim's
  // `slug` is optional, although volume mounts refer to the claim by it.
  SchemaMap block = {
      {"name", {.type = ValueType::kString, .required = true}},
      {"slug", {.type = ValueType::kString, .optional = true}},
      {"resources",
       {.type = ValueType::kList,
        .required = true,
        .max_items = 1,
        .elem = Block(std::move(resources))}},
  };
  describe(block, {{"name", "The claim's name."},
                   {"slug",
                    "The claim's short name, which the `volume_mount` blocks of containers and "
                    "virtual machines refer to."},
                   {"resources", "What the claim requests."}});
  return block;
}

// The schema requires neither target value and sets no rule between them. Utilisation is a plain
// percentage checked against the 32-bit range, while the average value is text because it can
// carry a unit, as in `500m`.
SchemaMap MetricBlock() {
  SchemaMap block = {
      {"metric", {.type = ValueType::kString, .required = true}},
      {"average_utilization",
       {.type = ValueType::kInt, .optional = true, .validate = validateInt32}},
      {"average_value", {.type = ValueType::kString, .optional = true}},
  };
  describe(block, {{"metric",
                    "The metric's name, such as `cpu`. Metrics are matched by this name: keep it "
                    "unique within the scale settings."},
                   {"average_utilization", "The target average utilisation, in percent."},
                   {"average_value", "The target average value, as text (such as `500m`)."}});
  return block;
}

SchemaMap ScaleSettingsBlock() {
  // Uniqueness is checked on the list, since a single metric block cannot see its siblings. Two
  // blocks with `metric = "cpu"` fail, which keeps matching by name unambiguous.
  SchemaMap block = {
      {"metrics",
       {.type = ValueType::kList,
        .required = true,
        .min_items = 1,
        .elem = Block(MetricBlock()),
        .validate = validateUniqueKeys("metric")}},
  };
  describe(block, {{"metrics",
                    "The metrics that drive scaling between `min_replicas` and `max_replicas`; at "
                    "least one."}});
  return block;
}

SchemaMap LocationSelectorBlock() {
  // Works on its own copy of the shared match expression block, so the new text for `key` does not
  // reach other users of that block, such as the network policy selectors.
  SchemaMap block = matchExpressionBlock();
  describe(block, {{"key",
                    "The location attribute tested, in the API's spelling: `cityCode`, "
                    "`regionCode`, `continentCode`, `countryCode` or `city`, for example (the "
                    "`city_code`, `region_code`, `continent_code`, `country_code` and `city` of "
                    "`vastrel_locations`)."}});
  return block;
}

SchemaMap TargetBlock() {
  // The replica limits are checked one at a time here, each against the same range; this block
  // does not compare them with each other. A target that leaves out `deployment_scope` gets
  // `cityCode` from the default, and one without a selector is rejected.
  SchemaMap block = {
      {"name", {.type = ValueType::kString, .required = true}},
      {"min_replicas", {.type = ValueType::kInt, .required = true, .validate = kReplicas}},
      {"max_replicas", {.type = ValueType::kInt, .optional = true, .validate = kReplicas}},
      {"scale_settings",
       {.type = ValueType::kList,
        .optional = true,
        .max_items = 1,
        .elem = Block(ScaleSettingsBlock())}},
      {"deployment_scope",
       {.type = ValueType::kString, .optional = true, .default_value = Value::String("cityCode")}},
      {"selector",
       {.type = ValueType::kList,
        .required = true,
        .min_items = 1,
        .elem = Block(LocationSelectorBlock())}},
  };
  describe(
      block,
      {{"name",
        "The target's name. Targets are matched by this name: keep it unique within the workload."},
       {"min_replicas", "The fewest instances per location."},
       {"max_replicas", "The most instances per location, which autoscaling may reach."},
       {"scale_settings", "Autoscaling between `min_replicas` and `max_replicas`."},
       {"deployment_scope",
        "The scope over which replicas are counted, such as `cityCode`. Defaults to `cityCode`."},
       {"selector",
        "Match expressions picking the target's locations: a location must match every one. At "
        "least one."}});
  return block;
}

}  // namespace

// Membership is what counts: the code looks keys up or walks them and does not read the `bool`, so
// an entry set to `false` would still be ignored. A key added here is hidden from plans and also
// removed from create requests.
const std::map<std::string, bool> ignoredComputeWorkloadAnnotations = {
    {kAnycastSubnetsAnnotation, true},
};

// Decides whether a difference at `path` is hidden from the plan. A path that names an ignored key
// is hidden at once. For another path the answer depends on the two whole maps, not on the two
// values passed in: it is hidden when the maps agree in all keys that are not ignored. So with
// prior `team = a` plus the platform's key and planned `team = a` alone, nothing shows; with
// planned `team = b`, the change to `team` shows and the platform's key stays hidden.
bool suppressComputeWorkloadAnnotationDiff(const std::string& path,
                                           const std::string& /*old_value*/,
                                           const std::string& /*new_value*/,
                                           const tfsdk::ResourceData& d) {
  constexpr std::string_view kPrefix = "annotations.";
  // The prefix test has to come first, as cutting 12 characters off a shorter path could throw.
  // Removing just the prefix keeps a key whole even when it contains dots or slashes.
  if (path.starts_with(kPrefix) &&
      ignoredComputeWorkloadAnnotations.count(path.substr(kPrefix.size())) != 0) {
    return true;
  }
  auto [prior, planned] = d.GetChange("annotations");
  // Checks one direction: each key of `from` that is not ignored must be in `to` with the same
  // text. Keys found in `to` alone go unnoticed.
  auto agrees = [](const tfsdk::ValueMap& from, const tfsdk::ValueMap& to) {
    for (const auto& [key, value] : from) {
      if (ignoredComputeWorkloadAnnotations.count(key) != 0) continue;
      auto it = to.find(key);
      if (it == to.end() || it->second.AsString() != value.AsString()) return false;
    }
    return true;
  };
  // Both directions are needed. With prior `{a, b}` and planned `{a}`, the first call succeeds
  // because `a` matches, and the second fails on the missing `b`, so the removal is shown. An
  // added key is caught by the first call in the same way.
  return agrees(planned.AsMap(), prior.AsMap()) && agrees(prior.AsMap(), planned.AsMap());
}

tfsdk::Resource resourceComputeWorkload() {
  tfsdk::Resource r;
  // `annotations` is both optional and computed because the configuration and the platform each
  // contribute keys, and its suppress function keeps the platform's part out of plans. `instances`
  // is computed alone, so a configuration cannot set it. Target names must be unique because
  // targets are matched by name.
  r.schema = {
      {"name", {.type = ValueType::kString, .required = true, .validate = validateNotEmpty}},
      {"slug",
       {.type = ValueType::kString,
        .required = true,
        .force_new = true,
        .validate = validateNotEmpty}},
      {"labels", {.type = ValueType::kMap, .optional = true}},
      {"annotations",
       {.type = ValueType::kMap,
        .optional = true,
        .computed = true,
        .elem = ScalarElem(stringSchema()),
        .diff_suppress = suppressComputeWorkloadAnnotationDiff,
        .extended_on_create = true}},
      {"network_interface",
       {.type = ValueType::kList,
        .required = true,
        .min_items = 1,
        .elem = Block(NetworkInterfaceBlock())}},
      {"image_pull_credentials",
       {.type = ValueType::kList, .optional = true, .elem = Block(ImagePullCredentialBlock())}},
      {"virtual_machine", resourceComputeWorkloadVirtualMachineList()},
      {"container", resourceComputeWorkloadContainerList()},
      {"volume_claim",
       {.type = ValueType::kList, .optional = true, .elem = Block(VolumeClaimBlock())}},
      {"target",
       {.type = ValueType::kList,
        .required = true,
        .min_items = 1,
        .elem = Block(TargetBlock()),
        .validate = validateUniqueKeys("name")}},
      {"instances",
       {.type = ValueType::kList,
        .computed = true,
        .elem = Block(resourceComputeWorkloadInstance())}},
  };
  describe(
      r.schema,
      {{"name", "The workload's display name."},
       {"slug",
        "The workload's short name, unique within the stack. Changing it replaces the workload."},
       {"labels", "Labels of the workload, name to value."},
       {"annotations",
        "Annotations of the workload, name to value. The platform adds an annotation of its own "
        "(`anycast.platform.vastrel.cloud/subnets`) when it creates the workload and keeps it "
        "through every update; a difference in that key alone is never shown as a change. So the "
        "plan of a create (or a replacement) shows `annotations` as known after apply, and a plan "
        "that changes other annotations keeps the platform's one as stored. The platform sets that "
        "key itself: where the configuration holds it (as a configuration generated from an "
        "import does), it is not sent when the workload is created or replaced."},
       {"network_interface", "The networks the workload joins; at least one."},
       {"image_pull_credentials",
        "Registry credentials for pulling the images of private registries."},
       {"virtual_machine",
        "The virtual machine the workload runs. Conflicts with `container`: a workload runs one "
        "virtual machine or a set of containers."},
       {"container", "The containers the workload runs. Conflicts with `virtual_machine`."},
       {"volume_claim",
        "Volumes the workload claims, for its containers or virtual machine to mount."},
       {"target",
        "Where the workload runs: each target is a set of edge locations picked by selectors, with "
        "a replica range and optional autoscaling. At least one."},
       {"instances",
        "The workload's running instances, as the API listed them at the last refresh: one "
        "element per instance, in the order the API lists them (50 to a request). Read-only. An "
        "update in place keeps the list its refresh found; a create or a replacement lists them "
        "anew (see [When `instances` is fresh](#when-instances-is-fresh))."}});
  r.description =
      "A workload of the provider's stack: a set of containers, or one virtual machine, deployed "
      "to one or more targets. Each target is a set of edge locations picked by selectors, with a "
      "replica range and optional autoscaling metrics. Every refresh also lists the workload's "
      "running instances into the read-only `instances` attribute.";
  r.id_description =
      "The workload's ID, assigned by the API when it creates the workload. It cannot be set in "
      "the configuration.";
  r.schema_version = 0;
  // Attribute validators see one value at a time; this hook receives the whole configuration,
  // which is what rules spanning several attributes need. The problems found are added to the
  // diagnostics.
  r.validate = [](const tfsdk::Value& config, tfsdk::Diagnostics* diags) {
    addConfigProblems(workloadConfigProblems(config), diags);
  };
  r.create = resourceComputeWorkloadCreate;
  r.read = resourceComputeWorkloadRead;
  r.update = resourceComputeWorkloadUpdate;
  r.delete_ = resourceComputeWorkloadDelete;
  r.importer = resourceComputeWorkloadImportState;
  return r;
}

namespace {

const ResourceNames kNames = {.noun = "compute workload",
                              .record = "workload",
                              .type = "vastrel_compute_workload",
                              .field_path = workloadFieldPath};
// A separate noun lets a failed instance listing be told apart from a failed read of the workload
// itself. The type and field path stay unset, as this record serves just that one error path.
const ResourceNames kInstanceNames = {.noun = "compute workload instances", .record = "instance"};

// The workload record of a create or get answer.
const auto kWorkloadOf = [](const auto& ok) -> const auto& { return ok.Payload.Workload; };

// The platform's own annotations are its to set: a configuration that holds one (as one generated
// from an import does) must not hand it to a new workload.
void withoutPlatformAnnotations(models::V1Workload& workload) {
  // Both levels are optional in the model. Without metadata or annotations there is nothing to
  // remove, and dereferencing them would be invalid.
  if (!workload.Metadata || !workload.Metadata->Annotations) return;
  // Erasing a key that is not there does nothing, so no lookup is needed first. The map stays in
  // place even if it ends up empty.
  for (const auto& [key, _] : ignoredComputeWorkloadAnnotations) {
    workload.Metadata->Annotations->erase(key);
  }
}

// The workload `id` as the platform holds it now, for settling an unclear write: `holds(w)` tells
// whether it holds what was asked.
template <class Holds>
util::Result<Settled> settleWorkload(const Config& config, const std::string& id, Holds holds) {
  // Uses its own get request and leaves the resource data alone, so settling a write cannot change
  // attributes or the ID.
  client::GetWorkloadParams params;
  params.Context = rest::Context::Background();
  params.StackID = config.StackID;
  params.WorkloadID = id;
  auto got = config.compute->GetWorkload(&params);
  if (!got.ok()) {
    // Tested before the general error return, because for a write in doubt a missing workload is
    // an outcome. Other errors leave the question open and go back to the caller.
    if (isNotFound(got.error())) return Settled::kGone;
    return got.error();
  }
  const auto& workload = got->Payload.Workload;
  // Guards the dereference below and keeps an empty answer from being taken for a deleted
  // workload.
  if (!workload) return missingRecord(kNames, "read");
  return holds(*workload) ? Settled::kDone : Settled::kNotDone;
}

// GetWorkload and flattenComputeWorkload; with `list_instances`, the instance read after them.
util::Status readComputeWorkload(tfsdk::ResourceData& d, const tfsdk::Meta& meta,
                                 bool list_instances) {
  const Config& config = configOf(meta);
  client::GetWorkloadParams params;
  params.Context = rest::Context::Background();
  params.StackID = config.StackID;
  params.WorkloadID = d.Id();
  // The callback handles a workload record that was found; picking it from the answer is left to
  // `kWorkloadOf`.
  return readRecord(
      d, config, kNames, config.compute->GetWorkload(&params), kWorkloadOf,
      [&](tfsdk::ResourceData& d, const models::V1Workload& workload) -> util::Status {
        // The workload's own attributes come first, and a failure there returns before any
        // instance request is sent.
        UTIL_RETURN_IF_ERROR(flattenComputeWorkload(d, workload));
        if (!list_instances) return util::Status::Ok();
        return resourceComputeWorkloadReadInstances(d, meta);
      });
}

}  // namespace

// Builds and cleans the request, sends it through `createSettled`, then stores the ID and reads
// the workload with its instances. The slug serves as the lookup key while no ID is known.
util::Status resourceComputeWorkloadCreate(tfsdk::ResourceData& d, const tfsdk::Meta& meta) {
  const Config& config = configOf(meta);
  client::CreateWorkloadParams params;
  params.Context = rest::Context::Background();
  params.StackID = config.StackID;
  params.Body = models::V1CreateWorkloadRequest{.Workload = convertComputeWorkload(d)};
  // Has to run before the request is sent and before `sent` is used for settling, so that both see
  // the workload without the platform's keys. Update has no such step: the stored platform
  // annotation goes along with its request.
  withoutPlatformAnnotations(*params.Body->Workload);
  const models::V1Workload& sent = *params.Body->Workload;
  util::Result<models::V1Workload> created = createSettled<client::CreateWorkloadOp>(
      config, kNames, d, sent, [&] { return config.compute->CreateWorkload(&params); }, kWorkloadOf,
      [&] { return findComputeWorkloadBySlug(config, sent.Slug); });
  if (!created.ok()) return created.error();
  // The read that follows takes the workload's ID from `d`, for the record as well as for the
  // instance listing.
  d.SetId(created->ID);
  return readCreated(d, meta, kNames, resourceComputeWorkloadRead,
                     [&](tfsdk::ResourceData& d) -> util::Status {
                       // `instances` comes from a separate request and is not taken from the
                       // create answer, so this path has to give it a value itself. Terraform
                       // expects a computed attribute to be known once the apply ends, and an
                       // empty list meets that.
                       UTIL_RETURN_IF_ERROR(flattenComputeWorkload(d, *created));
                       // Not listed yet: the next refresh lists them.
                       return setAttribute(d, "instances", tfsdk::Value::List({}));
                     });
}

util::Status resourceComputeWorkloadRead(tfsdk::ResourceData& d, const tfsdk::Meta& meta) {
  // The read callback asks for the full refresh, so it costs one request for the workload and at
  // least one more for its instances.
  return readComputeWorkload(d, meta, /*list_instances=*/true);
}

util::Status resourceComputeWorkloadReadInstances(tfsdk::ResourceData& d, const tfsdk::Meta& meta) {
  const Config& config = configOf(meta);
  // Collected locally and written once after the walk, so a failure on a later page does not leave
  // a partial list in the resource data.
  tfsdk::ValueList instances;
  // The first callback fetches the page for a cursor and the second receives the instances one by
  // one. With 50 to a request, 120 instances arrive as pages of 50, 50 and 20 and end up in one
  // list in the API's order.
  util::Status walked = walkListing(
      [&](const std::string& cursor) {
        // Parameters are built anew for each page, so the stack and workload IDs must be set every
        // time, not just for the first page.
        auto params = listingPageParams<client::GetWorkloadInstancesParams>(cursor);
        params.StackID = config.StackID;
        params.WorkloadID = d.Id();
        return config.compute->GetWorkloadInstances(&params);
      },
      [&](const models::Workloadv1Instance& instance) {
        instances.push_back(flattenComputeWorkloadInstance(instance));
        // No instance ends the walk early, because the attribute has to hold the complete list.
        return WalkStep::kContinue;
      });
  // A workload deleted between its read and this listing is gone like one the read misses.
  if (!walked.ok()) return goneOrFailed(d, config, kInstanceNames, "read", walked.error());
  // Replaces the previous list as a whole, so instances that have since stopped drop out. A
  // workload with none gets an empty list.
  return setAttribute(d, "instances", tfsdk::Value::List(std::move(instances)));
}

// Sends the whole converted workload, not a set of changes, and then refreshes the record without
// listing instances.
util::Status resourceComputeWorkloadUpdate(tfsdk::ResourceData& d, const tfsdk::Meta& meta) {
  const Config& config = configOf(meta);
  client::UpdateWorkloadParams params;
  params.Context = rest::Context::Background();
  params.StackID = config.StackID;
  params.WorkloadID = d.Id();
  params.Body = models::V1UpdateWorkloadRequest{.Workload = convertComputeWorkload(d)};
  // Refers into the request body, so the settling comparison below works on exactly what was sent.
  const models::V1Workload& sent = *params.Body->Workload;
  bool gone = false;
  util::Status updated = writeSettled<client::UpdateWorkloadOp>(
      config, "update of compute workload " + d.Id(),
      [&] { return config.compute->UpdateWorkload(&params); },
      [&] {
        // The lookup key is the ID from the path parameters, as this function puts no ID into the
        // body. The workload found is then compared with the one sent to tell a finished update
        // from one that did not take effect.
        return settleWorkload(config, params.WorkloadID, [&](const models::V1Workload& found) {
          return holdsWhatWasSent(sent, found);
        });
      },
      &gone);
  if (!updated.ok()) return goneOrFailed(d, config, kNames, "update", updated.error());
  // A workload found gone during the update is not an error: the cleared ID records the loss, and
  // the return avoids a read without an ID.
  if (gone) {
    d.SetId("");
    return util::Status::Ok();
  }
  // The plan of an update in place carries `instances` over from the last refresh. Listing them
  // again here could return a different list from the planned one, which Terraform rejects as an
  // inconsistent result.
  return readComputeWorkload(d, meta, /*list_instances=*/false);
}

util::Status resourceComputeWorkloadDelete(tfsdk::ResourceData& d, const tfsdk::Meta& meta) {
  const Config& config = configOf(meta);
  client::DeleteWorkloadParams params;
  params.Context = rest::Context::Background();
  params.StackID = config.StackID;
  params.WorkloadID = d.Id();
  bool gone = false;
  util::Status deleted = writeSettled<client::DeleteWorkloadOp>(
      config, "delete of compute workload " + d.Id(),
      [&] { return config.compute->DeleteWorkload(&params); },
      [&] {
        // Finding the workload at all means the delete has not happened, whatever the record
        // contains, so the predicate ignores its argument. Success shows up as not found, which
        // settles as `kGone`.
        return settleWorkload(config, params.WorkloadID,
                              [](const models::V1Workload&) { return false; });
      },
      &gone);
  if (!deleted.ok()) return goneOrFailed(d, config, kNames, "delete", deleted.error());
  if (gone) d.SetId("");
  return util::Status::Ok();
}

util::Result<std::vector<tfsdk::ResourceData>> resourceComputeWorkloadImportState(
    tfsdk::ResourceData& d, const tfsdk::Meta& meta) {
  // The ID alone identifies the workload within the configured stack; the read callback can fill
  // in the attributes and instances from it.
  return importByID(d, meta);
}

}  // namespace vastrel
