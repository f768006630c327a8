// Input layout shared by the value decoder targets: an optional type in the host's JSON type
// notation, a NUL byte, then the encoded value. Without a NUL the whole input is the value and
// the type is a fixed object type that covers every kind.
#ifndef FUZZ_TYPED_INPUT_H_
#define FUZZ_TYPED_INPUT_H_

#include <cstdint>
#include <string_view>

#include "tfsdk/internal/host_type.h"

namespace fuzz {

inline constexpr std::string_view kDefaultType =
    R"(["object",{"id":"string","n":"number","b":"bool","tags":["list","string"],)"
    R"("m":["map","number"],"s":["set","string"],"d":"dynamic","t":["tuple",["string","bool"]],)"
    R"("blocks":["list",["object",{"k":"string","v":["list","number"],"o":["map","dynamic"]}]]}])";

struct TypedInput {
  tfsdk::HostTypePtr type;  // null when the type text does not parse
  std::string_view payload;
};

inline TypedInput SplitTypedInput(const uint8_t* data, size_t size) {
  std::string_view all(reinterpret_cast<const char*>(data), size);
  size_t nul = all.find('\0');
  std::string_view type_text = kDefaultType;
  std::string_view payload = all;
  if (nul != std::string_view::npos) {
    type_text = all.substr(0, nul);
    payload = all.substr(nul + 1);
  }
  auto type = tfsdk::HostTypeFromJSON(type_text);
  return {type.ok() ? *type : nullptr, payload};
}

}  // namespace fuzz

#endif  // FUZZ_TYPED_INPUT_H_
