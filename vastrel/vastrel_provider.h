// The provider definition: its five settings, its resource and data source types and the configure
// hook.
//
//   tfsdk::Serve({.provider_factory = vastrel::Provider});
#ifndef VASTREL_VASTREL_PROVIDER_H_
#define VASTREL_VASTREL_PROVIDER_H_

#include "tfsdk/provider.h"
#include "tfsdk/resource_data.h"
#include "util/error.h"

namespace vastrel {

// Where the API lives when neither base_url nor VASTREL_BASE_URL says otherwise.
inline constexpr const char* kDefaultBaseURL = "https://api.vastrel.cloud";

// A new provider definition on every call. Settings, all optional strings:
//   client_id      sensitive, default from VASTREL_CLIENT_ID (else "")
//   client_secret  sensitive, default from VASTREL_CLIENT_SECRET (else "")
//   access_token   sensitive, no default
//   stack_id       default from VASTREL_STACK_ID (else "")
//   base_url       default from VASTREL_BASE_URL (else kDefaultBaseURL)
// A variable that is set but empty counts as unset. Resources vastrel_compute_workload and
// vastrel_compute_network_policy; data sources of the same names and vastrel_locations.
tfsdk::Provider Provider();

// The configure hook: reads the settings into a Config, logs "[INFO] configuring vastrel
// provider" and runs Config::LoadAndValidate. Fails with "unable to validate configuration: %v".
util::Result<tfsdk::Meta> configureProvider(tfsdk::ResourceData& d);

}  // namespace vastrel

#endif  // VASTREL_VASTREL_PROVIDER_H_
