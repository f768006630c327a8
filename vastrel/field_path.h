// The way back from a field that the API names in a refusal ("networkPolicy.spec.ingress.0.action",
// "workload.spec.containers.web.image") to the attribute of the configuration that holds it
// (ingress[0].action, container[1].image), so that terraform can show the source line.
#ifndef VASTREL_FIELD_PATH_H_
#define VASTREL_FIELD_PATH_H_

#include <optional>
#include <string_view>

#include "tfsdk/diagnostics.h"
#include "tfsdk/resource_data.h"

namespace vastrel {

// The configuration path of `field` in a network policy, or nullopt when its first key maps to no
// attribute. Keys are split at dots; a leading "networkPolicy", and "spec" and "metadata" anywhere,
// stand for no attribute. A key that maps to none ends the path there.
std::optional<tfsdk::AttributePath> networkPolicyFieldPath(std::string_view field,
                                                           const tfsdk::ResourceData& d);

// The same for a workload (leading "workload"; also "deployments" inside a target). A map key of
// the API (a container's, port's, variable's or target's name) becomes the index of the element
// of `d` that holds that name.
std::optional<tfsdk::AttributePath> workloadFieldPath(std::string_view field,
                                                      const tfsdk::ResourceData& d);

}  // namespace vastrel

#endif  // VASTREL_FIELD_PATH_H_
