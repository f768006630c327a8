/*
 * Brings stored state into the schema's shape and refreshes it from the remote object.
 * ReadResource runs the read callback on the current state, then reconciles the result with that
 * state through Agreed, so that nulls and suppressed spellings do not show as drift. Write-only
 * values are stripped from the results.
 */
#include "tfsdk/internal/engine.h"
#include "tfsdk/internal/engine_support.h"
#include "tfsdk/internal/host_type.h"
#include "tfsdk/internal/write_only.h"

namespace tfsdk {

using engine_internal::AddCallbackError;
using engine_internal::Agreed;
using engine_internal::Call;
using engine_internal::SecretsOf;

Value UpgradeResourceState(const ResourceType& rt, const Value& stored, Diagnostics*) {
  if (stored.is_null()) return stored;
  const auto& schema = rt.schema;
  return WithoutWriteOnly(*schema, StateObject(*schema, stored));
}

Value ReadResource(const ResourceType& rt, const Meta& meta, const Value& current,
                   Diagnostics* diags, const SecretTexts& provider_secrets) {
  const Resource& r = *rt.resource;
  if (current.is_null()) return current;
  const auto& schema = rt.schema;
  ResourceData d(schema, current, Value());
  if (!r.read) return WithoutWriteOnly(*schema, d.State());
  util::Status st = Call("read", [&] { return r.read(d, meta); });
  if (!st.ok()) {
    AddCallbackError("read", st, SecretsOf(*schema, {&current}, provider_secrets), diags);
    // A failed read keeps the current state, since a null result would mean that the object is
    // gone.
    return WithoutWriteOnly(*schema, current);
  }
  // If the callback leaves a null state, Agreed passes the null on.
  return WithoutWriteOnly(*schema, Agreed(schema, current, d.State()));
}

}  // namespace tfsdk
