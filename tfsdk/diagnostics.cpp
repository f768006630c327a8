/*
 * Builds error diagnostics and tests a list for them; an empty list, or one holding just warnings,
 * counts as having no error.
 */
#include "tfsdk/diagnostics.h"

#include <utility>

namespace tfsdk {

bool HasError(const Diagnostics& diags) {
  for (const Diagnostic& d : diags) {
    if (d.severity == Diagnostic::Severity::kError) return true;
  }
  return false;
}

Diagnostic ErrorDiagnostic(std::string summary, std::string detail) {
  Diagnostic d;
  d.severity = Diagnostic::Severity::kError;
  d.summary = std::move(summary);
  d.detail = std::move(detail);
  return d;
}

}  // namespace tfsdk
