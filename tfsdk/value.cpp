/*
 * Implements a tagged value and the sorted array map it uses for members. Containers sit behind
 * shared pointers to const data, so copying a value shares them and equality can stop early when
 * both sides hold the same one. Reading with the wrong accessor or a missing key does not fail: it
 * yields a zero value or a reference to a shared empty object, so lookups can be chained without
 * checks. Map lookups and in-place inserts go through one binary search, which depends on the
 * entries staying sorted with unique keys.
 */
#include "tfsdk/value.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ostream>

#include "util/format.h"

namespace tfsdk {

namespace {

// This and the three functions below supply the references returned when there is nothing to refer
// to. The objects are deliberately not destroyed, so such references stay valid even during
// program shutdown.
const std::string& EmptyString() {
  static const std::string* s = new std::string();
  return *s;
}
const ValueList& EmptyList() {
  static const ValueList* l = new ValueList();
  return *l;
}
const ValueMap& EmptyMap() {
  static const ValueMap* m = new ValueMap();
  return *m;
}
const Value& NullValue() {
  static const Value* v = new Value();
  return *v;
}

// Compares by numeric value across both representations, so Int(3) equals Float(3.0). The mixed
// case compares as integers: turning 9007199254740993 into a double would make it equal to
// 9007199254740992.0. NaN equals nothing, itself included.
bool NumbersEqual(const Value& a, const Value& b) {
  if (a.is_integer() && b.is_integer()) return a.AsInt() == b.AsInt();
  if (a.is_integer() != b.is_integer()) {
    // An integer equals a double only when the double holds exactly that integer.
    const Value& i = a.is_integer() ? a : b;
    const Value& d = a.is_integer() ? b : a;
    double f = d.AsFloat();
    if (!std::isfinite(f) || std::trunc(f) != f) return false;
    // Must precede the cast, which is undefined for values outside int64. The lower bound -2^63 is
    // itself an int64, but 2^63 is one past INT64_MAX, hence < on one side and >= on the other.
    if (f < -9223372036854775808.0 || f >= 9223372036854775808.0) return false;
    return static_cast<int64_t>(f) == i.AsInt();
  }
  return a.AsFloat() == b.AsFloat();
}

std::string FormatDouble(double d) {
  // NaN must be handled before the loop, because it would not compare equal to any text read back.
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17g", d);
  // Prefer the shortest text that reads back to the same double.
  for (int precision = 1; precision <= 17; ++precision) {
    char shorter[64];
    std::snprintf(shorter, sizeof shorter, "%.*g", precision, d);
    if (std::strtod(shorter, nullptr) == d) return shorter;
  }
  return buf;
}

// Appends to one shared string throughout the recursion, so nested values need no string of their
// own for each level.
void AppendDebug(const Value& v, std::string* out) {
  switch (v.kind()) {
    case Value::Kind::kNull:
      *out += "null";
      return;
    case Value::Kind::kUnknown:
      *out += "<unknown>";
      return;
    case Value::Kind::kString:
      *out += util::Quote(v.AsString());
      return;
    case Value::Kind::kNumber:
      *out += v.is_integer() ? std::to_string(v.AsInt()) : FormatDouble(v.AsFloat());
      return;
    case Value::Kind::kBool:
      *out += v.AsBool() ? "true" : "false";
      return;
    case Value::Kind::kList: {
      *out += "[";
      bool first = true;
      for (const Value& e : v.AsList()) {
        if (!first) *out += ", ";
        first = false;
        AppendDebug(e, out);
      }
      *out += "]";
      return;
    }
    case Value::Kind::kMap:
    case Value::Kind::kObject: {
      // The two kinds print differently, {port = 80} against map{...} with quoted keys, so that a
      // failed comparison between a map and an object is visible in the output.
      bool object = v.kind() == Value::Kind::kObject;
      *out += object ? "{" : "map{";
      bool first = true;
      for (const auto& [k, e] : v.AsMap()) {
        if (!first) *out += ", ";
        first = false;
        *out += object ? k : util::Quote(k);
        *out += object ? " = " : ": ";
        AppendDebug(e, out);
      }
      *out += "}";
      return;
    }
  }
}

}  // namespace

// Null and unknown both hold monostate; kind_ alone tells them apart, so test the kind and not
// data_.
Value Value::Unknown() { return Value(Kind::kUnknown, std::monostate{}); }

Value Value::String(std::string s) { return Value(Kind::kString, std::move(s)); }

Value Value::Int(int64_t n) { return Value(Kind::kNumber, n); }

Value Value::Float(double d) { return Value(Kind::kNumber, d); }

// The private constructor selects the variant alternative by the exact argument type, so a bool is
// stored as bool and not converted to a number.
Value Value::Bool(bool b) { return Value(Kind::kBool, b); }

Value Value::List(ValueList items) {
  return Value(Kind::kList, std::make_shared<const ValueList>(std::move(items)));
}

Value Value::Map(ValueMap entries) {
  return Value(Kind::kMap, std::make_shared<const ValueMap>(std::move(entries)));
}

Value Value::Object(ValueMap members) {
  return Value(Kind::kObject, std::make_shared<const ValueMap>(std::move(members)));
}

// Stops at the first unknown found. Null counts as known, and so does an empty container.
bool Value::IsWhollyKnown() const {
  switch (kind_) {
    case Kind::kUnknown:
      return false;
    case Kind::kList:
      for (const Value& e : AsList()) {
        if (!e.IsWhollyKnown()) return false;
      }
      return true;
    case Kind::kMap:
    case Kind::kObject:
      for (const auto& [k, e] : AsMap()) {
        if (!e.IsWhollyKnown()) return false;
      }
      return true;
    default:
      return true;
  }
}

const std::string& Value::AsString() const {
  if (const auto* s = std::get_if<std::string>(&data_)) return *s;
  return EmptyString();
}

// Reports how the number is stored, not its value: false for Float(3.0), although that equals
// Int(3).
bool Value::is_integer() const { return std::holds_alternative<int64_t>(data_); }

int64_t Value::AsInt() const {
  if (const auto* n = std::get_if<int64_t>(&data_)) return *n;
  if (const auto* d = std::get_if<double>(&data_)) {
    // Truncation gives 2 for 2.9 and -2 for -2.9. NaN becomes 0, and values beyond int64 are
    // clamped before the cast, which would be undefined for them: 1e30 gives INT64_MAX.
    double t = std::trunc(*d);
    if (std::isnan(t)) return 0;
    // As a double this literal rounds up to 2^63, the first value too large. The next double below
    // it is 2^63 - 1024, which casts correctly.
    if (t >= 9223372036854775807.0) return INT64_MAX;
    if (t <= -9223372036854775808.0) return INT64_MIN;
    return static_cast<int64_t>(t);
  }
  return 0;
}

double Value::AsFloat() const {
  if (const auto* d = std::get_if<double>(&data_)) return *d;
  // Integers beyond 2^53 in magnitude may be rounded here; use AsInt where exactness matters.
  if (const auto* n = std::get_if<int64_t>(&data_)) return static_cast<double>(*n);
  return 0;
}

bool Value::AsBool() const {
  if (const auto* b = std::get_if<bool>(&data_)) return *b;
  return false;
}

const ValueList& Value::AsList() const {
  // The double dereference relies on the pointer being set, which List, Map and Object ensure by
  // allocating even for empty input.
  if (const auto* l = std::get_if<std::shared_ptr<const ValueList>>(&data_)) return **l;
  return EmptyList();
}

const ValueMap& Value::AsMap() const {
  if (const auto* m = std::get_if<std::shared_ptr<const ValueMap>>(&data_)) return **m;
  return EmptyMap();
}

// The reference points into the shared container, or to the lasting null, so it must not outlive
// the values holding that container. Since null has no members, At("a").At("b") is null when a is
// missing.
const Value& Value::At(std::string_view key) const {
  const ValueMap& m = AsMap();
  auto it = m.find(key);
  return it == m.end() ? NullValue() : it->second;
}

const Value& Value::At(size_t index) const {
  const ValueList& l = AsList();
  return index < l.size() ? l[index] : NullValue();
}

bool Value::operator==(const Value& other) const {
  // A map and an object with the same entries are therefore unequal, as are null and unknown.
  if (kind_ != other.kind_) return false;
  // Copies share their containers: the same container is equal without a walk.
  if (kind_ == Kind::kList || kind_ == Kind::kMap || kind_ == Kind::kObject) {
    // Compares pointers, not contents, so only a match settles the question; separately built
    // containers go on to the full comparison below.
    if (data_ == other.data_) return true;
  }
  switch (kind_) {
    case Kind::kNull:
    case Kind::kUnknown:
      return true;
    case Kind::kString:
      return AsString() == other.AsString();
    case Kind::kNumber:
      return NumbersEqual(*this, other);
    case Kind::kBool:
      return AsBool() == other.AsBool();
    case Kind::kList:
      return AsList() == other.AsList();
    case Kind::kMap:
    case Kind::kObject:
      // Entries must match one for one: an object with a null member differs from one without that
      // member, although At returns null for both.
      return AsMap() == other.AsMap();
  }
  return false;
}

std::string Value::DebugString() const {
  std::string out;
  AppendDebug(*this, &out);
  return out;
}

ValueMap::ValueMap(std::initializer_list<value_type> init) {
  items_.reserve(init.size());
  // The hint is ignored: ascending keys are appended, others go through a search. When a key
  // repeats, the first entry wins, unlike with insert_or_assign.
  for (const value_type& v : init) emplace_hint(end(), v.first, v.second);
}

ValueMap::ValueMap(const std::map<std::string, Value>& m) {
  items_.reserve(m.size());
  // A std::map is already sorted and free of duplicates, so plain appends keep the order that
  // lookups need.
  for (const auto& [k, v] : m) items_.emplace_back(k, v);
}

// Finds the first entry whose key is not less than key, which is also the insertion point: with
// keys a and c, looking up b gives c, so callers must still compare the key. Keys are mutable
// through this iterator, and changing one would break the sort order.
ValueMap::iterator ValueMap::lower_bound(std::string_view key) {
  return std::lower_bound(items_.begin(), items_.end(), key,
                          [](const value_type& e, std::string_view k) { return e.first < k; });
}

ValueMap::const_iterator ValueMap::lower_bound(std::string_view key) const {
  return std::lower_bound(items_.begin(), items_.end(), key,
                          [](const value_type& e, std::string_view k) { return e.first < k; });
}

ValueMap::iterator ValueMap::find(std::string_view key) {
  auto it = lower_bound(key);
  return it != items_.end() && it->first == key ? it : items_.end();
}

ValueMap::const_iterator ValueMap::find(std::string_view key) const {
  auto it = lower_bound(key);
  return it != items_.end() && it->first == key ? it : items_.end();
}

// Throws for a missing key, where operator[] would insert a null and Value::At would return one.
Value& ValueMap::at(std::string_view key) {
  auto it = find(key);
  if (it == items_.end()) throw std::out_of_range("ValueMap::at");
  return it->second;
}

const Value& ValueMap::at(std::string_view key) const {
  auto it = find(key);
  if (it == items_.end()) throw std::out_of_range("ValueMap::at");
  return it->second;
}

size_t ValueMap::erase(std::string_view key) {
  auto it = find(key);
  if (it == items_.end()) return 0;
  items_.erase(it);
  return 1;
}

// Comparing the arrays in step is enough, because both are sorted by key; the order of insertion
// plays no part.
bool ValueMap::operator==(const ValueMap& other) const { return items_ == other.items_; }

void PrintTo(const Value& v, std::ostream* os) { *os << v.DebugString(); }

}  // namespace tfsdk
