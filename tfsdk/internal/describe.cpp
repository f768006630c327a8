#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "tfsdk/internal/host_type.h"
#include "tfsdk/provider.h"

namespace tfsdk {
namespace {

using nlohmann::ordered_json;

const char* TypeName(ValueType t) {
  switch (t) {
    case ValueType::kString:
      return "string";
    case ValueType::kInt:
    case ValueType::kFloat:
      return "number";
    case ValueType::kBool:
      return "bool";
    case ValueType::kList:
      return "list";
    case ValueType::kMap:
      return "map";
  }
  return "string";
}

ordered_json ValueJSON(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kString:
      return v.AsString();
    case Value::Kind::kNumber:
      return v.AsFloat() == static_cast<double>(v.AsInt()) ? ordered_json(v.AsInt())
                                                           : ordered_json(v.AsFloat());
    case Value::Kind::kBool:
      return v.AsBool();
    default:
      return nullptr;
  }
}

ordered_json Attributes(const SchemaMap& block, bool resource);

ordered_json Attribute(const Schema& s, bool resource) {
  ordered_json a;
  a["description"] = s.description;
  a["type"] = TypeName(s.type);
  if (s.type == ValueType::kList || s.type == ValueType::kMap) {
    a["elem"] = s.elem.block ? "object" : TypeName(ScalarElemOf(s).type);
  }
  a["block"] = IsHostBlock(s);
  a["required"] = s.required;
  a["optional"] = s.optional;
  a["computed"] = s.computed || (resource && (s.default_value || s.default_from_env));
  a["sensitive"] = s.sensitive;
  a["write_only"] = s.write_only;
  a["force_new"] = s.force_new;
  if (s.default_value) a["default"] = ValueJSON(*s.default_value);
  if (s.default_from_env) {
    a["env"] = {{"variable", s.default_from_env->variable},
                {"fallback", s.default_from_env->fallback}};
  }
  int min_items = s.min_items;
  if (IsHostBlock(s) && s.required && min_items < 1) min_items = 1;
  a["min_items"] = min_items;
  a["max_items"] = s.max_items;
  ordered_json conflicts = ordered_json::array();
  for (const auto& c : s.conflicts_with) conflicts.push_back(c);
  for (const auto& c : s.conflicts_with_siblings) conflicts.push_back(c);
  a["conflicts_with"] = conflicts;
  if (s.elem.block) a["attributes"] = Attributes(*s.elem.block, resource);
  return a;
}

ordered_json Attributes(const SchemaMap& block, bool resource) {
  ordered_json out = ordered_json::object();
  for (const auto& [name, s] : block) out[name] = Attribute(s, resource);
  return out;
}

ordered_json SchemaJSON(const SchemaMap& block, const std::string& description, bool resource,
                        const std::optional<Schema>& id) {
  ordered_json out;
  out["description"] = description;
  ordered_json attrs = Attributes(block, resource);
  if (id && block.find("id") == block.end()) attrs["id"] = Attribute(*id, resource);
  out["attributes"] = attrs;
  return out;
}

}  // namespace

std::string DescribeProvider(const Provider& p) {
  ordered_json out;
  out["provider"] = SchemaJSON(p.schema, p.description, false, std::nullopt);
  ordered_json resources = ordered_json::object();
  for (const auto& [name, r] : p.resources) {
    Schema id = IdSchema();
    id.description = r.id_description;
    resources[name] = SchemaJSON(r.schema, r.description, true, id);
  }
  out["resources"] = resources;
  ordered_json data_sources = ordered_json::object();
  for (const auto& [name, ds] : p.data_sources) {
    Schema id{.type = ValueType::kString, .computed = true, .description = ds.id_description};
    data_sources[name] = SchemaJSON(ds.schema, ds.description, false, id);
  }
  out["data_sources"] = data_sources;
  return out.dump(2) + "\n";
}

}  // namespace tfsdk
