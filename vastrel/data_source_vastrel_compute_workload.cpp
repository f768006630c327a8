/*
 * Offers the workload resource as a read-only data source. The schema starts as the resource's own
 * made read-only, then gets the lookup arguments, two changed sensitivity flags and its own
 * descriptions, in that order. The read passes findComputeWorkloadBySlug and the resource to
 * dataSourceReadOneObject, so the mapping from API answer to attributes stays with the resource's
 * read.
 */
#include "vastrel/data_source_vastrel_compute_workload.h"

#include <utility>

#include "vastrel/data_source_shared.h"
#include "vastrel/listing.h"
#include "vastrel/resource_vastrel_compute_workload.h"

namespace vastrel {

tfsdk::DataSource dataSourceComputeWorkload() {
  tfsdk::DataSource ds;
  tfsdk::SchemaMap resource = resourceComputeWorkload().schema;
  // Works from `resource` while it is still whole; the move into reads_like below empties it.
  ds.schema = tfsdk::ReadOnlySchema(resource);
  // An attribute that the resource shows null shows null here too.
  ds.reads_like = std::move(resource);
  // The two entries are overwritten whole, so anything set on `id` or `slug` before this call
  // would be lost, descriptions included.
  dataSourceLookupArguments(ds.schema);
  // Their only sensitive member is an environment variable's secret_value, which no read ever
  // writes (the API does not return it), so these lists carry no secret.
  ds.schema["container"].sensitive = false;
  // Only this schema changes; reads_like keeps the resource's own flags. Should a read ever start
  // to fill secret_value, both lists would have to be sensitive again, or the secret would show in
  // plan output.
  ds.schema["instances"].sensitive = false;
  describe(
      ds.schema,
      {{"id",
        "The workload's ID. A workload with no such ID fails the read with `compute workload "
        "\"<id>\" not found in stack \"<stack>\"`."},
       {"slug",
        "The workload's slug, matched exactly. The stack's workload listing is read page by page "
        "until a workload with this slug is found; none fails the read with `no compute workload "
        "with slug \"<slug>\" in stack \"<stack>\"`."},
       {"name", "The workload's display name."},
       {"labels", "Labels of the workload."},
       {"annotations", "Annotations of the workload, those the platform adds included."},
       {"network_interface", "The networks the workload joins."},
       {"image_pull_credentials",
        "Registry credentials. The API never returns the registry `password`, so it is always null "
        "here, and so is the write-only `password_wo`."},
       {"virtual_machine", "The virtual machine the workload runs."},
       {"container",
        "The containers the workload runs. The API never returns an environment variable's "
        "`secret_value`, so it is always null here, and so is the write-only `secret_value_wo`."},
       {"volume_claim", "Volumes the workload claims."},
       {"target", "Where the workload runs."},
       {"instances",
        "The workload's running instances, as the API lists them now: the data source lists them "
        "on "
        "every read, where a resource's `instances` are those of its last refresh."}});
  ds.description =
      "Reads a workload of the provider's stack that is managed elsewhere (by another "
      "configuration, another team, or by hand), found by its ID or by its slug. Every attribute "
      "of the `vastrel_compute_workload` resource comes back under the same name, with the value "
      "the API returns, and the workload's running instances with them.";
  ds.read = dataSourceComputeWorkloadRead;
  return ds;
}

util::Status dataSourceComputeWorkloadRead(tfsdk::ResourceData& d, const tfsdk::Meta& meta) {
  // With `id` given, the listing is not walked and the resource's read runs directly. With only
  // `slug` given, the finder first supplies the ID, and the same read then fetches the object. The
  // nouns serve only the error messages.
  return dataSourceReadOneObject(d, meta,
                                 {.noun = "compute workload", .plural = "compute workloads"},
                                 findComputeWorkloadBySlug, resourceComputeWorkload());
}

}  // namespace vastrel
