#include "vastrel/vastrel_provider.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>
#include <string>

#include "util/log.h"
#include "vastrel/config.h"
#include "vastrel/data_source_vastrel_compute_network_policy.h"
#include "vastrel/data_source_vastrel_compute_workload.h"
#include "vastrel/data_source_vastrel_locations.h"
#include "vastrel/resource_vastrel_compute_network_policy.h"
#include "vastrel/resource_vastrel_compute_workload.h"

namespace vastrel {

tfsdk::Provider Provider() {
  std::map<std::string, tfsdk::Resource> resources = {
      {"vastrel_compute_network_policy", resourceComputeNetworkPolicy()},
      {"vastrel_compute_workload", resourceComputeWorkload()},
  };

  tfsdk::Provider p;
  p.schema = {
      {"client_id",
       {.type = tfsdk::ValueType::kString,
        .optional = true,
        .sensitive = true,
        .default_from_env = tfsdk::EnvDefault{"VASTREL_CLIENT_ID", ""}}},
      {"client_secret",
       {.type = tfsdk::ValueType::kString,
        .optional = true,
        .sensitive = true,
        .default_from_env = tfsdk::EnvDefault{"VASTREL_CLIENT_SECRET", ""}}},
      {"access_token", {.type = tfsdk::ValueType::kString, .optional = true, .sensitive = true}},
      {"stack_id",
       {.type = tfsdk::ValueType::kString,
        .optional = true,
        .default_from_env = tfsdk::EnvDefault{"VASTREL_STACK_ID", ""}}},
      {"base_url",
       {.type = tfsdk::ValueType::kString,
        .optional = true,
        .default_from_env = tfsdk::EnvDefault{"VASTREL_BASE_URL", kDefaultBaseURL}}},
      {"max_retries",
       {.type = tfsdk::ValueType::kInt,
        .optional = true,
        .default_from_env =
            tfsdk::EnvDefault{"VASTREL_MAX_RETRIES", std::to_string(kDefaultMaxRetries)}}},
      {"request_timeout",
       {.type = tfsdk::ValueType::kInt,
        .optional = true,
        .default_from_env =
            tfsdk::EnvDefault{"VASTREL_REQUEST_TIMEOUT", std::to_string(kClientTimeout.count())}}},
  };
  p.resources = std::move(resources);
  p.data_sources = {
      {"vastrel_compute_network_policy", dataSourceComputeNetworkPolicy()},
      {"vastrel_compute_workload", dataSourceComputeWorkload()},
      {"vastrel_locations", dataSourceLocations()},
  };
  p.configure = configureProvider;
  p.held_secrets = [](const tfsdk::Meta& meta) {
    return std::static_pointer_cast<const Config>(meta)->heldSecrets();
  };
  p.stop = [](const tfsdk::Meta& meta) {
    auto config = std::static_pointer_cast<const Config>(meta);
    if (config->canceller) config->canceller->Cancel();
  };
  return p;
}

util::Result<tfsdk::Meta> configureProvider(tfsdk::ResourceData& d) {
  auto text = [&](const char* key) { return d.GetOk(key).first.AsString(); };
  auto config = std::make_shared<Config>();
  config->StackID = text("stack_id");
  config->BaseURL = text("base_url");
  if (auto [v, set] = d.GetOk("access_token"); set) config->AccessToken = v.AsString();
  if (auto [v, set] = d.GetOk("client_id"); set) config->ClientID = v.AsString();
  if (auto [v, set] = d.GetOk("client_secret"); set) config->ClientSecret = v.AsString();
  // Left out, max_retries holds its default (the schema's), so a 0 read here was given.
  config->MaxRetries =
      static_cast<int>(std::clamp<int64_t>(d.Get("max_retries").AsInt(), INT32_MIN, INT32_MAX));
  if (auto [v, set] = d.GetOk("request_timeout"); set) {
    config->RequestTimeout =
        std::chrono::seconds(std::clamp<int64_t>(v.AsInt(), INT32_MIN, INT32_MAX));
  }

  util::LogInfo("configuring vastrel provider");
  util::Status st = config->LoadAndValidate();
  if (!st.ok()) return util::Wrap("unable to validate configuration: %v", st.error());
  return tfsdk::Meta(std::move(config));
}

}  // namespace vastrel
