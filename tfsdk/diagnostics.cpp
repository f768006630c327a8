/*
 * Helpers that build, test and print diagnostics without keeping any state.
 */
#include "tfsdk/diagnostics.h"

#include <utility>

namespace tfsdk {

bool HasError(const Diagnostics& diags) {
  for (const Diagnostic& d : diags) {
    // Warnings do not count, and an empty list holds no error.
    if (d.severity == Diagnostic::Severity::kError) return true;
  }
  return false;
}

std::string FormatPath(const AttributePath& path) {
  std::string out;
  for (const PathStep& step : path) {
    switch (step.kind) {
      case PathStep::Kind::kAttribute:
        // The dot is written only between steps: `a`, index 0, `b` gives `a[0].b`, and an empty
        // path gives an empty string.
        if (!out.empty()) out += '.';
        out += step.name;
        break;
      case PathStep::Kind::kMapKey:
        out += "[\"" + step.name + "\"]";
        break;
      case PathStep::Kind::kIndex:
        out += "[" + std::to_string(step.index) + "]";
        break;
    }
  }
  return out;
}

Diagnostic ErrorDiagnostic(std::string summary, std::string detail) {
  Diagnostic d;
  d.severity = Diagnostic::Severity::kError;
  d.summary = std::move(summary);
  d.detail = std::move(detail);
  return d;
}

}  // namespace tfsdk
