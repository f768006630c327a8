#include "tfsdk/internal/engine.h"
#include "tfsdk/internal/engine_support.h"
#include "tfsdk/internal/write_only.h"

namespace tfsdk {

using engine_internal::AddCallbackError;
using engine_internal::AddCallbackWarnings;
using engine_internal::Agreed;
using engine_internal::Call;
using engine_internal::Error;
using engine_internal::SecretsOf;

namespace {

Value Apply(const Resource& r, const std::shared_ptr<const SchemaMap>& schema, const Meta& meta,
            const Value& prior, const Value& planned, const SecretTexts& provider_secrets,
            Diagnostics* diags) {
  // Gathered only for an error: `planned` holds the write-only values the callbacks were given.
  auto secrets = [&] { return SecretsOf(*schema, {&prior, &planned}, provider_secrets); };
  if (planned.is_null()) {
    if (prior.is_null()) return Value();
    ResourceData d(schema, prior, Value());
    if (!r.delete_) return Value();
    util::Status st = Call("delete", [&] { return r.delete_(d, meta); });
    if (!st.ok()) {
      AddCallbackError("delete", st, secrets(), diags);
      return prior;
    }
    return Value();
  }
  if (prior.is_null()) {
    ResourceData d(schema, Value(), planned);
    if (!r.create) {
      diags->push_back(Error("the resource type cannot be created"));
      return Value();
    }
    util::Status st = Call("create", [&] { return r.create(d, meta); });
    if (!st.ok()) AddCallbackError("create", st, secrets(), diags);
    if (!d.warnings().empty()) AddCallbackWarnings("create", d, secrets(), diags);
    // After an error, a set ID means the object exists: the host keeps it as tainted.
    return Agreed(schema, planned, d.State());
  }
  if (!r.update) {
    diags->push_back(Error("the resource type cannot be updated in place"));
    return prior;
  }
  ResourceData d(schema, prior, planned);
  util::Status st = Call("update", [&] { return r.update(d, meta); });
  if (!d.warnings().empty()) AddCallbackWarnings("update", d, secrets(), diags);
  if (!st.ok()) {
    AddCallbackError("update", st, secrets(), diags);
    return prior;
  }
  Value updated = Agreed(schema, planned, d.State());
  // An update that clears the ID found the object gone. The host refuses a null object from an
  // update as a fault of the provider unless an error comes with it; with the error, it keeps the
  // stored state until a refresh finds the object gone.
  if (updated.is_null()) {
    diags->push_back(Error("Object deleted outside Terraform",
                           "The object was not found when it was to be updated: it was deleted "
                           "after the plan was made. The next plan finds it gone and proposes to "
                           "create it again."));
  }
  return updated;
}

// `planned` with each attribute that it leaves unknown for being extended_on_create set to its
// value in `config`: what the remote API is asked to create.
Value WithExtendedFromConfig(const SchemaMap& schema, const Value& planned, const Value& config) {
  if (planned.kind() != Value::Kind::kObject) return planned;
  ValueMap out = planned.AsMap();
  for (const auto& [name, s] : schema) {
    auto it = out.find(name);
    if (s.extended_on_create && it != out.end() && it->second.is_unknown()) {
      it->second = config.At(name);
    }
  }
  return Value::Object(std::move(out));
}

}  // namespace

Value ApplyResourceChange(const ResourceType& rt, const Meta& meta, const Value& prior,
                          const Value& planned, const Value& config, Diagnostics* diags,
                          const SecretTexts& provider_secrets) {
  const Resource& r = *rt.resource;
  const auto& schema = rt.schema;
  if (!planned.is_null()) {
    // Nothing is sent that validation would have refused, had it known every value.
    Diagnostics checks;
    CheckValuesBeforeApply(rt, config, &checks);
    if (HasError(checks)) {
      diags->insert(diags->end(), checks.begin(), checks.end());
      return prior;
    }
  }
  Value applied = Apply(
      r, schema, meta, prior,
      WithExtendedFromConfig(*schema, WithWriteOnlyFromConfig(*schema, planned, config), config),
      provider_secrets, diags);
  return WithoutWriteOnly(*schema, applied);
}

}  // namespace tfsdk
