// What the engine's jobs (tfsdk/internal/engine_*.cpp) share: diagnostics and attribute paths,
// the guard around provider callbacks, and the errors of those callbacks with secrets masked.
// Nothing outside the engine includes this.
#ifndef TFSDK_INTERNAL_ENGINE_SUPPORT_H_
#define TFSDK_INTERNAL_ENGINE_SUPPORT_H_

#include <exception>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tfsdk/diagnostics.h"
#include "tfsdk/internal/engine.h"
#include "tfsdk/schema.h"
#include "tfsdk/value.h"
#include "util/error.h"
#include "util/format.h"

namespace tfsdk::engine_internal {

Diagnostic Error(std::string summary, std::string detail = "",
                 std::optional<AttributePath> path = std::nullopt);
Diagnostic Warning(std::string summary, std::optional<AttributePath> path);

AttributePath Append(const AttributePath& p, std::string name);
AttributePath AppendIndex(const AttributePath& p, size_t i);
AttributePath AppendKey(const AttributePath& p, std::string key);
std::string Dotted(const std::string& prefix, const std::string& name);

bool ComputedOnly(const Schema& s);

// Runs a resource or provider callback; an escaping exception becomes an error.
template <class F>
util::Status Call(const char* what, F f) {
  try {
    return f();
  } catch (const std::exception& e) {
    return util::Error(util::Format("%s: unexpected failure: %s", what, e.what()),
                       util::ErrorKind::kInternal);
  } catch (...) {
    return util::Error(util::Format("%s: unexpected failure", what), util::ErrorKind::kInternal);
  }
}

// The default of an attribute that the config leaves null: from the environment, else the fixed
// default; null when it has neither. An empty text from the environment rule counts as no default.
util::Result<Value> DefaultOf(const Schema& s);  // engine_defaults.cpp

// The text a diff-suppression hook sees of a scalar; "" for anything else.
std::string HookText(const Value& v);  // engine_planning.cpp

// The state to store after a read: the read's values, agreeing with `reference` (the plan of an
// apply, the stored state of a refresh) where only null versus empty or a hidden difference
// separates them.
Value Agreed(const std::shared_ptr<const SchemaMap>& schema, const Value& reference,
             const Value& result);  // engine_keep_nulls.cpp

// The error of a callback, logged and added as a diagnostic with every text of `secrets` masked,
// in its JSON-quoted forms too (an API refusal may quote the very values it was sent), and cut at
// 16 KiB.
void AddCallbackError(const char* op, const util::Status& st,
                      const std::vector<std::string>& secrets, Diagnostics* diags);

// The warnings a callback left in `d`, logged and added as diagnostics with `secrets` masked.
void AddCallbackWarnings(const char* op, const ResourceData& d,
                         const std::vector<std::string>& secrets, Diagnostics* diags);

// The sensitive texts of the objects `values` of `block`, and those of `more`.
std::vector<std::string> SecretsOf(const SchemaMap& block,
                                   std::initializer_list<const Value*> values,
                                   const SecretTexts& more);

}  // namespace tfsdk::engine_internal

#endif  // TFSDK_INTERNAL_ENGINE_SUPPORT_H_
