#include "vastrel/validation.h"

#include <cstdint>
#include <limits>
#include <map>
#include <utility>

#include "util/cidr.h"
#include "util/format.h"

namespace vastrel {

tfsdk::ValidateResult validateSubnet(const tfsdk::Value& value, const std::string& /*key*/) {
  tfsdk::ValidateResult result;
  if (value.is_null() || value.is_unknown()) return result;  // nothing to check until known
  const std::string& text = value.AsString();
  auto cidr = util::ParseCidr(text);
  if (!cidr.ok()) {
    util::Error err(util::Format("could not parse '%v' as a valid CIDR: %v", text, cidr.error()),
                    util::ErrorKind::kValidation);
    err.set_cause(cidr.error());
    result.errors.push_back(std::move(err));
  }
  return result;
}

tfsdk::ValidateResult validateInt32(const tfsdk::Value& value, const std::string& key) {
  tfsdk::ValidateResult result;
  if (value.is_null() || value.is_unknown()) return result;
  constexpr int64_t kMin = std::numeric_limits<int32_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
  const int64_t n = value.AsInt();
  if (!value.is_integer() || n < kMin || n > kMax) {
    result.errors.push_back(
        util::Error(util::Format("expected %v to be in the range (%v - %v), got %v", key, kMin,
                                 kMax, value.DebugString()),
                    util::ErrorKind::kValidation));
  }
  return result;
}

tfsdk::ValidateFunc validateUniqueKeys(std::string key_attr) {
  return [key_attr = std::move(key_attr)](const tfsdk::Value& value, const std::string& key) {
    tfsdk::ValidateResult result;
    if (value.kind() != tfsdk::Value::Kind::kList) return result;
    std::map<std::string, size_t> first;
    const tfsdk::ValueList& elements = value.AsList();
    for (size_t i = 0; i < elements.size(); ++i) {
      const tfsdk::Value::Kind kind = elements[i].kind();
      if (kind != tfsdk::Value::Kind::kObject && kind != tfsdk::Value::Kind::kMap) continue;
      const tfsdk::Value& name = elements[i].At(key_attr);
      if (name.kind() != tfsdk::Value::Kind::kString) continue;
      auto [it, added] = first.emplace(name.AsString(), i);
      if (added) continue;
      result.errors.push_back(util::Error(
          util::Format("%v: elements %d and %d both have %v %q; each %v must be unique within "
                       "the list",
                       key, it->second, i, key_attr, name.AsString(), key_attr),
          util::ErrorKind::kValidation));
    }
    return result;
  };
}

}  // namespace vastrel
