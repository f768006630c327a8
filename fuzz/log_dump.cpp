// The request dump's masking and re-indenting never crash, stay within a constant times the input,
// and keep a JSON line JSON: when the input is one JSON text on one line, the dump is one JSON
// text too, and every member named by a masked key holds the mask.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "rest/logging_transport.h"

namespace {

const rest::MaskedKeys kKeys = {"secretValue", "email", "password"};

bool IsMasked(const std::string& key) {
  for (const std::string& k : kKeys) {
    if (k == key) return true;
  }
  return false;
}

// Every masked member of `root` holds the mask; walked without recursion.
bool AllMasked(const nlohmann::json& root) {
  std::vector<const nlohmann::json*> todo{&root};
  while (!todo.empty()) {
    const nlohmann::json* j = todo.back();
    todo.pop_back();
    if (j->is_object()) {
      for (auto it = j->begin(); it != j->end(); ++it) {
        if (IsMasked(it.key()) && *it != rest::kMaskedValue) return false;
        todo.push_back(&*it);
      }
    } else if (j->is_array()) {
      for (const auto& e : *j) todo.push_back(&e);
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::string out = rest::PrettyPrintAndMask(in, kKeys);
  if (out.size() > 4 * size + 8192 + 64 * (size / 16 + 1)) {
    fprintf(stderr, "dump of %zu bytes grew to %zu\n", size, out.size());
    abort();
  }
  // (The JSON reader used as the reference takes a NUL byte for the end of its input.)
  if (in.find_first_of(std::string_view("\n\0", 2)) == std::string_view::npos &&
      nlohmann::json::accept(in)) {
    nlohmann::json parsed = nlohmann::json::parse(out, nullptr, false);
    if (parsed.is_discarded()) {
      fprintf(stderr, "a JSON line became something else:\n%s\n", out.c_str());
      abort();
    }
    if (!AllMasked(parsed)) {
      fprintf(stderr, "a masked member kept its value:\n%s\n", out.c_str());
      abort();
    }
  }
  return 0;
}
