/*
 * Checks how provider settings are resolved and validated when they can come from the
 * configuration block or from environment variables. The first test runs the path a host would
 * take, preparing defaults and then calling the configure hook, and inspects the resulting Config
 * or the single error. The second calls validateProviderSettings alone and compares the whole list
 * of diagnostics with the attribute each one points at. Both are table-driven and set the process
 * environment per case, so the environment must be in place before the code under test runs.
 */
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

// Names the variables that each case controls. One missing from this list would leak in from the
// shell that runs the tests and could change a result.
const std::vector<std::string> kSettingsVars = {
    "VASTREL_CLIENT_ID",    "VASTREL_CLIENT_SECRET", "VASTREL_STACK_ID",       "VASTREL_BASE_URL",
    "VASTREL_ACCESS_TOKEN", "VASTREL_MAX_RETRIES",   "VASTREL_REQUEST_TIMEOUT"};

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
  // Starts with every schema attribute as null and then lays the case's values on top, so
  // preparation sees a complete object in which an omitted setting is null rather than absent.
  for (const auto& [name, schema] : p.schema) full[name] = Value::Null();
  for (const auto& [k, v] : block) full[k] = v;
  tfsdk::Diagnostics diags;
  Value prepared = tfsdk::PrepareProviderConfig(p, Value::Object(full), &diags);
  // Marks a failure of the preparation step with its own prefix, so it cannot be mistaken for an
  // error from the configure hook.
  if (tfsdk::HasError(diags)) return util::Error("prepare: " + diags.front().summary);
  // There is no prior state for a provider, hence the null; the prepared values go in as the new
  // ones. The schema is copied into shared ownership for the ResourceData.
  tfsdk::ResourceData d(std::make_shared<const tfsdk::SchemaMap>(p.schema), Value::Null(),
                        prepared);
  return p.configure(d, {});
}

TEST(ProviderTest, SettingsComeFromConfigurationThenEnvironmentThenFallback) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    tfsdk::ValueMap block;
    // These members default to empty so a case can stop at the last value it cares about. The
    // omitted ones are still compared: a case that uses a token also asserts that the client ID
    // and secret stay empty.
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
    // A named local keeps the variables set until the end of the iteration. It has to come before
    // Configure, which reads them while preparing the defaults.
    ScopedSettingsEnv env(c.env);
    util::Result<tfsdk::Meta> meta = Configure(c.block);
    if (!c.error.empty()) {
      ASSERT_FALSE(meta.ok());
      EXPECT_EQ(meta.error().message(), c.error);
      continue;
    }
    // The result is dereferenced next, so a failure must end the test here; its message is printed
    // to show why.
    ASSERT_TRUE(meta.ok()) << meta.error().message();
    // The cast is unchecked and relies on the configure hook having stored a Config.
    auto config = std::static_pointer_cast<const Config>(*meta);
    EXPECT_EQ(config->BaseURL, c.base_url);
    EXPECT_EQ(config->StackID, c.stack_id);
    EXPECT_EQ(config->ClientID, c.client_id);
    EXPECT_EQ(config->ClientSecret, c.client_secret);
  }
}

// The configure path returns one error, whereas this validator gathers all findings in one pass so
// that a user can correct them together.
TEST(ValidateProviderSettingsTest, EverySettingAtOnceOnItsAttribute) {
  struct Case {
    const char* name;
    tfsdk::ValueMap block;
    std::map<std::string, std::string> env;
    // summary -> attribute ("" for the provider block), errors and warnings alike
    std::vector<std::pair<std::string, std::string>> want;
  };
  const auto S = [](const char* s) { return Value::String(s); };
  const Case cases[] = {
      {"nothing given: left to configure", {}, {}, {}},
      {"all wrong at once",
       {{"client_id", S("me")}, {"base_url", S("ftp://example.invalid/")}, {"stack_id", S("")}},
       {},
       {{"must provide both a client_id and client_secret to authenticate", "client_id"},
        {"base_url must not end in a trailing slash", "base_url"},
        {"must provide a stack to create resources in", "stack_id"}}},
      {"secret alone",
       {{"client_secret", S("s")}},
       {},
       {{"must provide both a client_id and client_secret to authenticate", "client_secret"}}},
      {"token beside a client ID of the environment",
       {{"access_token", S("t")}},
       {{"VASTREL_CLIENT_ID", "cid"}},
       {{"must not use the client_id or client_secret option with the access_token option; "
         "client_id is set by the environment variable VASTREL_CLIENT_ID",
         "access_token"}}},
      {"base_url of the environment",
       {},
       {{"VASTREL_BASE_URL", "api.example.com"}},
       {{"invalid base_url option, must be a valid URL that begins with http:// or https://", ""}}},
      {"the configuration wins over the environment",
       {{"base_url", S("https://ok.example")}},
       {{"VASTREL_BASE_URL", "bad/"}},
       {}},
      {"no host",
       {{"base_url", S("https:")}},
       {},
       {{"invalid base_url option, must be a valid URL", "base_url"}}},
      {"http and a path",
       {{"base_url", S("http://h.example/v1?x=1")}},
       {},
       {{"base_url \"http://h.example/v1?x=1\": requests go out over https, not http", "base_url"},
        {"base_url \"http://h.example/v1?x=1\": the path \"/v1\" is dropped; API paths start at "
         "the host's root",
         "base_url"},
        {"base_url \"http://h.example/v1?x=1\": the query \"x=1\" is dropped", "base_url"}}},
      {"negative numbers",
       {{"max_retries", Value::Int(-1)}, {"request_timeout", Value::Int(-5)}},
       {},
       {{"max_retries must be 0 or more", "max_retries"},
        {"request_timeout must be at least 1 second", "request_timeout"}}},
      {"a negative number of the environment",
       {},
       {{"VASTREL_MAX_RETRIES", "-2"}},
       {{"max_retries must be 0 or more", ""}}},
      {"zero and the bounds work",
       {{"max_retries", Value::Int(0)}, {"request_timeout", Value::Int(0)}},
       {},
       {}},
      {"unknown values are left alone",
       {{"access_token", Value::Unknown()},
        {"client_id", S("c")},
        {"base_url", Value::Unknown()},
        {"stack_id", Value::Unknown()}},
       {},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedSettingsEnv env(c.env);
    tfsdk::Diagnostics diags;
    // The block is passed as written, without nulls for omitted attributes, so the validator has
    // to cope with missing keys as well.
    validateProviderSettings(Value::Object(c.block), &diags);
    std::vector<std::pair<std::string, std::string>> got;
    for (const tfsdk::Diagnostic& d : diags) {
      // A diagnostic without an attribute is recorded with an empty path, matching the convention
      // of the expected list.
      got.emplace_back(d.summary, d.attribute ? tfsdk::FormatPath(*d.attribute) : "");
      // Errors must open their detail with the same prefix the configure hook uses; rfind with
      // position 0 is a starts-with test. Warnings are exempt.
      if (d.severity == tfsdk::Diagnostic::Severity::kError) {
        EXPECT_EQ(d.detail.rfind("unable to validate configuration: " + d.summary, 0), 0u);
      }
    }
    // Compares whole lists, so an extra finding or a different order fails as well.
    EXPECT_EQ(got, c.want);
  }
}

}  // namespace
}  // namespace vastrel
