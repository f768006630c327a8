/*
 * Imports existing objects by ID. The importer callback starts from a ResourceData that holds
 * nothing but the ID and returns a list of them, whose states are stripped of write-only values
 * and returned under the requested type name. A missing importer, a failed one and one that finds
 * nothing each add an error and give an empty list.
 */
#include "tfsdk/internal/engine.h"
#include "tfsdk/internal/engine_support.h"
#include "tfsdk/internal/write_only.h"

namespace tfsdk {

using engine_internal::AddCallbackError;
using engine_internal::Call;
using engine_internal::Error;
using engine_internal::SecretsOf;

std::vector<ImportedResource> ImportResourceState(const ResourceType& rt,
                                                  const std::string& type_name, const Meta& meta,
                                                  const std::string& id, Diagnostics* diags,
                                                  const SecretTexts& provider_secrets) {
  const Resource& r = *rt.resource;
  std::vector<ImportedResource> out;
  if (!r.importer) {
    diags->push_back(Error(util::Format("resource %s doesn't support import", type_name)));
    return out;
  }
  const auto& schema = rt.schema;
  ResourceData d(schema, Value(), Value());
  d.SetId(id);
  // Filled from inside the lambda, because the callback wrapper hands back just a status.
  std::vector<ResourceData> results;
  util::Status st = Call("import", [&]() -> util::Status {
    auto res = r.importer(d, meta);
    if (!res.ok()) return res.error();
    results = std::move(*res);
    return util::Status::Ok();
  });
  if (!st.ok()) {
    AddCallbackError("import", st, SecretsOf(*schema, {}, provider_secrets), diags);
    return out;
  }
  for (const ResourceData& rd : results) {
    Value state = WithoutWriteOnly(*schema, rd.State());
    // A result without state is dropped; if that leaves none, the error below is reported.
    if (state.is_null()) continue;
    out.push_back(ImportedResource{type_name, std::move(state)});
  }
  if (out.empty()) {
    diags->push_back(Error(util::Format("import of %s %q found no object", type_name, id)));
  }
  return out;
}

}  // namespace tfsdk
