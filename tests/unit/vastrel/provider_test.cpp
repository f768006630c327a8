#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/scoped_env.h"
#include "tfsdk/internal/engine.h"
#include "vastrel/config.h"
#include "vastrel/vastrel_provider.h"

namespace vastrel {
namespace {

using tfsdk::Value;

const std::vector<std::string> kSettingsVars = {"VASTREL_CLIENT_ID", "VASTREL_CLIENT_SECRET",
                                                "VASTREL_STACK_ID", "VASTREL_BASE_URL",
                                                "VASTREL_ACCESS_TOKEN"};

// Sets the VASTREL_ variables of one case (every other one unset) and restores them afterwards.
class ScopedSettingsEnv : public testsupport::ScopedEnvSet {
 public:
  explicit ScopedSettingsEnv(const std::map<std::string, std::string>& vars)
      : ScopedEnvSet(kSettingsVars, vars) {}
};

// Runs the host's provider configuration steps: defaults from the environment, then the hook.
util::Result<tfsdk::Meta> Configure(const tfsdk::ValueMap& block) {
  tfsdk::Provider p = Provider();
  tfsdk::ValueMap full;
  for (const auto& [name, schema] : p.schema) full[name] = Value::Null();
  for (const auto& [k, v] : block) full[k] = v;
  tfsdk::Diagnostics diags;
  Value prepared = tfsdk::PrepareProviderConfig(p, Value::Object(full), &diags);
  if (tfsdk::HasError(diags)) return util::Error("prepare: " + diags.front().summary);
  tfsdk::ResourceData d(std::make_shared<const tfsdk::SchemaMap>(p.schema), Value::Null(),
                        prepared);
  return p.configure(d, {});
}

TEST(ProviderTest, SettingsComeFromConfigurationThenEnvironmentThenFallback) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    tfsdk::ValueMap block;
    std::string error{};  // empty: success with the values below
    std::string base_url{}, stack_id{}, client_id{}, client_secret{};
  };
  std::vector<Case> cases = {
      {"fallback base_url, stack from the environment",
       {{"VASTREL_STACK_ID", "s-env"}},
       {{"access_token", Value::String("t")}},
       "",
       "api.vastrel.cloud",
       "s-env"},
      {"base_url from the environment",
       {{"VASTREL_STACK_ID", "s"}, {"VASTREL_BASE_URL", "https://env.example:8443"}},
       {{"access_token", Value::String("t")}},
       "",
       "env.example:8443",
       "s"},
      {"the configuration wins",
       {{"VASTREL_STACK_ID", "s-env"}, {"VASTREL_BASE_URL", "https://env.example"}},
       {{"access_token", Value::String("t")},
        {"stack_id", Value::String("s-cfg")},
        {"base_url", Value::String("https://cfg.example")}},
       "",
       "cfg.example",
       "s-cfg"},
      {"an empty variable counts as unset",
       {{"VASTREL_STACK_ID", "s"}, {"VASTREL_BASE_URL", ""}},
       {{"access_token", Value::String("t")}},
       "",
       "api.vastrel.cloud",
       "s"},
      {"client credentials from the environment",
       {{"VASTREL_STACK_ID", "s"}, {"VASTREL_CLIENT_ID", "cid"}, {"VASTREL_CLIENT_SECRET", "sec"}},
       {},
       "",
       "api.vastrel.cloud",
       "s",
       "cid",
       "sec"},
      {"an empty stack variable leaves the stack unset",
       {{"VASTREL_STACK_ID", ""}},
       {{"access_token", Value::String("t")}},
       "unable to validate configuration: must provide a stack to create resources in"},
      {"access_token has no environment variable",
       {{"VASTREL_ACCESS_TOKEN", "t"}, {"VASTREL_STACK_ID", "s"}},
       {},
       "unable to validate configuration: must provide either an access_token or a client_id and "
       "client_secret"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedSettingsEnv env(c.env);
    util::Result<tfsdk::Meta> meta = Configure(c.block);
    if (!c.error.empty()) {
      ASSERT_FALSE(meta.ok());
      EXPECT_EQ(meta.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(meta.ok()) << meta.error().message();
    auto config = std::static_pointer_cast<const Config>(*meta);
    EXPECT_EQ(config->BaseURL, c.base_url);
    EXPECT_EQ(config->StackID, c.stack_id);
    EXPECT_EQ(config->ClientID, c.client_id);
    EXPECT_EQ(config->ClientSecret, c.client_secret);
  }
}

}  // namespace
}  // namespace vastrel
