// MessagePack encoding of the host's DynamicValue, against a HostType.
//
// Decoding accepts every form the host may send: numbers as int, uint, float32, float64 or a
// decimal string; unknowns as any extension type (refinements are read past and dropped); null as
// nil. Objects decode with every attribute of their type present (missing ones null). Malformed
// or truncated input, a value of the wrong kind, an attribute the type does not have, or nesting
// deeper than kMaxMsgpackDepth gives an error.
//
// Encoding writes a finite number as its decimal text in fixed notation ("300", "-0.00000025"),
// which the host reads exactly as it reads stored state, and an infinity as float64; an unknown as
// extension type 0 with a one-byte zero payload, and objects with every attribute of their type
// (missing ones nil) in name order. A value of the wrong kind, a tuple of another length, a member
// the object type does not have, NaN or nesting deeper than kMaxMsgpackDepth gives an error.
//
//   auto v = tfsdk::DecodeMsgpack(request.config().msgpack(), *type);
//   if (!v.ok()) ... v.error().message() ...
#ifndef TFSDK_INTERNAL_MSGPACK_H_
#define TFSDK_INTERNAL_MSGPACK_H_

#include <string>
#include <string_view>

#include "tfsdk/internal/host_type.h"
#include "tfsdk/value.h"
#include "util/error.h"

namespace tfsdk {

inline constexpr int kMaxMsgpackDepth = 256;

util::Result<Value> DecodeMsgpack(std::string_view data, const HostType& type);
util::Result<std::string> EncodeMsgpack(const Value& value, const HostType& type);

// Parses a decimal number as the host writes it ("12", "-0.5", "1e20"): an int when the text is
// a whole number in int64 range, else a double. Anything else gives an error.
util::Result<Value> ParseNumber(std::string_view text);

}  // namespace tfsdk

#endif  // TFSDK_INTERNAL_MSGPACK_H_
