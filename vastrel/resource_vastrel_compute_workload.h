// The resource type `vastrel_compute_workload`: its attribute tree, the annotation diff
// suppression, and the callbacks that keep one workload of the configured stack in step with the
// workload service.
//
// Every callback takes the resource data and the configured record (a vastrel::Config). Create and
// update end by running read; read (every refresh, and the read after a create) ends by listing the
// workload's instances into the computed-only `instances`.
// Read, update and delete treat a 404 from the API as "the workload is gone": they clear the ID
// and succeed.
#ifndef VASTREL_RESOURCE_VASTREL_COMPUTE_WORKLOAD_H_
#define VASTREL_RESOURCE_VASTREL_COMPUTE_WORKLOAD_H_

#include <map>
#include <string>
#include <vector>

#include "tfsdk/provider.h"
#include "tfsdk/resource_data.h"
#include "tfsdk/schema.h"
#include "util/error.h"

namespace vastrel {

// The platform's anycast-subnets annotation: the API adds it to workloads on its own, so a
// difference in it alone never plans a change.
inline constexpr char kAnycastSubnetsAnnotation[] = "anycast.platform.vastrel.cloud/subnets";

// Annotation keys whose differences alone are hidden; filled once at start-up, never changed.
extern const std::map<std::string, bool> ignoredComputeWorkloadAnnotations;

// The resource definition: eleven attributes (name, slug, labels, annotations, network_interface,
// image_pull_credentials, virtual_machine, container, volume_claim, target, instances) and the five
// callbacks below; schema version 0.
tfsdk::Resource resourceComputeWorkload();

// The diff-suppression hook of `annotations`: true (hide every annotation difference) exactly when
// the prior and planned maps agree on every key outside ignoredComputeWorkloadAnnotations. The
// difference in an ignored key itself (`path` "annotations.<key>") is always hidden: the API keeps
// those annotations whatever an update sends, so a plan that changes other annotations keeps them
// as stored.
bool suppressComputeWorkloadAnnotationDiff(const std::string& path, const std::string& old_value,
                                           const std::string& new_value,
                                           const tfsdk::ResourceData& d);

// Create: sends the converted workload without the platform's own annotations
// (ignoredComputeWorkloadAnnotations), which the platform sets itself; on failure "failed to
// create compute workload: %v" and no ID; on success the ID is the new workload's ID and read
// runs.
util::Status resourceComputeWorkloadCreate(tfsdk::ResourceData& d, const tfsdk::Meta& meta);
// Read: "failed to read compute workload: %v", or the failing attribute's "Error setting ...".
util::Status resourceComputeWorkloadRead(tfsdk::ResourceData& d, const tfsdk::Meta& meta);
// Lists the instances 50 to a page, following each page's end cursor, and writes `instances` once
// after the last page. A page answered 404 means the workload has gone since it was read: the ID
// is cleared and the read succeeds. On another failed page: "failed to read compute workload
// instances: %v" and `instances` is not written. A page that claims a next page but gives no
// cursor fails the same way rather than asking for the first page again.
util::Status resourceComputeWorkloadReadInstances(tfsdk::ResourceData& d, const tfsdk::Meta& meta);
// Update: sends the whole workload with removal markers; "failed to update compute workload: %v".
// The read after it does not list the instances: `instances` keeps the stored list that the plan
// showed, and the next refresh lists them anew. So an update plans no change of `instances`, and
// nothing built from them re-plans until the list really changes.
util::Status resourceComputeWorkloadUpdate(tfsdk::ResourceData& d, const tfsdk::Meta& meta);
// Delete: "failed to delete compute workload: %v"; the ID stays on failure.
util::Status resourceComputeWorkloadDelete(tfsdk::ResourceData& d, const tfsdk::Meta& meta);
// Import: the given resource data, unchanged (its ID is the workload ID); the host then reads.
util::Result<std::vector<tfsdk::ResourceData>> resourceComputeWorkloadImportState(
    tfsdk::ResourceData& d, const tfsdk::Meta& meta);

}  // namespace vastrel

#endif  // VASTREL_RESOURCE_VASTREL_COMPUTE_WORKLOAD_H_
