// What an RPC reports besides its result: diagnostics (errors and warnings for the host to show),
// each optionally tied to the attribute path it is about.
//
//   diags->push_back(tfsdk::ErrorDiagnostic("Invalid stored state", "cannot decode ..."));
//   if (tfsdk::HasError(*diags)) return;
#ifndef TFSDK_DIAGNOSTICS_H_
#define TFSDK_DIAGNOSTICS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tfsdk {

// One step of an attribute path: an attribute name, a map key or a list index.
struct PathStep {
  enum class Kind { kAttribute, kMapKey, kIndex };
  Kind kind = Kind::kAttribute;
  std::string name{};  // attribute name or map key
  int64_t index = 0;
};
using AttributePath = std::vector<PathStep>;

struct Diagnostic {
  enum class Severity { kError, kWarning };
  Severity severity = Severity::kError;
  std::string summary{};
  std::string detail{};
  std::optional<AttributePath> attribute{};
};
using Diagnostics = std::vector<Diagnostic>;

// What an error shows in place of its bare text, for a provider that words its errors for people:
// set as the error's attachment (util::Error::set_detail). The error of a resource or data source
// callback then becomes a diagnostic of this summary and detail, on `attribute` when it names one
// (a path from the top of the object). The error of a validation hook is shown the same way, on
// its attribute's path followed by `attribute` (a path within the value it checked).
struct ErrorReport {
  std::string summary{};
  std::string detail{};
  std::optional<AttributePath> attribute{};
};

// "ingress[0].action", "labels[\"team\"]": a path as terraform writes it in a configuration.
std::string FormatPath(const AttributePath& path);

// Whether any diagnostic is an error.
bool HasError(const Diagnostics& diags);

// An error diagnostic without an attribute path.
Diagnostic ErrorDiagnostic(std::string summary, std::string detail);

}  // namespace tfsdk

#endif  // TFSDK_DIAGNOSTICS_H_
