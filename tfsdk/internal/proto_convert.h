// Conversions between the generated protocol messages and the plain structs of the engine. This
// is the only place, besides the gRPC handlers, that knows the generated types.
#ifndef TFSDK_INTERNAL_PROTO_CONVERT_H_
#define TFSDK_INTERNAL_PROTO_CONVERT_H_

#include <string>
#include <string_view>

#include "tfsdk/diagnostics.h"
#include "tfsdk/internal/host_type.h"
#include "tfsdk/proto/tfplugin5.pb.h"
#include "tfsdk/schema.h"
#include "tfsdk/value.h"
#include "util/error.h"

namespace tfsdk {

// The protocol schema of a provider or resource. `with_id` adds the implicit optional+computed
// string "id" (resources). Lists of nested blocks become LIST nested blocks with their min/max
// items (a required list needs at least one); a computed list of blocks (IsHostBlock) becomes an
// attribute of list(object) type instead. In a resource's schema, an attribute with a default is
// declared computed as well: its plan holds the default where the configuration leaves it out.
// A block is always present.
tfplugin5::Schema ToProtoSchema(const SchemaMap& schema, int64_t version, bool with_id);

// A path step for step, each kind to its own selector. The inverse drops steps with no selector
// set. Neither can fail.
tfplugin5::AttributePath ToProtoPath(const AttributePath& path);
AttributePath FromProtoPath(const tfplugin5::AttributePath& path);

// Summaries and details go out as valid UTF-8 (stray bytes become U+FFFD): they may quote what a
// server sent, and the host refuses a whole answer with a string that is not UTF-8.
void AppendDiagnostics(const Diagnostics& diags,
                       google::protobuf::RepeatedPtrField<tfplugin5::Diagnostic>* out);

// Decodes a DynamicValue of the given object type: msgpack when present, else JSON; both empty is
// null. A malformed value is an error.
util::Result<Value> DecodeDynamicValue(const tfplugin5::DynamicValue& dv, const HostType& type);
// Encodes `value` as msgpack. An error when the value does not fit the type.
util::Status EncodeDynamicValue(const Value& value, const HostType& type,
                                tfplugin5::DynamicValue* out);

// Decodes the stored JSON of a resource instance (RawState.json) into an object of the given type:
// keys it has but the JSON lacks are null, and keys it no longer has are dropped.
util::Result<Value> DecodeRawState(const tfplugin5::RawState& raw, const HostType& type);

}  // namespace tfsdk

#endif  // TFSDK_INTERNAL_PROTO_CONVERT_H_
