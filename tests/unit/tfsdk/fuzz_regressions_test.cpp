// Inputs found by the fuzz targets in fuzz/, kept as regression tests.

#include <gtest/gtest.h>

#include <string>

#include "tfsdk/internal/host_type.h"
#include "tfsdk/internal/msgpack.h"

namespace tfsdk {
namespace {

// A NaN read from the host's MessagePack was accepted, giving a value that could not be encoded
// back (the encoder refuses NaN), so a later response would fail far from the cause.
TEST(FuzzRegressionTest, MsgpackNaNIsRefusedOnDecode) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"float64 NaN in a list (found input)",
       std::string(
           "\x93\x01\xcb\xff\xff\x5f\x60\x00\x1f\x3a\x13\xcf\xb3\x2e\x7d\x00\x00\xff\xff\xfd", 20)},
      {"float32 NaN", std::string("\x91\xca\x7f\xc0\x00\x00", 6)},
  };
  auto type = HostType::List(HostType::Number());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto v = DecodeMsgpack(c.bytes, *type);
    ASSERT_FALSE(v.ok()) << v->DebugString();
    EXPECT_EQ(v.error().message(), "msgpack: NaN is not a number the host accepts");
  }
  // Infinities are numbers the host does accept, both ways.
  auto inf = DecodeMsgpack(std::string("\x91\xcb\x7f\xf0\x00\x00\x00\x00\x00\x00", 10), *type);
  ASSERT_TRUE(inf.ok()) << inf.error().message();
  EXPECT_TRUE(EncodeMsgpack(*inf, *type).ok());
}

}  // namespace
}  // namespace tfsdk
