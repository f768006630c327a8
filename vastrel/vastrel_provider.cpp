/*
 * Builds the provider definition and supplies the two hooks that handle its settings at different
 * stages. validateProviderSettings works on the raw configuration, before the schema's environment
 * defaults, so Resolve looks the variables up itself and Report ties each finding to an attribute
 * or to the variable behind it. configureProvider reads the values through ResourceData, fills one
 * Config, has it checked and returns it as the provider's Meta. The held_secrets and stop lambdas
 * later recover that Config from the Meta. Both stages share kSettingVariables, whose names have
 * to agree with the schema in Provider().
 */
#include "vastrel/vastrel_provider.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "util/format.h"
#include "util/log.h"
#include "vastrel/config.h"
#include "vastrel/data_source_vastrel_compute_network_policy.h"
#include "vastrel/data_source_vastrel_compute_workload.h"
#include "vastrel/data_source_vastrel_locations.h"
#include "vastrel/resource_toolkit.h"
#include "vastrel/resource_vastrel_compute_network_policy.h"
#include "vastrel/resource_vastrel_compute_workload.h"

namespace vastrel {
namespace {

// Resolve and configureProvider both search this table, so a string setting with a variable needs
// a row here as well as its EnvDefault in the schema. access_token has no row because no variable
// supplies it; the whole-number settings are looked up separately in validateProviderSettings.
constexpr std::pair<const char*, const char*> kSettingVariables[] = {
    {"client_id", "VASTREL_CLIENT_ID"},
    {"client_secret", "VASTREL_CLIENT_SECRET"},
    {"stack_id", "VASTREL_STACK_ID"},
    {"base_url", "VASTREL_BASE_URL"},
};

// One setting as the configuration or, when it leaves it out, its environment variable gives it.
struct Setting {
  // Stays empty while `unknown` is true, so callers test `unknown` before they rely on `value` or
  // `given`.
  std::string value{};
  bool given = false;              // non-empty
  bool unknown = false;            // not known yet
  const char* variable = nullptr;  // the environment variable that gives it, when one does
};

// A string in the configuration wins even when it is "", then a non-empty variable, then
// `default_value`. With client_id left out and VASTREL_CLIENT_ID=abc the value is "abc" and
// `variable` is set; with client_id = "" the variable is not consulted and `given` is false.
Setting Resolve(const tfsdk::Value& config, const char* name, const char* default_value = "") {
  Setting s;
  const tfsdk::Value& v = config.At(name);
  if (v.is_unknown()) {
    s.unknown = true;
    return s;
  }
  if (v.kind() == tfsdk::Value::Kind::kString) {
    s.value = v.AsString();
  } else {
    for (const auto& [setting, variable] : kSettingVariables) {
      if (std::string_view(setting) != name) continue;
      const char* env = std::getenv(variable);
      if (env != nullptr && *env != '\0') {
        s.value = env;
        s.variable = variable;
      }
    }
    // A default leaves `variable` null, so a finding about it is placed on the attribute. A
    // non-empty default, such as the base URL's, still makes `given` true.
    if (s.variable == nullptr) s.value = default_value;
  }
  s.given = !s.value.empty();
  return s;
}

// One step is enough, since the settings are top-level attributes.
tfsdk::AttributePath PathOf(const char* name) {
  return {{tfsdk::PathStep::Kind::kAttribute, name, 0}};
}

constexpr auto kError = tfsdk::Diagnostic::Severity::kError;
constexpr auto kWarning = tfsdk::Diagnostic::Severity::kWarning;

// Adds one diagnostic about `setting`, whose origin decides the placement. A value from a variable
// has no place in the configuration to point at, so the attribute is left unset and the detail
// names the variable instead.
void Report(tfsdk::Diagnostics* diags, tfsdk::Diagnostic::Severity severity, std::string message,
            const char* name, const Setting& setting) {
  tfsdk::Diagnostic d;
  d.severity = severity;
  // What the configure hook says of an error, word for word.
  if (severity == kError) d.detail = "unable to validate configuration: " + message;
  // Has to follow the line that builds the detail, which still needs the text that is moved away
  // here.
  d.summary = std::move(message);
  if (setting.variable != nullptr) {
    d.detail += util::Format("%s%s is set by the environment variable %s.",
                             d.detail.empty() ? "" : "\n\n", name, setting.variable);
  } else {
    d.attribute = PathOf(name);
  }
  diags->push_back(std::move(d));
}

}  // namespace

void validateProviderSettings(const tfsdk::Value& config, tfsdk::Diagnostics* diags) {
  const Setting token = Resolve(config, "access_token");
  const Setting id = Resolve(config, "client_id");
  const Setting secret = Resolve(config, "client_secret");
  // One unknown value puts off both checks: an unknown token may turn out empty, and an unknown
  // secret may complete the pair.
  if (!token.unknown && !id.unknown && !secret.unknown) {
    if (token.given && (id.given || secret.given)) {
      std::string message =
          "must not use the client_id or client_secret option with the access_token option";
      // The error is shown on access_token, so a client ID that appears nowhere in the
      // configuration would be hard to trace. With VASTREL_CLIENT_ID set, the message gains ";
      // client_id is set by the environment variable VASTREL_CLIENT_ID".
      for (const auto& [name, s] :
           {std::pair{"client_id", &id}, std::pair{"client_secret", &secret}}) {
        if (s->given && s->variable != nullptr) {
          message += util::Format("; %s is set by the environment variable %s", name, s->variable);
        }
      }
      Report(diags, kError, message, "access_token", token);
    } else if (!token.given && id.given != secret.given) {
      // Exactly one of the two is given here, and the error goes to that one, or to its variable.
      const char* name = id.given ? "client_id" : "client_secret";
      Report(diags, kError, "must provide both a client_id and client_secret to authenticate", name,
             id.given ? id : secret);
    }
  }
  const Setting base_url = Resolve(config, "base_url", kDefaultBaseURL);
  if (!base_url.unknown) {
    util::Result<util::Url> url = checkBaseURL(base_url.value);
    if (!url.ok()) {
      Report(diags, kError, url.error().message(), "base_url", base_url);
    } else {
      // Warnings need the parsed URL, so they are gathered only once checkBaseURL has accepted the
      // text.
      for (std::string& warning : baseURLWarnings(base_url.value, *url)) {
        Report(diags, kWarning, std::move(warning), "base_url", base_url);
      }
    }
  }
  // Whole-number settings: the configuration's number, else its variable's text.
  auto number = [&](const char* name, const char* variable) -> std::optional<int64_t> {
    const tfsdk::Value& v = config.At(name);
    if (v.is_unknown()) return std::nullopt;
    if (v.kind() == tfsdk::Value::Kind::kNumber) {
      if (!v.is_integer()) return std::nullopt;  // the schema's own check reports it
      return v.AsInt();
    }
    const char* env = std::getenv(variable);
    if (env == nullptr || *env == '\0') return std::nullopt;
    int64_t n = 0;
    std::string_view text(env);
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    // The whole text must be a number that fits 64 bits: "5s" stops at the "s" and gives no value,
    // and so does a number too large for int64_t. The checks below then have nothing to compare.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return n;
  };
  auto report_number = [&](const char* name, const char* variable, const char* message) {
    Setting s;
    // number() has returned a value by now, so if the configuration holds no number it was read
    // from the variable, and the error names that.
    if (config.At(name).kind() != tfsdk::Value::Kind::kNumber) s.variable = variable;
    Report(diags, kError, message, name, s);
  };
  if (auto n = number("max_retries", "VASTREL_MAX_RETRIES"); n && *n < 0) {
    report_number("max_retries", "VASTREL_MAX_RETRIES", "max_retries must be 0 or more");
  }
  if (auto n = number("request_timeout", "VASTREL_REQUEST_TIMEOUT"); n && *n < 0) {
    report_number("request_timeout", "VASTREL_REQUEST_TIMEOUT",
                  "request_timeout must be at least 1 second");
  }
  // Read directly rather than through Resolve, which gives the same empty value for a stack_id
  // left out and, with no variable set, for one written as "". Only the written one is an error
  // here; the empty Setting places it on the attribute.
  const tfsdk::Value& stack = config.At("stack_id");
  if (stack.kind() == tfsdk::Value::Kind::kString && stack.AsString().empty()) {
    Report(diags, kError, "must provide a stack to create resources in", "stack_id", Setting{});
  }
}

tfsdk::Provider Provider() {
  std::map<std::string, tfsdk::Resource> resources = {
      {"vastrel_compute_network_policy", resourceComputeNetworkPolicy()},
      {"vastrel_compute_workload", resourceComputeWorkload()},
  };

  tfsdk::Provider p;
  // The second part of each EnvDefault is the fallback when the variable gives nothing. It is text
  // for the integer settings too, hence std::to_string. Resolve repeats these lookups for
  // validation, so a changed variable or base URL default must be changed there as well.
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
  // The defaults 4, 60 and the base URL are written out in these texts, so a change to the
  // constants behind them has to be repeated here.
  describe(p.schema,
           {{"client_id",
             "OAuth2 client ID for the client-credentials grant, or the path of a file that holds "
             "it. Defaults to the environment variable `VASTREL_CLIENT_ID`."},
            {"client_secret",
             "OAuth2 client secret for the client-credentials grant, or the path of a file that "
             "holds it. Defaults to the environment variable `VASTREL_CLIENT_SECRET`."},
            {"access_token",
             "A ready-made bearer access token, or the path of a file that holds it; never "
             "renewed. Excludes `client_id` and `client_secret`, those from their environment "
             "variables included. It has no environment variable."},
            {"stack_id",
             "The stack in which every resource is created, read and deleted. Defaults to the "
             "environment variable `VASTREL_STACK_ID`; required in the end."},
            {"base_url",
             "Where the API lives. Defaults to the environment variable `VASTREL_BASE_URL`, else "
             "`https://api.vastrel.cloud`. Only its host (and port, if given) is used; it must "
             "begin with `http://` or `https://` and must not end in a slash. Requests always go "
             "out over HTTPS."},
            {"max_retries",
             "How many times a failed request is sent again (see [Retries, rate limits and time "
             "limits](#retries-rate-limits-and-time-limits)). Defaults to the environment "
             "variable `VASTREL_MAX_RETRIES`, else 4; `0` sends every request once. Must not be "
             "negative."},
            {"request_timeout",
             "The limit, in whole seconds, on one exchange with the API or the token endpoint "
             "(each attempt has its own). Defaults to the environment variable "
             "`VASTREL_REQUEST_TIMEOUT`, else 60; `0` counts as unset. Must not be negative."}});
  p.description =
      "The Vastrel provider manages compute workloads and network policies of the Vastrel "
      "edge-compute platform through its REST API.";
  p.resources = std::move(resources);
  p.data_sources = {
      {"vastrel_compute_network_policy", dataSourceComputeNetworkPolicy()},
      {"vastrel_compute_workload", dataSourceComputeWorkload()},
      {"vastrel_locations", dataSourceLocations()},
  };
  p.configure = configureProvider;
  p.validate = validateProviderSettings;
  // The cast is unchecked: it relies on configureProvider having put a Config in the Meta, as the
  // stop hook does too.
  p.held_secrets = [](const tfsdk::Meta& meta) {
    return std::static_pointer_cast<const Config>(meta)->heldSecrets();
  };
  // Cancelling reaches the resend loops as well: waitBeforeResend consults the Config's canceller
  // before and during its wait.
  p.stop = [](const tfsdk::Meta& meta) {
    auto config = std::static_pointer_cast<const Config>(meta);
    if (config->canceller) config->canceller->Cancel();
  };
  return p;
}

util::Result<tfsdk::Meta> configureProvider(tfsdk::ResourceData& d, const tfsdk::HostInfo& host) {
  // Ignores GetOk's flag, so a setting that is not set comes back as whatever text its value
  // holds, and LoadAndValidate judges it.
  auto text = [&](const char* key) { return d.GetOk(key).first.AsString(); };
  auto config = std::make_shared<Config>();
  config->TerraformVersion = host.terraform_version;
  config->StackID = text("stack_id");
  config->BaseURL = text("base_url");
  // The credentials are assigned only when set; otherwise the fields keep what Config starts them
  // with.
  if (auto [v, set] = d.GetOk("access_token"); set) config->AccessToken = v.AsString();
  if (auto [v, set] = d.GetOk("client_id"); set) config->ClientID = v.AsString();
  if (auto [v, set] = d.GetOk("client_secret"); set) config->ClientSecret = v.AsString();
  // A value equal to its variable's came from it (or the configuration repeats it).
  for (const auto& [setting, variable] : kSettingVariables) {
    const char* env = std::getenv(variable);
    // Without the test for an empty variable, a setting that is empty would count as coming from a
    // variable that gives nothing.
    if (env != nullptr && *env != '\0' && text(setting) == env) {
      config->fromEnvironment[setting] = variable;
    }
  }
  // Left out, max_retries holds its default (the schema's), so a 0 read here was given.
  config->MaxRetries =
      static_cast<int>(std::clamp<int64_t>(d.Get("max_retries").AsInt(), INT32_MIN, INT32_MAX));
  // Here a 0 counts as unset and leaves Config's own limit in place, unlike max_retries, where 0
  // has a meaning. The clamp keeps a huge number at the 32-bit limit: 3000000000 becomes
  // 2147483647.
  if (auto [v, set] = d.GetOk("request_timeout"); set) {
    config->RequestTimeout =
        std::chrono::seconds(std::clamp<int64_t>(v.AsInt(), INT32_MIN, INT32_MAX));
  }

  util::LogInfo("configuring vastrel provider");
  // Runs last because it judges the settings together, so the fields above must be filled first.
  util::Status st = config->LoadAndValidate();
  if (!st.ok()) return util::Wrap("unable to validate configuration: %v", st.error());
  return tfsdk::Meta(std::move(config));
}

}  // namespace vastrel
