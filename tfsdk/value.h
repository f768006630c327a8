// One dynamic value type for everything the host and the provider exchange: attribute values,
// whole resource objects, plans and states. A value is null, unknown (only in plans), or one of
// string, number, bool, list, map, object.
//
// Numbers keep an exact integer when they have one (int64), else a double; the wire codecs
// (msgpack.h, state_json.h) decide how to read and write them.
//
//   Value obj = Value::Object({{"name", Value::String("web")}, {"port", Value::Int(80)}});
//   obj.At("name").AsString();   // "web"
//   obj.At("missing").is_null(); // true
#ifndef TFSDK_VALUE_H_
#define TFSDK_VALUE_H_

#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tfsdk {

class Value;
using ValueList = std::vector<Value>;
using ValueMap = std::map<std::string, Value>;

class Value {
 public:
  enum class Kind { kNull, kUnknown, kString, kNumber, kBool, kList, kMap, kObject };

  Value() = default;  // null
  static Value Null() { return Value(); }
  static Value Unknown();
  static Value String(std::string s);
  static Value Int(int64_t n);
  static Value Float(double d);
  static Value Bool(bool b);
  static Value List(ValueList items);
  static Value Map(ValueMap entries);     // a map attribute: string keys to one element type
  static Value Object(ValueMap members);  // a resource object or a nested block element

  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::kNull; }
  bool is_unknown() const { return kind_ == Kind::kUnknown; }
  // True when neither this value nor anything inside it is unknown.
  bool IsWhollyKnown() const;

  // Accessors. Each returns the zero value of its kind ("", 0, false, empty) when the value is of
  // another kind, so callers that know the schema can read without checking first.
  const std::string& AsString() const;
  bool is_integer() const;  // a number with an exact int64 value
  int64_t AsInt() const;    // a double is truncated toward zero
  double AsFloat() const;
  bool AsBool() const;
  const ValueList& AsList() const;
  const ValueMap& AsMap() const;  // the entries of a map or the members of an object

  // A member of an object or an entry of a map; null when absent or when this is not one.
  const Value& At(std::string_view key) const;
  // An element of a list; null when out of range or when this is not a list.
  const Value& At(size_t index) const;

  bool operator==(const Value& other) const;
  bool operator!=(const Value& other) const { return !(*this == other); }

  // A short human-readable rendering for diagnostics and test failures (not a wire format).
  std::string DebugString() const;

 private:
  Kind kind_ = Kind::kNull;
  // string: std::string; number: int64_t or double; bool; list/map/object: shared immutable
  // containers, so copying a large state is cheap.
  std::variant<std::monostate, std::string, int64_t, double, bool, std::shared_ptr<const ValueList>,
               std::shared_ptr<const ValueMap>>
      data_;
};

// Lets test frameworks print values with DebugString.
void PrintTo(const Value& v, std::ostream* os);

}  // namespace tfsdk

#endif  // TFSDK_VALUE_H_
