// The data source `vastrel_compute_workload`: an existing workload of the configured stack, found
// by its ID or its slug, with every attribute of the resource's state.
#ifndef VASTREL_DATA_SOURCE_VASTREL_COMPUTE_WORKLOAD_H_
#define VASTREL_DATA_SOURCE_VASTREL_COMPUTE_WORKLOAD_H_

#include "tfsdk/provider.h"
#include "tfsdk/resource_data.h"
#include "util/error.h"

namespace vastrel {

// The resource's attributes, all computed (ReadOnlySchema of resourceComputeWorkload), with the
// arguments `id` and `slug` of which exactly one is given.
tfsdk::DataSource dataSourceComputeWorkload();

// By slug: walks the stack's workload listing until the slug matches exactly ("failed to read
// compute workloads: %v" when a page fails; "no compute workload with slug %q in stack %q" when
// none does). Then, by the ID given or found, runs the resource's read
// (resourceComputeWorkloadRead, instances included) and copies its state; a 404 is "compute
// workload %q not found in stack %q", any other failure the read's own error.
util::Status dataSourceComputeWorkloadRead(tfsdk::ResourceData& d, const tfsdk::Meta& meta);

}  // namespace vastrel

#endif  // VASTREL_DATA_SOURCE_VASTREL_COMPUTE_WORKLOAD_H_
