/*
 * Checks the MessagePack codec that turns host bytes into a Value and back under the guidance of a
 * HostType. Fixed byte tables pin the wire forms in each direction, and round trips cover nested,
 * large and extreme values. The remaining tests feed in truncated, malformed, randomly altered and
 * too deeply nested bytes, where the decoder must return an error or a value that can be encoded
 * again. Hex and Bytes convert between raw bytes and the readable hex of the tables, and
 * ResourceType is the object type shared by the larger cases.
 */
#include "tfsdk/internal/msgpack.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tfsdk {
namespace {

std::string Hex(std::string_view s) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  // Unsigned, because a negative char would give a negative index for bytes from 0x80 up.
  for (unsigned char c : s) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

std::string Bytes(std::string_view hex) {
  std::string out;
  // Takes two digits at a time, so "a130" becomes the bytes 0xa1 and 0x30. An odd last digit would
  // be dropped silently, and stoi throws on a pair that does not start with a number.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// Combines scalars, a map and a list of objects, so one value of this type exercises the nested
// paths of the codec.
HostTypePtr ResourceType() {
  auto port = HostType::Object({{"number", HostType::Number()}, {"protocol", HostType::String()}});
  return HostType::Object({
      {"id", HostType::String()},
      {"name", HostType::String()},
      {"size", HostType::Number()},
      {"enabled", HostType::Bool()},
      {"tags", HostType::Map(HostType::String())},
      {"ports", HostType::List(port)},
  });
}

// Numbers may arrive as MessagePack integers, floats or decimal strings. Whole ones that fit int64
// become Int, as "-42" does, while the largest uint64 and "100000000000000000000" do not fit and
// become Float. Extension types 0 and 12 both decode to unknown, whatever refinement bytes type 12
// carries. A dynamic value is a pair of the type as JSON bytes and the value itself, and only the
// value is returned.
TEST(MsgpackTest, DecodesTheHostsForms) {
  struct Case {
    const char* name;
    HostTypePtr type;
    std::string hex;
    Value want;
  } cases[] = {
      {"string", HostType::String(), "a5616c706861", Value::String("alpha")},
      {"fixint", HostType::Number(), "03", Value::Int(3)},
      {"uint8", HostType::Number(), "ccc8", Value::Int(200)},
      {"uint16", HostType::Number(), "cd012c", Value::Int(300)},
      {"uint32", HostType::Number(), "ce00011170", Value::Int(70000)},
      {"uint64", HostType::Number(), "cf0000000100000000", Value::Int(int64_t{1} << 32)},
      {"uint64 above int64", HostType::Number(), "cfffffffffffffffff",
       Value::Float(18446744073709551615.0)},
      {"negative fixint", HostType::Number(), "fb", Value::Int(-5)},
      {"int8", HostType::Number(), "d0c8", Value::Int(-56)},
      {"int16", HostType::Number(), "d1ff38", Value::Int(-200)},
      {"int32", HostType::Number(), "d2fffe7960", Value::Int(-100000)},
      {"int64 min", HostType::Number(), "d38000000000000000",
       Value::Int(std::numeric_limits<int64_t>::min())},
      {"float32", HostType::Number(), "ca3fc00000", Value::Float(1.5)},
      {"float64", HostType::Number(), "cb3ff8000000000000", Value::Float(1.5)},
      {"decimal string", HostType::Number(), "a3302e31", Value::Float(0.1)},
      {"big decimal string", HostType::Number(), "b5" + Hex("100000000000000000000"),
       Value::Float(1e20)},
      {"whole decimal string", HostType::Number(), "a3" + Hex("-42"), Value::Int(-42)},
      {"null", HostType::String(), "c0", Value()},
      {"unknown", HostType::String(), "d40000", Value::Unknown()},
      {"refined unknown", HostType::String(), "c7070c8201c202a2622d", Value::Unknown()},
      {"unknown list", HostType::List(HostType::String()), "d60c01020304", Value::Unknown()},
      {"bools", HostType::List(HostType::Bool()), "92c2c3",
       Value::List({Value::Bool(false), Value::Bool(true)})},
      {"dynamic", HostType::Dynamic(), "92c408" + Hex("\"string\"") + "ad" + Hex("just a string"),
       Value::String("just a string")},
      {"object fills missing attributes",
       HostType::Object({{"a", HostType::String()}, {"b", HostType::Number()}}), "81a161a178",
       Value::Object({{"a", Value::String("x")}, {"b", Value()}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto v = DecodeMsgpack(Bytes(c.hex), *c.type);
    ASSERT_TRUE(v.ok()) << v.error().message();
    EXPECT_EQ(*v, c.want) << v->DebugString();
    // Checks the integer or float kind separately, so the test does not depend on Value equality
    // to tell them apart.
    EXPECT_EQ(v->is_integer(), c.want.is_integer());
  }
}

TEST(MsgpackTest, EncodesTheSmallestForms) {
  struct Case {
    Value v;
    HostTypePtr type;
    // Null means that the loop checks only the round trip; the bytes of those two cases are
    // checked after it. In the other number cases the first byte is 0xa0 plus the text length, so
    // "-0.00000025", with eleven characters, starts with ab. Infinity has no decimal text and
    // travels as a float64.
    const char* hex;
  } cases[] = {
      // Finite numbers as decimal text in fixed notation, which the host reads as it reads state.
      {Value::Int(0), HostType::Number(), "a130"},        // "0"
      {Value::Int(300), HostType::Number(), "a3333030"},  // "300"
      {Value::Int(-1), HostType::Number(), "a22d31"},     // "-1"
      {Value::Int(std::numeric_limits<int64_t>::min()), HostType::Number(),
       "b42d39323233333732303336383534373735383038"},       // "-9223372036854775808"
      {Value::Float(2.0), HostType::Number(), "a132"},      // "2"
      {Value::Float(1.5), HostType::Number(), "a3312e35"},  // "1.5"
      {Value::Float(0.1), HostType::Number(), "a3302e31"},  // "0.1"
      {Value::Float(-2.5e-7), HostType::Number(), "ab2d302e3030303030303235"},  // "-0.00000025"
      {Value::Float(INFINITY), HostType::Number(), "cb7ff0000000000000"},
      {Value::Unknown(), HostType::Number(), "d40000"},
      {Value(), HostType::List(HostType::String()), "c0"},
      {Value::String(std::string(32, 'x')), HostType::String(), nullptr},
      {Value::Object({{"a", Value()}, {"b", Value::Bool(true)}}),
       HostType::Object({{"a", HostType::String()}, {"b", HostType::Bool()}}), "82a161c0a162c3"},
      {Value::String("just a string"), HostType::Dynamic(), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.v.DebugString());
    auto bytes = EncodeMsgpack(c.v, *c.type);
    ASSERT_TRUE(bytes.ok()) << bytes.error().message();
    if (c.hex) {
      EXPECT_EQ(Hex(*bytes), c.hex);
    }
    auto back = DecodeMsgpack(*bytes, *c.type);
    ASSERT_TRUE(back.ok()) << back.error().message();
    EXPECT_EQ(*back, c.v);
  }
  // A fixstr holds at most 31 bytes, so 32 is the first length that needs the str8 header: d9,
  // then the length 20 in hex.
  EXPECT_EQ(
      Hex(*EncodeMsgpack(Value::String(std::string(32, 'x')), *HostType::String())).substr(0, 4),
      "d920");
  EXPECT_EQ(Hex(*EncodeMsgpack(Value::String("just a string"), *HostType::Dynamic())),
            "92c408" + Hex("\"string\"") + "ad" + Hex("just a string"));
}

// The three values cover an object of nulls with an empty list, a mix of null, unknown and
// non-ASCII text, and sizes beyond the short headers. Forty tags and twenty ports exceed the 15
// entries of a fixmap or fixarray, and a name of 70000 bytes exceeds the 65535 of str16.
TEST(MsgpackTest, RoundTripsNestedObjects) {
  Value port = Value::Object({{"number", Value::Int(443)}, {"protocol", Value::Unknown()}});
  Value many_tags;
  {
    ValueMap m;
    for (int i = 0; i < 40; ++i) m.emplace("k" + std::to_string(i), Value::String("v"));
    many_tags = Value::Map(std::move(m));
  }
  ValueList many_ports(20, port);
  Value cases[] = {
      Value::Object({{"id", Value()},
                     {"name", Value()},
                     {"size", Value()},
                     {"enabled", Value()},
                     {"tags", Value()},
                     {"ports", Value::List({})}}),
      Value::Object({{"id", Value::String("w-1")},
                     {"name", Value::String("h\xc3\xa9llo \"q\"")},
                     {"size", Value::Float(0.1)},
                     {"enabled", Value::Bool(true)},
                     {"tags", Value::Map({{"", Value::String("")}, {"b", Value()}})},
                     {"ports", Value::List({port, Value()})}}),
      Value::Object({{"id", Value::Unknown()},
                     {"name", Value::String(std::string(70000, 'n'))},
                     {"size", Value::Float(-1e300)},
                     {"enabled", Value::Bool(false)},
                     {"tags", many_tags},
                     {"ports", Value::List(many_ports)}}),
  };
  for (const Value& v : cases) {
    auto bytes = EncodeMsgpack(v, *ResourceType());
    ASSERT_TRUE(bytes.ok()) << bytes.error().message();
    auto back = DecodeMsgpack(*bytes, *ResourceType());
    ASSERT_TRUE(back.ok()) << back.error().message();
    // The message is cut short because one case holds a name of 70000 characters.
    EXPECT_EQ(*back, v) << back->DebugString().substr(0, 200);
  }
}

TEST(MsgpackTest, NumberEdgesRoundTrip) {
  // Steps just past the int32 limits are widened to int64 before the addition or subtraction,
  // which would otherwise overflow.
  Value numbers[] = {
      Value::Int(std::numeric_limits<int32_t>::max()),
      Value::Int(int64_t{std::numeric_limits<int32_t>::max()} + 1),
      Value::Int(std::numeric_limits<int32_t>::min()),
      Value::Int(int64_t{std::numeric_limits<int32_t>::min()} - 1),
      Value::Int(std::numeric_limits<uint32_t>::max()),
      Value::Int(std::numeric_limits<int64_t>::max()),
      Value::Int(std::numeric_limits<int64_t>::min()),
      Value::Float(0.1),
      Value::Float(-2.5),
      Value::Float(std::numeric_limits<double>::max()),
      Value::Float(std::numeric_limits<double>::denorm_min()),
      Value::Float(-INFINITY),
      Value::Float(9.3e18),  // whole but beyond int64
  };
  for (const Value& n : numbers) {
    auto bytes = EncodeMsgpack(n, *HostType::Number());
    ASSERT_TRUE(bytes.ok());
    auto back = DecodeMsgpack(*bytes, *HostType::Number());
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, n) << n.DebugString() << " came back as " << back->DebugString();
    // Compares through the accessor of the matching kind. The largest int64 has no exact double,
    // so a detour through floating point would turn 9223372036854775807 into 9223372036854775808
    // and show up here.
    if (n.is_integer()) {
      EXPECT_EQ(back->AsInt(), n.AsInt());
    } else {
      EXPECT_EQ(back->AsFloat(), n.AsFloat());
    }
  }
  // NaN is refused by the encoder, unlike infinity, which round-trips above.
  EXPECT_FALSE(EncodeMsgpack(Value::Float(NAN), *HostType::Number()).ok());
}

// Each input breaks one rule. The huge lengths claim 4294967295 entries with almost no data behind
// them, so a decoder that trusted the count could try to reserve enormous memory. "1." and "1x "
// are not complete decimals, a second value after the first counts as trailing bytes, and an
// attribute that the type lacks is an error even when its value is null.
TEST(MsgpackTest, MalformedInputIsAnError) {
  struct Case {
    const char* name;
    HostTypePtr type;
    std::string bytes;
  } cases[] = {
      {"empty", ResourceType(), ""},
      {"truncated string", HostType::String(), Bytes("a5616c")},
      {"truncated str32 length", HostType::String(), Bytes("db0000")},
      {"huge array length", HostType::List(HostType::String()), Bytes("ddffffffffc0")},
      {"huge map length", HostType::Map(HostType::String()), Bytes("dfffffffffa0c0")},
      {"truncated extension", HostType::String(), Bytes("c9ffffffff00")},
      {"non-string map key", HostType::Map(HostType::String()), Bytes("8101a0")},
      {"wrong kind", HostType::Number(), Bytes("c3")},
      {"bad decimal", HostType::Number(), Bytes("a3312e")},
      {"decimal with junk", HostType::Number(), Bytes("a3317820")},
      {"trailing bytes", HostType::Bool(), Bytes("c3c3")},
      {"unsupported attribute", ResourceType(), Bytes("81a178c0")},
      {"never-used form", HostType::String(), Bytes("c1")},
      {"dynamic with bad type", HostType::Dynamic(), Bytes("92c403") + "foo" + Bytes("c0")},
      {"dynamic not an array", HostType::Dynamic(), Bytes("a3666f6f")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto v = DecodeMsgpack(c.bytes, *c.type);
    // The message is evaluated only when the expectation fails, which is when v holds a value to
    // print.
    EXPECT_FALSE(v.ok()) << v->DebugString();
  }
}

TEST(MsgpackTest, EveryTruncationIsAnError) {
  Value v = Value::Object(
      {{"id", Value::String("w-1")},
       {"name", Value::String("n")},
       {"size", Value::Float(2.5)},
       {"enabled", Value::Bool(true)},
       {"tags", Value::Map({{"a", Value::String("b")}})},
       {"ports",
        Value::List({Value::Object({{"number", Value::Int(70000)}, {"protocol", Value()}})})}});
  std::string bytes = *EncodeMsgpack(v, *ResourceType());
  // Stops before the full length, since the complete encoding is valid. Lengths come before their
  // contents, so a shorter prefix always leaves some announced item unfinished; prefix 0 is the
  // empty input.
  for (size_t n = 0; n < bytes.size(); ++n) {
    EXPECT_FALSE(DecodeMsgpack(bytes.substr(0, n), *ResourceType()).ok()) << "prefix " << n;
  }
}

TEST(MsgpackTest, MutatedInputNeverBreaksTheDecoder) {
  Value v =
      Value::Object({{"id", Value::String("w-1")},
                     {"name", Value::String(std::string(40, 'n'))},
                     {"size", Value::Float(2.5)},
                     {"enabled", Value::Bool(true)},
                     {"tags", Value::Map({{"a", Value::String("b")}})},
                     {"ports", Value::List({Value::Object({{"number", Value::Int(70000)},
                                                           {"protocol", Value::Unknown()}})})}});
  const std::string bytes = *EncodeMsgpack(v, *ResourceType());
  // Each altered message is read under three types, because dynamic values make the decoder parse
  // a type out of the damaged bytes as well.
  const HostTypePtr types[] = {ResourceType(), HostType::Dynamic(),
                               HostType::List(HostType::Dynamic())};
  // The fixed seed makes every run produce the same mutations, so a failure can be repeated.
  // Unsigned arithmetic wraps by definition, and the shift drops the low bits, which repeat
  // quickly in this kind of generator.
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  int decoded = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string m = bytes;
    for (int flips = 1 + next() % 3; flips > 0; --flips) {
      // The right side of an assignment is evaluated first since C++17, so the new byte is drawn
      // before its position. Swapping the draws would change the whole sequence of test inputs.
      m[next() % m.size()] = static_cast<char>(next() & 0xff);
    }
    for (const HostTypePtr& t : types) {
      auto got = DecodeMsgpack(m, *t);
      // An error is an acceptable outcome for damaged input.
      if (!got.ok()) continue;
      ++decoded;
      // Whatever decodes is a value of the type, so it encodes again.
      EXPECT_TRUE(EncodeMsgpack(*got, *t).ok()) << Hex(m);
    }
  }
  // Guards against a loop in which nothing decoded and the encode check therefore never ran.
  EXPECT_GT(decoded, 0);
}

TEST(MsgpackTest, DeepNestingIsRefused) {
  HostTypePtr t = HostType::String();
  // The type is nested as deeply as the data, so the refusal cannot come from a type mismatch.
  for (int i = 0; i < kMaxMsgpackDepth + 10; ++i) t = HostType::List(t);
  // Byte 0x91 opens an array of one element, and the final a0 is an empty string. The message is
  // well formed and matches its type, which leaves depth as the reason to refuse it.
  std::string bytes(kMaxMsgpackDepth + 10, '\x91');
  bytes += Bytes("a0");
  EXPECT_FALSE(DecodeMsgpack(bytes, *t).ok());
}

// The encoder must reject a value of the wrong kind, and also an attribute the object type does
// not declare, even when that attribute is null.
TEST(MsgpackTest, EncodeChecksTheType) {
  EXPECT_FALSE(EncodeMsgpack(Value::Int(1), *HostType::String()).ok());
  EXPECT_FALSE(EncodeMsgpack(Value::Object({{"nope", Value()}}), *ResourceType()).ok());
  EXPECT_FALSE(EncodeMsgpack(Value::String("x"), *HostType::List(HostType::String())).ok());
}

}  // namespace
}  // namespace tfsdk
