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

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

namespace tfsdk {

class Value;
using ValueList = std::vector<Value>;
class ValueMap;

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
  template <class T>
  Value(Kind kind, T data) : kind_(kind), data_(std::in_place_type<T>, std::move(data)) {}

  Kind kind_ = Kind::kNull;
  // string: std::string; number: int64_t or double; bool; list/map/object: shared immutable
  // containers, so copying a large state is cheap.
  std::variant<std::monostate, std::string, int64_t, double, bool, std::shared_ptr<const ValueList>,
               std::shared_ptr<const ValueMap>>
      data_;
};

// String keys to values, in key order, like a std::map (the same operations and iteration order)
// but held in one sorted array: building, reading and freeing a large state allocates far less.
// Inserting or erasing moves later entries, so iterators and references into the map do not
// survive an insertion or an erasure.
class ValueMap {
 public:
  using key_type = std::string;
  using mapped_type = Value;
  using value_type = std::pair<std::string, Value>;
  using Storage = std::vector<value_type>;
  using iterator = Storage::iterator;
  using const_iterator = Storage::const_iterator;
  using size_type = size_t;

  ValueMap() = default;
  ValueMap(std::initializer_list<value_type> init);
  template <class It>
  ValueMap(It first, It last) {
    for (; first != last; ++first) emplace(first->first, first->second);
  }
  explicit ValueMap(const std::map<std::string, Value>& m);

  iterator begin() { return items_.begin(); }
  iterator end() { return items_.end(); }
  const_iterator begin() const { return items_.begin(); }
  const_iterator end() const { return items_.end(); }
  const_iterator cbegin() const { return items_.begin(); }
  const_iterator cend() const { return items_.end(); }
  size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  void clear() { items_.clear(); }
  void reserve(size_t n) { items_.reserve(n); }

  iterator lower_bound(std::string_view key);
  const_iterator lower_bound(std::string_view key) const;
  iterator find(std::string_view key);
  const_iterator find(std::string_view key) const;
  size_t count(std::string_view key) const { return find(key) != end() ? 1 : 0; }
  bool contains(std::string_view key) const { return find(key) != end(); }
  Value& at(std::string_view key);
  const Value& at(std::string_view key) const;
  Value& operator[](std::string_view key) { return try_emplace(key).first->second; }

  template <class... Args>
  std::pair<iterator, bool> try_emplace(std::string_view key, Args&&... args) {
    auto it = lower_bound(key);
    if (it != items_.end() && it->first == key) return {it, false};
    it = items_.emplace(it, std::piecewise_construct, std::forward_as_tuple(key),
                        std::forward_as_tuple(std::forward<Args>(args)...));
    return {it, true};
  }
  template <class K, class... Args>
  std::pair<iterator, bool> emplace(K&& key, Args&&... args) {
    return try_emplace(std::string_view(key), std::forward<Args>(args)...);
  }
  std::pair<iterator, bool> insert(value_type v) {
    return try_emplace(v.first, std::move(v.second));
  }
  template <class V>
  std::pair<iterator, bool> insert_or_assign(std::string_view key, V&& v) {
    auto [it, inserted] = try_emplace(key, std::forward<V>(v));
    if (!inserted) it->second = std::forward<V>(v);
    return {it, inserted};
  }
  // Fast when entries arrive in key order; correct in any order.
  template <class K, class... Args>
  iterator emplace_hint(const_iterator, K&& key, Args&&... args) {
    std::string_view k(key);
    if (items_.empty() || items_.back().first < k) {
      items_.emplace_back(std::piecewise_construct, std::forward_as_tuple(std::forward<K>(key)),
                          std::forward_as_tuple(std::forward<Args>(args)...));
      return items_.end() - 1;
    }
    return try_emplace(k, std::forward<Args>(args)...).first;
  }
  size_t erase(std::string_view key);
  iterator erase(const_iterator it) { return items_.erase(it); }

  bool operator==(const ValueMap& other) const;
  bool operator!=(const ValueMap& other) const { return !(*this == other); }

 private:
  Storage items_;
};

// Lets test frameworks print values with DebugString.
void PrintTo(const Value& v, std::ostream* os);

}  // namespace tfsdk

#endif  // TFSDK_VALUE_H_
