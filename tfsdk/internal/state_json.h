// The JSON form of stored resource objects (the host's state file and RawState.json), against a
// HostType.
//
// Decoding keeps numbers exact where the value model can (whole numbers in int64 range stay ints,
// whatever their JSON form: 3, 3.0, 3e0), fills attributes missing from an object with null, and
// drops members the type no longer has (stored by an older schema). Dynamic values are stored as
// {"value": ..., "type": ...}. Malformed JSON, a value of the wrong kind or nesting deeper than
// kMaxStateJSONDepth gives an error.
//
//   auto v = tfsdk::DecodeStateJSON(raw_state_json, *tfsdk::ObjectTypeOf(schema, true));
#ifndef TFSDK_INTERNAL_STATE_JSON_H_
#define TFSDK_INTERNAL_STATE_JSON_H_

#include <string>
#include <string_view>

#include "tfsdk/internal/host_type.h"
#include "tfsdk/value.h"
#include "util/error.h"

namespace tfsdk {

inline constexpr int kMaxStateJSONDepth = 256;

util::Result<Value> DecodeStateJSON(std::string_view json, const HostType& type);
// Compact JSON of a wholly known value; unknowns and non-finite numbers give an error.
util::Result<std::string> EncodeStateJSON(const Value& value, const HostType& type);

}  // namespace tfsdk

#endif  // TFSDK_INTERNAL_STATE_JSON_H_
