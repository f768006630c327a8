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

constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();
// A replica count: none to the API's 32-bit limit (0 leaves max_replicas unset).
const tfsdk::ValidateFunc kReplicas = validateIntBetween(0, kInt32Max);

SchemaMap NetworkInterfaceBlock() {
  return {{"network", {.type = ValueType::kString, .required = true}}};
}

SchemaMap DockerRegistryBlock() {
  return {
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
}

SchemaMap ImagePullCredentialBlock() {
  return {
      {"docker_registry",
       {.type = ValueType::kList,
        .required = true,
        .max_items = 1,
        .elem = Block(DockerRegistryBlock())}},
  };
}

SchemaMap VolumeClaimBlock() {
  SchemaMap resources = {
      {"requests",
       {.type = ValueType::kMap,
        .required = true,
        .elem = ScalarElem(stringSchema()),
        .validate = validateMapKeys({"storage"})}},
  };
  return {
      {"name", {.type = ValueType::kString, .required = true}},
      {"slug", {.type = ValueType::kString, .optional = true}},
      {"resources",
       {.type = ValueType::kList,
        .required = true,
        .max_items = 1,
        .elem = Block(std::move(resources))}},
  };
}

SchemaMap MetricBlock() {
  return {
      {"metric", {.type = ValueType::kString, .required = true}},
      {"average_utilization",
       {.type = ValueType::kInt, .optional = true, .validate = validateInt32}},
      {"average_value", {.type = ValueType::kString, .optional = true}},
  };
}

SchemaMap ScaleSettingsBlock() {
  return {
      {"metrics",
       {.type = ValueType::kList,
        .required = true,
        .min_items = 1,
        .elem = Block(MetricBlock()),
        .validate = validateUniqueKeys("metric")}},
  };
}

SchemaMap TargetBlock() {
  return {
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
        .elem = Block(matchExpressionBlock())}},
  };
}

}  // namespace

const std::map<std::string, bool> ignoredComputeWorkloadAnnotations = {
    {kAnycastSubnetsAnnotation, true},
};

bool suppressComputeWorkloadAnnotationDiff(const std::string& path,
                                           const std::string& /*old_value*/,
                                           const std::string& /*new_value*/,
                                           const tfsdk::ResourceData& d) {
  constexpr std::string_view kPrefix = "annotations.";
  if (path.starts_with(kPrefix) &&
      ignoredComputeWorkloadAnnotations.count(path.substr(kPrefix.size())) != 0) {
    return true;
  }
  auto [prior, planned] = d.GetChange("annotations");
  auto agrees = [](const tfsdk::ValueMap& from, const tfsdk::ValueMap& to) {
    for (const auto& [key, value] : from) {
      if (ignoredComputeWorkloadAnnotations.count(key) != 0) continue;
      auto it = to.find(key);
      if (it == to.end() || it->second.AsString() != value.AsString()) return false;
    }
    return true;
  };
  return agrees(planned.AsMap(), prior.AsMap()) && agrees(prior.AsMap(), planned.AsMap());
}

tfsdk::Resource resourceComputeWorkload() {
  tfsdk::Resource r;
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
  r.schema_version = 0;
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
const ResourceNames kInstanceNames = {.noun = "compute workload instances", .record = "instance"};

// The workload record of a create or get answer.
const auto kWorkloadOf = [](const auto& ok) -> const auto& { return ok.Payload.Workload; };

// The platform's own annotations are its to set: a configuration that holds one (as one generated
// from an import does) must not hand it to a new workload.
void withoutPlatformAnnotations(models::V1Workload& workload) {
  if (!workload.Metadata || !workload.Metadata->Annotations) return;
  for (const auto& [key, _] : ignoredComputeWorkloadAnnotations) {
    workload.Metadata->Annotations->erase(key);
  }
}

// The workload `id` as the platform holds it now, for settling an unclear write: `holds(w)` tells
// whether it holds what was asked.
template <class Holds>
util::Result<Settled> settleWorkload(const Config& config, const std::string& id, Holds holds) {
  client::GetWorkloadParams params;
  params.Context = rest::Context::Background();
  params.StackID = config.StackID;
  params.WorkloadID = id;
  auto got = config.compute->GetWorkload(&params);
  if (!got.ok()) {
    if (isNotFound(got.error())) return Settled::kGone;
    return got.error();
  }
  const auto& workload = got->Payload.Workload;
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
  return readRecord(
      d, config, kNames, config.compute->GetWorkload(&params), kWorkloadOf,
      [&](tfsdk::ResourceData& d, const models::V1Workload& workload) -> util::Status {
        UTIL_RETURN_IF_ERROR(flattenComputeWorkload(d, workload));
        if (!list_instances) return util::Status::Ok();
        return resourceComputeWorkloadReadInstances(d, meta);
      });
}

}  // namespace

util::Status resourceComputeWorkloadCreate(tfsdk::ResourceData& d, const tfsdk::Meta& meta) {
  const Config& config = configOf(meta);
  client::CreateWorkloadParams params;
  params.Context = rest::Context::Background();
  params.StackID = config.StackID;
  params.Body = models::V1CreateWorkloadRequest{.Workload = convertComputeWorkload(d)};
  withoutPlatformAnnotations(*params.Body->Workload);
  const models::V1Workload& sent = *params.Body->Workload;
  util::Result<models::V1Workload> created = createSettled<client::CreateWorkloadOp>(
      config, kNames, d, sent, [&] { return config.compute->CreateWorkload(&params); }, kWorkloadOf,
      [&] { return findComputeWorkloadBySlug(config, sent.Slug); });
  if (!created.ok()) return created.error();
  d.SetId(created->ID);
  return readCreated(d, meta, kNames, resourceComputeWorkloadRead,
                     [&](tfsdk::ResourceData& d) -> util::Status {
                       UTIL_RETURN_IF_ERROR(flattenComputeWorkload(d, *created));
                       // Not listed yet: the next refresh lists them.
                       return setAttribute(d, "instances", tfsdk::Value::List({}));
                     });
}

util::Status resourceComputeWorkloadRead(tfsdk::ResourceData& d, const tfsdk::Meta& meta) {
  return readComputeWorkload(d, meta, /*list_instances=*/true);
}

util::Status resourceComputeWorkloadReadInstances(tfsdk::ResourceData& d, const tfsdk::Meta& meta) {
  const Config& config = configOf(meta);
  tfsdk::ValueList instances;
  util::Status walked = walkListing(
      [&](const std::string& cursor) {
        auto params = listingPageParams<client::GetWorkloadInstancesParams>(cursor);
        params.StackID = config.StackID;
        params.WorkloadID = d.Id();
        return config.compute->GetWorkloadInstances(&params);
      },
      [&](const models::Workloadv1Instance& instance) {
        instances.push_back(flattenComputeWorkloadInstance(instance));
        return WalkStep::kContinue;
      });
  // A workload deleted between its read and this listing is gone like one the read misses.
  if (!walked.ok()) return goneOrFailed(d, config, kInstanceNames, "read", walked.error());
  return setAttribute(d, "instances", tfsdk::Value::List(std::move(instances)));
}

util::Status resourceComputeWorkloadUpdate(tfsdk::ResourceData& d, const tfsdk::Meta& meta) {
  const Config& config = configOf(meta);
  client::UpdateWorkloadParams params;
  params.Context = rest::Context::Background();
  params.StackID = config.StackID;
  params.WorkloadID = d.Id();
  params.Body = models::V1UpdateWorkloadRequest{.Workload = convertComputeWorkload(d)};
  const models::V1Workload& sent = *params.Body->Workload;
  bool gone = false;
  util::Status updated = writeSettled<client::UpdateWorkloadOp>(
      config, "update of compute workload " + d.Id(),
      [&] { return config.compute->UpdateWorkload(&params); },
      [&] {
        return settleWorkload(config, params.WorkloadID, [&](const models::V1Workload& found) {
          return holdsWhatWasSent(sent, found);
        });
      },
      &gone);
  if (!updated.ok()) return goneOrFailed(d, config, kNames, "update", updated.error());
  if (gone) {
    d.SetId("");
    return util::Status::Ok();
  }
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
  return importByID(d, meta);
}

}  // namespace vastrel
