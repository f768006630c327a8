// DecodeStateJSON never crashes, and what it decodes encodes and decodes back to the same value.
#include "tfsdk/internal/state_json.h"

#include <cstdio>
#include <cstdlib>

#include "fuzz/typed_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::TypedInput in = fuzz::SplitTypedInput(data, size);
  // A type text that does not parse gives nothing to decode against, so the input is skipped.
  if (!in.type) return 0;
  auto value = tfsdk::DecodeStateJSON(in.payload, *in.type);
  // Refusing malformed input is a valid outcome; only accepted values must survive the round trip.
  if (!value.ok()) return 0;
  auto encoded = tfsdk::EncodeStateJSON(*value, *in.type);
  if (!encoded.ok()) {
    fprintf(stderr, "decoded value does not encode: %s\n%s\n", encoded.error().message().c_str(),
            value->DebugString().c_str());
    abort();
  }
  auto again = tfsdk::DecodeStateJSON(*encoded, *in.type);
  // Compares values, not text, so the encoding may differ in form from the payload.
  if (!again.ok() || !(*again == *value)) {
    fprintf(stderr, "round trip changed the value:\n%s\n%s\n", value->DebugString().c_str(),
            again.ok() ? again->DebugString().c_str() : again.error().message().c_str());
    abort();
  }
  return 0;
}
