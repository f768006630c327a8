// ParseMediaType never crashes; a parsed type is lower-case "type/subtype" with lower-case
// parameter names.
#include "rest/media_type.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

// The cast is needed because isupper is undefined for negative values, which a plain char can hold
// for bytes above 127.
bool HasUpper(std::string_view s) {
  for (char c : s) {
    if (std::isupper(static_cast<unsigned char>(c))) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto mt = rest::ParseMediaType(text);
  // Rejecting the input is a valid outcome; only accepted types are checked.
  if (!mt.ok()) return 0;
  size_t slash = mt->type.find('/');
  // Both halves must be non-empty: "/html" fails with the slash at 0, "text/" because 4 + 1 equals
  // its size.
  bool bad = slash == std::string::npos || slash == 0 || slash + 1 == mt->type.size() ||
             HasUpper(mt->type);
  for (const auto& [name, value] : mt->params) bad = bad || name.empty() || HasUpper(name);
  if (bad) {
    fprintf(stderr, "malformed result for %.*s: %s\n", static_cast<int>(size), text.data(),
            mt->type.c_str());
    abort();
  }
  return 0;
}
