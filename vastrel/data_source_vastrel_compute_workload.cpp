#include "vastrel/data_source_vastrel_compute_workload.h"

#include <memory>
#include <string>

#include "util/format.h"
#include "vastrel/config.h"
#include "vastrel/data_source_vastrel_core.h"
#include "vastrel/errors.h"
#include "vastrel/listing.h"
#include "vastrel/resource_toolkit.h"
#include "vastrel/resource_vastrel_compute_workload.h"

namespace vastrel {

tfsdk::DataSource dataSourceComputeWorkload() {
  tfsdk::DataSource ds;
  ds.schema = tfsdk::ReadOnlySchema(resourceComputeWorkload().schema);
  dataSourceLookupArguments(ds.schema);
  // Their only sensitive member is an environment variable's secret_value, which no read ever
  // writes (the API does not return it), so these lists carry no secret.
  ds.schema["container"].sensitive = false;
  ds.schema["instances"].sensitive = false;
  ds.read = dataSourceComputeWorkloadRead;
  return ds;
}

util::Status dataSourceComputeWorkloadRead(tfsdk::ResourceData& d, const tfsdk::Meta& meta) {
  const Config& config = configOf(meta);
  std::string id = d.Get("id").AsString();
  if (id.empty()) {
    const std::string slug = d.Get("slug").AsString();
    auto found = findComputeWorkloadBySlug(config, slug);
    if (!found.ok()) {
      return util::Wrap("failed to read compute workloads: %v", NewVastrelError(found.error()));
    }
    if (!*found) {
      return util::Error(
          util::Format("no compute workload with slug %q in stack %q", slug, config.StackID));
    }
    id = (*found)->ID;
  }
  auto not_found = [&] {
    return util::Error(
        util::Format("compute workload %q not found in stack %q", id, config.StackID));
  };
  if (id.empty()) return not_found();
  tfsdk::ResourceData workload(
      std::make_shared<const tfsdk::SchemaMap>(resourceComputeWorkload().schema), tfsdk::Value(),
      tfsdk::Value());
  workload.SetId(id);
  UTIL_RETURN_IF_ERROR(resourceComputeWorkloadRead(workload, meta));
  if (workload.Id().empty()) return not_found();
  return dataSourceSetFromResourceState(d, workload.State());
}

}  // namespace vastrel
