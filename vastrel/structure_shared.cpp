/*
 * Translates selectors, text maps and text lists in both directions between configuration values
 * and API records. The selector functions build on the list ones, which handle each expression's
 * `values`. Both selector flatteners make their elements through one helper, so ordered and
 * unordered results have the same shape. Nothing is kept between calls, and resource data is read
 * only to learn the order it already holds.
 */
#include "vastrel/structure_shared.h"

#include <deque>
#include <map>
#include <utility>

namespace vastrel {
namespace {

tfsdk::Value FlattenMatchExpression(const models::V1MatchExpression& e) {
  return tfsdk::Value::Object({
      {"key", tfsdk::Value::String(e.Key)},
      {"operator", tfsdk::Value::String(e.Operator)},
      {"values", flattenStringArray(e.Values)},
  });
}

}  // namespace

MatchExpressionList convertComputeMatchExpression(const tfsdk::Value& blocks) {
  MatchExpressionList out;
  out.reserve(blocks.AsList().size());
  for (const tfsdk::Value& block : blocks.AsList()) {
    models::V1MatchExpression e;
    e.Key = block.At("key").AsString();
    e.Operator = block.At("operator").AsString();
    e.Values = convertToStringArray(block.At("values"));
    out.push_back(std::move(e));
  }
  return out;
}

models::V1StringMapEntry convertToStringMap(const tfsdk::Value& map) {
  models::V1StringMapEntry out;
  for (const auto& [key, value] : map.AsMap()) out.emplace(key, value.AsString());
  return out;
}

std::vector<std::string> convertToStringArray(const tfsdk::Value& list) {
  std::vector<std::string> out;
  out.reserve(list.AsList().size());
  for (const tfsdk::Value& v : list.AsList()) out.push_back(v.AsString());
  return out;
}

tfsdk::Value flattenComputeMatchExpressions(const std::optional<MatchExpressionList>& expressions) {
  tfsdk::ValueList out;
  if (expressions) {
    out.reserve(expressions->size());
    // An absent element is skipped rather than written as null, so the result can be shorter than
    // the input.
    for (const auto& e : *expressions) {
      if (e) out.push_back(FlattenMatchExpression(*e));
    }
  }
  return tfsdk::Value::List(std::move(out));
}

// Held keys zone, arch, zone and API keys arch, zone, disk give zone, arch, null, disk: the second
// zone position finds no expression, and disk has no position to take.
tfsdk::Value flattenComputeMatchExpressionsOrdered(
    std::string_view prefix, const tfsdk::ResourceData& d,
    const std::optional<MatchExpressionList>& expressions) {
  std::string path(prefix);
  int64_t held = d.Get(path + ".#").AsInt();
  tfsdk::ValueList out(held > 0 ? static_cast<size_t>(held) : 0);
  std::map<std::string, std::deque<size_t>> positions_of_key;
  tfsdk::Value held_entries = d.Get(path);
  const tfsdk::ValueList& entries = held_entries.AsList();
  // The count and the list are read separately, so the loop stops at the shorter one; every stored
  // position is then a valid index into `out`.
  for (size_t i = 0; i < entries.size() && i < out.size(); ++i) {
    positions_of_key[entries[i].At("key").AsString()].push_back(i);
  }

  if (expressions) {
    for (const auto& e : *expressions) {
      if (!e) continue;
      auto at = positions_of_key.find(e->Key);
      // A key stays in the map after its positions are used up, so the queue must be checked too;
      // a surplus expression with that key is appended.
      if (at != positions_of_key.end() && !at->second.empty()) {
        out[at->second.front()] = FlattenMatchExpression(*e);
        at->second.pop_front();
      } else {
        out.push_back(FlattenMatchExpression(*e));
      }
    }
  }
  return tfsdk::Value::List(std::move(out));
}

tfsdk::Value flattenStringMap(const std::optional<models::V1StringMapEntry>& map) {
  tfsdk::ValueMap out;
  if (map) {
    for (const auto& [key, value] : *map) out.emplace(key, tfsdk::Value::String(value));
  }
  return tfsdk::Value::Map(std::move(out));
}

tfsdk::Value flattenStringArray(const std::optional<std::vector<std::string>>& list) {
  tfsdk::ValueList out;
  if (list) {
    out.reserve(list->size());
    for (const std::string& s : *list) out.push_back(tfsdk::Value::String(s));
  }
  return tfsdk::Value::List(std::move(out));
}

}  // namespace vastrel
