// Conversions shared by both resource types: match expressions, string maps and lists of text
// between resource data values (what ResourceData::Get returns and Set accepts) and API records.
// `convert*` goes from resource data to records, `flatten*` back. Every function builds new
// containers and copies values as they stand: no trimming, no change of case, no validation. The
// schemas guarantee the shapes read here, so none of them reports an error.
#ifndef VASTREL_STRUCTURE_SHARED_H_
#define VASTREL_STRUCTURE_SHARED_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tfsdk/resource_data.h"
#include "tfsdk/value.h"
#include "vastrel/internal/models/common.h"

namespace vastrel {

// A selector as the records hold it.
using MatchExpressionList = std::vector<std::optional<models::V1MatchExpression>>;

// One V1MatchExpression per block of `blocks` (a list of objects with `key`, `operator` and
// `values`), in order. `Values` is always a present list, empty when the block's list is empty.
MatchExpressionList convertComputeMatchExpression(const tfsdk::Value& blocks);

// Every entry of a map of texts; an empty or null input gives an empty map.
models::V1StringMapEntry convertToStringMap(const tfsdk::Value& map);

// Every element of a list as text, in order; an empty input gives an empty list.
std::vector<std::string> convertToStringArray(const tfsdk::Value& list);

// One object (`key`, `operator`, `values`) per present expression, in API order.
tfsdk::Value flattenComputeMatchExpressions(const std::optional<MatchExpressionList>& expressions);

// The expressions in the order that `d` already holds at `prefix` (an attribute path such as
// "instance_selector" or "target.0.selector"), matched by key: with n entries held, the result
// has n positions, each filled by the API expression whose `Key` the held entry at that position
// has. A key held more than once (`In` and `NotIn` on the same key) is matched in order: the
// first API expression with that key takes its first position, the next one the next. API
// expressions left without a position are appended in API order. A position that receives no
// expression is a null element.
tfsdk::Value flattenComputeMatchExpressionsOrdered(
    std::string_view prefix, const tfsdk::ResourceData& d,
    const std::optional<MatchExpressionList>& expressions);

// A map value of texts; absent or empty gives an empty map.
tfsdk::Value flattenStringMap(const std::optional<models::V1StringMapEntry>& map);

// A list value of texts, in order; absent gives an empty list.
tfsdk::Value flattenStringArray(const std::optional<std::vector<std::string>>& list);

}  // namespace vastrel

#endif  // VASTREL_STRUCTURE_SHARED_H_
