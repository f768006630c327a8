// Template definitions behind record.h; include record.h, not this file. record.h includes it at
// its end, after the declarations these define, so it does not include record.h back.
#ifndef VASTREL_INTERNAL_MODELS_RECORD_IMPL_H_
#define VASTREL_INTERNAL_MODELS_RECORD_IMPL_H_

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "util/error.h"
#include "util/rfc3339.h"
#include "vastrel/internal/models/json.h"

namespace vastrel::models::internal {

// Where a value being read sits, for error texts.
struct ReadContext {
  // Views of the declared record name and field key; both are empty for the top-level value, which
  // sits in no field.
  std::string_view record;
  std::string_view key;
};

// The error for a value of the wrong JSON kind at the reader's position (or the syntax error,
// when the position holds no value at all).
util::Error Mismatch(json::Reader& r, const ReadContext& ctx, std::string_view type);
util::Error EndOfInputError();
util::Status ParseInt32(std::string_view number, const ReadContext& ctx, int32_t* out);
util::Status ParseDouble(std::string_view number, const ReadContext& ctx, double* out);
util::Status ParseDateTime(std::string_view text, util::Time* out);
void PrintDouble(std::string& out, double v);

// Validation failures and their naming.
util::Error MakeValidationError(int32_t code, std::string name, std::string in, std::string text);
util::Error CompositeFailure(std::vector<util::Error> failures);
util::Error RequiredFailure(std::string_view name);
util::Status CheckDateTime(std::string_view key, const util::Time& t, const Formats& formats);
// Names an unnamed single-field failure `name` (prefixing its text); others pass unchanged.
util::Error NameFailure(const util::Error& err, std::string_view name);

// One specialization per value kind, with Name, Empty, Write, Read and Print. The primary template
// is left undefined, so a record field of an unsupported type fails to compile.
template <class T>
struct Codec;

// Reads a number into `*v` with `parse`; null leaves `*v` as it is, any other kind is a mismatch.
template <class T>
util::Status ReadNumber(json::Reader& r, T* v, const ReadContext& ctx,
                        util::Status (*parse)(std::string_view, const ReadContext&, T*)) {
  switch (r.Peek()) {
    case json::Kind::kNull:
      return r.ReadNull();
    case json::Kind::kNumber: {
      std::string_view text;
      UTIL_RETURN_IF_ERROR(r.ReadNumber(&text));
      return parse(text, ctx, v);
    }
    default:
      return Mismatch(r, ctx, Codec<T>::Name());
  }
}

template <>
struct Codec<std::string> {
  static std::string Name() { return "string"; }
  static bool Empty(const std::string& v) { return v.empty(); }
  static void Write(json::Writer& w, const std::string& v) { w.String(v); }
  static util::Status Read(json::Reader& r, std::string* v, const ReadContext& ctx) {
    switch (r.Peek()) {
      case json::Kind::kNull:
        return r.ReadNull();
      case json::Kind::kString:
        return r.ReadString(v);
      default:
        return Mismatch(r, ctx, Name());
    }
  }
  static void Print(std::string& out, const std::string& v) { out += v; }
};

template <>
struct Codec<int32_t> {
  static std::string Name() { return "int32"; }
  static bool Empty(int32_t v) { return v == 0; }
  static void Write(json::Writer& w, int32_t v) { w.Int(v); }
  static util::Status Read(json::Reader& r, int32_t* v, const ReadContext& ctx) {
    return ReadNumber(r, v, ctx, ParseInt32);
  }
  static void Print(std::string& out, int32_t v) { out += std::to_string(v); }
};

template <>
struct Codec<double> {
  static std::string Name() { return "float64"; }
  // -0.0 compares equal to 0 and so counts as empty; NaN does not.
  static bool Empty(double v) { return v == 0; }
  static void Write(json::Writer& w, double v) { w.Double(v); }
  static util::Status Read(json::Reader& r, double* v, const ReadContext& ctx) {
    return ReadNumber(r, v, ctx, ParseDouble);
  }
  static void Print(std::string& out, double v) { PrintDouble(out, v); }
};

template <>
struct Codec<bool> {
  static std::string Name() { return "bool"; }
  static bool Empty(bool v) { return !v; }
  static void Write(json::Writer& w, bool v) { w.Bool(v); }
  static util::Status Read(json::Reader& r, bool* v, const ReadContext& ctx) {
    switch (r.Peek()) {
      case json::Kind::kNull:
        return r.ReadNull();
      case json::Kind::kBool:
        return r.ReadBool(v);
      default:
        return Mismatch(r, ctx, Name());
    }
  }
  static void Print(std::string& out, bool v) { out += v ? "true" : "false"; }
};

// A date-time held by value: always a string (null fails); "" is the Unix epoch.
template <>
struct Codec<util::Time> {
  static std::string Name() { return "date-time"; }
  static bool Empty(const util::Time&) { return false; }
  static void Write(json::Writer& w, const util::Time& v) { w.String(util::FormatMillis(v)); }
  static util::Status Read(json::Reader& r, util::Time* v, const ReadContext& ctx) {
    // There is no absent state to hold a null, so it is a mismatch here. An optional date-time
    // handles null in its own codec before calling this one.
    if (r.Peek() != json::Kind::kString) return Mismatch(r, ctx, Name());
    std::string text;
    UTIL_RETURN_IF_ERROR(r.ReadString(&text));
    return ParseDateTime(text, v);
  }
  static void Print(std::string& out, const util::Time& v) { out += util::FormatMillis(v); }
};

// The record codec's bodies are free templates (defined below) because clang cannot match
// out-of-line members of a constrained partial specialization.
template <Record R>
void WriteRecord(json::Writer& w, const R& v);
// Declared ahead because codecs and record bodies call each other: a field of record type leads
// back here through Codec<R>.
template <Record R>
util::Status ReadRecord(json::Reader& r, R* v, const ReadContext& ctx);
template <Record R>
void PrintRecord(std::string& out, const R& v);

template <Record R>
struct Codec<R> {
  static std::string Name() { return std::string(R::kRecordName); }
  // A record held by value counts as set even when its members are all zero; leaving it out is
  // decided by the optional around it.
  static bool Empty(const R&) { return false; }
  static void Write(json::Writer& w, const R& v) { WriteRecord(w, v); }
  // Reads into the existing record: members present in the text replace fields, others stay.
  static util::Status Read(json::Reader& r, R* v, const ReadContext& ctx) {
    return ReadRecord(r, v, ctx);
  }
  static void Print(std::string& out, const R& v) { PrintRecord(out, v); }
};

template <class X>
struct Codec<std::vector<X>> {
  static std::string Name() { return "[]" + Codec<X>::Name(); }
  static bool Empty(const std::vector<X>& v) { return v.empty(); }
  static void Write(json::Writer& w, const std::vector<X>& v) {
    w.Raw('[');
    for (size_t i = 0; i < v.size(); ++i) {
      if (i != 0) w.Raw(',');
      Codec<X>::Write(w, v[i]);
    }
    w.Raw(']');
  }
  // A list read replaces the whole list.
  static util::Status Read(json::Reader& r, std::vector<X>* v, const ReadContext& ctx) {
    if (r.Peek() != json::Kind::kArray) return Mismatch(r, ctx, Name());
    // Cleared so that a second read into the same record does not append to the earlier list.
    v->clear();
    bool more;
    UTIL_RETURN_IF_ERROR(r.BeginArray(&more));
    while (more) {
      // The new element starts at its zero value, and null leaves a text or number there:
      // ["a",null] gives "a" and "". An optional record element stays absent on null.
      UTIL_RETURN_IF_ERROR(Codec<X>::Read(r, &v->emplace_back(), ctx));
      UTIL_RETURN_IF_ERROR(r.NextElement(&more));
    }
    return {};
  }
  static void Print(std::string& out, const std::vector<X>& v) {
    out += '[';
    for (size_t i = 0; i < v.size(); ++i) {
      if (i != 0) out += ' ';
      Codec<X>::Print(out, v[i]);
    }
    out += ']';
  }
};

template <class V>
struct Codec<std::map<std::string, V>> {
  static std::string Name() { return "map[string]" + Codec<V>::Name(); }
  static bool Empty(const std::map<std::string, V>& v) { return v.empty(); }
  static void Write(json::Writer& w, const std::map<std::string, V>& v) {
    w.Raw('{');
    bool first = true;
    // std::map iterates in key order, so equal maps give equal text. Keys are data and go through
    // String for escaping, unlike the declared keys in WriteRecord.
    for (const auto& [key, value] : v) {
      if (!first) w.Raw(',');
      first = false;
      w.String(key);
      w.Raw(':');
      Codec<V>::Write(w, value);
    }
    w.Raw('}');
  }
  // Entries read are added to the map; each value is read fresh (`null` gives the zero value).
  static util::Status Read(json::Reader& r, std::map<std::string, V>* v, const ReadContext& ctx) {
    if (r.Peek() != json::Kind::kObject) return Mismatch(r, ctx, Name());
    bool more;
    std::string_view key;
    UTIL_RETURN_IF_ERROR(r.BeginObject(&more, &key));
    while (more) {
      // Copied because key is only a view handed out by the reader, and the value is read before
      // the name is used.
      std::string name(key);
      // Starting fresh means an entry already in the map is replaced, not merged; of {"a":1,"a":2}
      // the later 2 stays.
      V value{};
      UTIL_RETURN_IF_ERROR(Codec<V>::Read(r, &value, ctx));
      (*v)[std::move(name)] = std::move(value);
      UTIL_RETURN_IF_ERROR(r.NextMember(&more, &key));
    }
    return {};
  }
  static void Print(std::string& out, const std::map<std::string, V>& v) {
    out += "map[";
    bool first = true;
    for (const auto& [key, value] : v) {
      if (!first) out += ' ';
      first = false;
      out += key;
      out += ':';
      Codec<V>::Print(out, value);
    }
    out += ']';
  }
};

template <class T>
inline constexpr bool kIsMap = false;
template <class V>
inline constexpr bool kIsMap<std::map<std::string, V>> = true;
template <class T>
inline constexpr bool kIsVector = false;
template <class X>
inline constexpr bool kIsVector<std::vector<X>> = true;

// Absent (`null` on the wire) or present. An absent map or list prints empty, an absent record or
// date-time as <nil>.
template <class T>
struct Codec<std::optional<T>> {
  static std::string Name() { return Codec<T>::Name(); }
  // For a map, absent and present but empty both count as empty, so a kIfSet map is left out
  // either way. Other types go by presence: a present record with no members set is still written.
  static bool Empty(const std::optional<T>& v) {
    if (!v.has_value()) return true;
    if constexpr (kIsMap<T>) return v->empty();
    return false;
  }
  static void Write(json::Writer& w, const std::optional<T>& v) {
    if (!v.has_value()) {
      w.Raw("null");
    } else {
      Codec<T>::Write(w, *v);
    }
  }
  static util::Status Read(json::Reader& r, std::optional<T>* v, const ReadContext& ctx) {
    if (r.Peek() == json::Kind::kNull) {
      v->reset();
      return r.ReadNull();
    }
    // An existing value is kept, so a nested record is merged with the text: reading
    // {"spec":{"priority":5}} into a policy changes the priority and leaves the other spec members
    // alone.
    if (!v->has_value()) v->emplace();
    return Codec<T>::Read(r, &**v, ctx);
  }
  static void Print(std::string& out, const std::optional<T>& v) {
    if (v.has_value()) {
      Codec<T>::Print(out, *v);
    } else if constexpr (kIsMap<T>) {
      out += "map[]";
    } else if constexpr (kIsVector<T>) {
      out += "[]";
    } else {
      out += "<nil>";
    }
  }
};

template <Record R>
void WriteRecord(json::Writer& w, const R& v) {
  w.Raw('{');
  bool first = true;
  auto write_field = [&](const auto& f) {
    using T = std::remove_cvref_t<decltype(v.*(f.member))>;
    const T& value = v.*(f.member);
    // Tested before the comma is written, so an omitted member leaves no stray separator: an
    // ingress rule with only a description "x" gives {"description":"x"}.
    if (f.written == Written::kIfSet && Codec<T>::Empty(value)) return;
    if (!first) w.Raw(',');
    first = false;
    w.Raw('"');
    // Written without escaping, so a declared key must not contain characters that JSON needs
    // escaped.
    w.Raw(f.key);
    w.Raw("\":");
    Codec<T>::Write(w, value);
  };
  // The comma fold runs left to right, which makes the tuple order the member order.
  std::apply([&](const auto&... f) { (write_field(f), ...); }, R::Fields());
  w.Raw('}');
}

template <Record R>
util::Status ReadRecord(json::Reader& r, R* v, const ReadContext& ctx) {
  switch (r.Peek()) {
    // Leaves the record as it was. Inside an optional, a null does not get this far, because the
    // optional codec resets itself first.
    case json::Kind::kNull:
      return r.ReadNull();
    case json::Kind::kObject:
      break;
    default:
      return Mismatch(r, ctx, Codec<R>::Name());
  }
  bool more;
  std::string_view key;
  UTIL_RETURN_IF_ERROR(r.BeginObject(&more, &key));
  const auto fields = R::Fields();
  while (more) {
    util::Status status;
    bool found = false;
    auto read_field = [&](const auto& f) {
      // Testing found first means key is not looked at again once a value has been read and the
      // reader has moved on.
      if (found || f.key != key) return;
      found = true;
      using T = std::remove_cvref_t<decltype(v->*(f.member))>;
      // The context is replaced at each record, so an error names the innermost one: a text given
      // for the priority is reported against V1NetworkPolicySpec and "priority".
      status = Codec<T>::Read(r, &(v->*(f.member)), ReadContext{R::kRecordName, f.key});
    };
    std::apply([&](const auto&... f) { (read_field(f), ...); }, fields);
    // The value of an unknown key must still be consumed before NextMember can look for the next
    // one. Matching is exact, so "Priority" is unknown where "priority" is declared.
    if (!found) status = r.SkipValue();
    UTIL_RETURN_IF_ERROR(status);
    UTIL_RETURN_IF_ERROR(r.NextMember(&more, &key));
  }
  return {};
}

// Prints all fields, including those the writer would omit, under their member names: an empty
// V1IPBlock gives &{Cidr: Except:[]}.
template <Record R>
void PrintRecord(std::string& out, const R& v) {
  out += "&{";
  bool first = true;
  auto print_field = [&](const auto& f) {
    using T = std::remove_cvref_t<decltype(v.*(f.member))>;
    if (!first) out += ' ';
    first = false;
    out += f.name;
    out += ':';
    // An empty credential is printed as it is, so a log still tells an unset one from a set one.
    if (f.secret && !Codec<T>::Empty(v.*(f.member))) {
      out += "<redacted>";
    } else {
      Codec<T>::Print(out, v.*(f.member));
    }
  };
  std::apply([&](const auto&... f) { (print_field(f), ...); }, R::Fields());
  out += '}';
}

// ---------------------------------------------------------------------------------------------
// Credential keys

// Calls f.template operator()<R>() for the record type R held by a field of type T, if any.
template <class T>
struct RecordIn {
  template <class F>
  static void Visit(F&&) {}
};
template <class R>
requires Record<R>
struct RecordIn<R> {
  template <class F>
  static void Visit(F&& f) {
    f.template operator()<R>();
  }
};
// Wrappers inherit Visit from what they hold, so
// std::optional<std::vector<std::optional<V1Ingress>>> peels down layer by layer to V1Ingress.
template <class T>
struct RecordIn<std::optional<T>> : RecordIn<T> {};
template <class T>
struct RecordIn<std::vector<T>> : RecordIn<T> {};
template <class V>
struct RecordIn<std::map<std::string, V>> : RecordIn<V> {};

template <Record R>
void CollectSecretKeys(std::vector<std::string>& keys, std::vector<std::string_view>& seen) {
  if (std::find(seen.begin(), seen.end(), R::kRecordName) != seen.end()) return;
  // Recorded before the fields are visited, which ends the recursion for a record that contains
  // itself through a list.
  seen.push_back(R::kRecordName);
  auto visit = [&](const auto& f) {
    using T = std::remove_cvref_t<decltype(std::declval<R>().*(f.member))>;
    if (f.secret && std::find(keys.begin(), keys.end(), f.key) == keys.end()) {
      keys.emplace_back(f.key);
    }
    RecordIn<T>::Visit([&]<class S>() { CollectSecretKeys<S>(keys, seen); });
  };
  std::apply([&](const auto&... f) { (visit(f), ...); }, R::Fields());
}

// ---------------------------------------------------------------------------------------------
// Validation

template <class T>
bool IsZero(const T& v) {
  if constexpr (std::is_same_v<T, util::Time>) {
    return util::IsZeroTime(v);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return v.empty();
  } else if constexpr (std::is_arithmetic_v<T>) {
    return v == T{};
  } else {
    // Presence decides here: a present but empty list or map is not zero and still goes on to
    // CheckField.
    return !v.has_value();
  }
}

template <Record R>
util::Status ValidateRecord(const R& record, const Formats& formats);

template <class V>
util::Status ValidateEntries(const std::optional<std::map<std::string, V>>& map,
                             const Formats& formats) {
  // Reached through ValidateMap only, since the record walk skips absent maps before it calls
  // CheckField.
  if (!map.has_value()) return RequiredFailure("");
  if constexpr (Record<V>) {
    for (const auto& [key, value] : *map) {
      // Stops at the first failing value in key order; the map key is not added to the failure.
      UTIL_RETURN_IF_ERROR(ValidateRecord(value, formats));
    }
  }
  return {};
}

// Picks the branch by field type at compile time and then applies the declared check; a check that
// does not fit the type does nothing. The caller must have ruled out zero values with IsZero,
// because optionals are dereferenced here without a test. The arithmetic branch has to come before
// those naming T::value_type, which numbers lack.
template <class T>
util::Status CheckField(const T& v, std::string_view key, Check check, const EnumList* enums,
                        const Formats& formats) {
  if constexpr (std::is_same_v<T, std::string>) {
    if (check == Check::kEnum && enums != nullptr) return ValidateEnum(v, *enums);
  } else if constexpr (std::is_same_v<T, util::Time>) {
    if (check == Check::kDateTime) return CheckDateTime(key, v, formats);
  } else if constexpr (std::is_same_v<T, std::optional<util::Time>>) {
    if (check == Check::kDateTime) return CheckDateTime(key, *v, formats);
  } else if constexpr (std::is_arithmetic_v<T>) {
    return {};
  } else if constexpr (kIsMap<typename T::value_type>) {
    if (check == Check::kEachEntry) return ValidateEntries(v, formats);
  } else if constexpr (kIsVector<typename T::value_type>) {
    if (check != Check::kEachElement) return {};
    using X = typename T::value_type::value_type;
    for (size_t i = 0; i < v->size(); ++i) {
      util::Status s;
      if constexpr (std::is_same_v<X, std::string>) {
        if (enums != nullptr) s = ValidateEnum((*v)[i], *enums);
      } else if constexpr (Record<typename X::value_type>) {
        if ((*v)[i].has_value()) s = ValidateRecord(*(*v)[i], formats);
      }
      // Stops at the first failing element and adds the index to an enum failure: the bad value in
      // ["INGRESS","x"] is named "policyTypes.1". A record element's composite passes through
      // without the index.
      if (!s.ok()) return NameFailure(s.error(), std::string(key) + "." + std::to_string(i));
    }
  } else if constexpr (Record<typename T::value_type>) {
    if (check == Check::kNested) return ValidateRecord(*v, formats);
  }
  return {};
}

template <Record R>
util::Status ValidateRecord(const R& record, const Formats& formats) {
  // Collected rather than returned at once, so one call reports a failure for each failing field.
  std::vector<util::Error> failures;
  auto check_field = [&](const auto& f) {
    if (f.check == Check::kNone) return;
    const auto& value = record.*(f.member);
    if (IsZero(value)) return;
    util::Status s = CheckField(value, f.key, f.check, f.enum_values, formats);
    // A single enum text fails unnamed and gets its key here; a failed enum element already has
    // its name with the index and keeps it.
    if (!s.ok()) failures.push_back(NameFailure(s.error(), f.key));
  };
  std::apply([&](const auto&... f) { (check_field(f), ...); }, R::Fields());
  if (failures.empty()) return {};
  // Even one failure is wrapped, so callers see code 422 outside and find the specific code in the
  // members. For nested records the composites nest too.
  return CompositeFailure(std::move(failures));
}

}  // namespace vastrel::models::internal

namespace vastrel::models {

template <Record R>
util::Status Validate(const R& record, const Formats* formats) {
  return internal::ValidateRecord(record, formats != nullptr ? *formats : DefaultFormats());
}

template <class V>
util::Status ValidateMap(const std::optional<std::map<std::string, V>>& map,
                         const Formats* formats) {
  return internal::ValidateEntries(map, formats != nullptr ? *formats : DefaultFormats());
}

template <Record R>
std::string WriteJSON(const R& record) {
  json::Writer w;
  internal::Codec<R>::Write(w, record);
  return w.Take();
}

template <class R>
std::string EncodeBody(const R& record) {
  // Resolves to the record or the map overload, so a bare map can be a body as well.
  std::string body = WriteJSON(record);
  body += '\n';
  return body;
}

template <Record R>
util::Status ReadJSON(std::string_view text, R* out) {
  json::Reader r(text);
  // Tested first so that an empty body gives the end-of-input error instead of a kind mismatch or
  // syntax error.
  if (r.AtEnd()) return internal::EndOfInputError();
  // The copy starts from *out, which is how members missing from the text keep their values; a
  // failure part-way spoils only the copy.
  R record = *out;
  UTIL_RETURN_IF_ERROR(internal::Codec<R>::Read(r, &record, internal::ReadContext{}));
  // Must come before the assignment, so that text after the value fails the read while *out is
  // still unchanged.
  UTIL_RETURN_IF_ERROR(r.Finish());
  *out = std::move(record);
  return {};
}

template <class V>
std::string WriteJSON(const std::map<std::string, V>& map) {
  json::Writer w;
  internal::Codec<std::map<std::string, V>>::Write(w, map);
  return w.Take();
}

template <class V>
util::Status ReadJSON(std::string_view text, std::map<std::string, V>* out) {
  json::Reader r(text);
  if (r.AtEnd()) return internal::EndOfInputError();
  std::map<std::string, V> map = *out;
  // The map codec rejects null, so it is accepted here and leaves the entries as they are.
  if (r.Peek() == json::Kind::kNull) {
    UTIL_RETURN_IF_ERROR(r.ReadNull());
  } else {
    using MapCodec = internal::Codec<std::map<std::string, V>>;
    UTIL_RETURN_IF_ERROR(MapCodec::Read(r, &map, internal::ReadContext{}));
  }
  UTIL_RETURN_IF_ERROR(r.Finish());
  *out = std::move(map);
  return {};
}

template <Record R>
std::string Print(const R& record) {
  std::string out;
  internal::Codec<R>::Print(out, record);
  return out;
}

template <class R>
util::Result<std::string> MarshalBinary(const R* record) {
  if (record == nullptr) return std::string();
  return WriteJSON(*record);
}

template <class R>
util::Status UnmarshalBinary(std::string_view bytes, R* out) {
  // Starts from a default record, where ReadJSON alone would start from *out, so members missing
  // from the bytes end at their zero value.
  R fresh;
  UTIL_RETURN_IF_ERROR(ReadJSON(bytes, &fresh));
  *out = std::move(fresh);
  return {};
}

template <Record... R>
std::vector<std::string> SecretKeys() {
  // Shared across the whole pack, so a record reachable from several roots is visited once.
  std::vector<std::string> keys;
  std::vector<std::string_view> seen;
  (internal::CollectSecretKeys<R>(keys, seen), ...);
  return keys;
}

}  // namespace vastrel::models

#endif  // VASTREL_INTERNAL_MODELS_RECORD_IMPL_H_
