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

// The checks of the settings that `terraform validate` can make, all of them at once, each error on
// the attribute that holds the setting (on the provider block when its environment variable gives
// it, saying so in the detail), with the texts of Config::LoadAndValidate. `config` is the host's,
// before the environment defaults, which this applies itself. Values that are unknown are left for
// the configure hook, and so are missing ones (credentials and stack often come from the
// environment of the run that plans):
// - an access token beside a client ID or secret (step 2), on access_token;
// - a client ID without a client secret or the other way round (step 3), on the one given;
// - the first failing check of base_url (steps 4 to 7), on base_url; a valid one whose scheme is
//   http or that has a path or query gets a warning for each (baseURLWarnings);
// - a stack_id given as "" (step 9), on stack_id;
// - a negative max_retries or request_timeout, on the setting ("max_retries must be 0 or more",
//   "request_timeout must be at least 1 second").
void validateProviderSettings(const tfsdk::Value& config, tfsdk::Diagnostics* diags);

// The configure hook: reads the settings and the host's terraform version into a Config, logs
// "[INFO] configuring vastrel provider" and runs Config::LoadAndValidate. Fails with "unable to
// validate configuration: %v".
util::Result<tfsdk::Meta> configureProvider(tfsdk::ResourceData& d,
                                            const tfsdk::HostInfo& host = {});

}  // namespace vastrel

#endif  // VASTREL_VASTREL_PROVIDER_H_
