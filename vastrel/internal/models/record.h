// The wire machinery shared by every API record.
//
// A record is a plain struct plus one declaration of its fields: a static `Fields()` returning a
// tuple of `Field` descriptors (in-memory name, JSON key, member pointer, written rule, check) in
// table order, and a `kRecordName`. One generic writer, reader, validator and printer walk that
// declaration; no record has JSON code of its own.
//
//   struct V1TCPSocketAction {
//     int32_t Port = 0;
//     static constexpr std::string_view kRecordName = "V1TCPSocketAction";
//     static auto Fields() {
//       using Self = V1TCPSocketAction;
//       return std::make_tuple(VASTREL_FIELD(Port, "port", kIfSet));
//     }
//   };
//
//   std::string body = models::EncodeBody(request);          // JSON text and one newline
//   models::V1GetWorkloadResponse response;
//   util::Status s = models::ReadJSON(text, &response);      // strict kinds, unknown keys ignored
//
// Value kinds and their C++ types: text std::string; 32-bit integer int32_t; 64-bit float double;
// boolean bool; enum std::string (with its value list on the field); date-time util::Time;
// optional date-time std::optional<util::Time>; record R std::optional<R>; list of X
// std::optional<std::vector<X>> (record elements std::optional<R>); map std::optional<std::map<
// std::string, V>> (values held by value).
//
// Writing: members in declaration order. kIfSet members are left out when empty (empty text, 0,
// false, absent record or optional date-time, absent or empty map). kAlways lists are written as
// `null` when absent and `[]` when empty; date-times held by value are always written. Date-times
// use util::FormatMillis. Inside strings `<`, `>` and `&` are written as \u003c, \u003e, \u0026.
//
// Reading: a missing member leaves the zero value; unknown members are ignored; `null` leaves a
// text, number or boolean unchanged and makes a record, list, map or optional date-time absent; a
// date-time held by value must be a string, and an empty date-time text is the Unix epoch. Reading
// into a record that already holds values replaces only the members the text has. A member of the
// wrong JSON type (a string for a number, a fraction or an out-of-range number for an integer)
// fails the read. Nesting deeper than kMaxJSONDepth fails the read instead of exhausting the stack.
// Only whitespace may follow the value.
#ifndef VASTREL_INTERNAL_MODELS_RECORD_H_
#define VASTREL_INTERNAL_MODELS_RECORD_H_

#include <cstdint>
#include <functional>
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

namespace vastrel::models {

// ---------------------------------------------------------------------------------------------
// Field declarations

enum class Written { kIfSet, kAlways };
inline constexpr Written kIfSet = Written::kIfSet;
inline constexpr Written kAlways = Written::kAlways;

// The step of the validation walk that applies to a field.
enum class Check { kNone, kEnum, kDateTime, kNested, kEachElement, kEachEntry };
inline constexpr Check kEnum = Check::kEnum;
inline constexpr Check kDateTime = Check::kDateTime;
inline constexpr Check kNested = Check::kNested;
inline constexpr Check kEachElement = Check::kEachElement;
inline constexpr Check kEachEntry = Check::kEachEntry;

// The valid values of an enum type, in list order.
using EnumList = std::vector<std::string>;

template <class R, class T>
struct Field {
  std::string_view name;  // in-memory name, used by Print
  std::string_view key;   // JSON member name
  T R::*member;
  Written written;
  Check check;
  const EnumList* enum_values;  // for kEnum fields and lists of enum values, else nullptr
  bool secret = false;          // a credential: Print shows "<redacted>" for a non-empty value
};

template <class R, class T>
constexpr Field<R, T> MakeField(std::string_view name, std::string_view key, T R::*member,
                                Written written, Check check = Check::kNone,
                                const EnumList* enum_values = nullptr) {
  return Field<R, T>{name, key, member, written, check, enum_values, false};
}

template <class R>
constexpr Field<R, std::string> MakeSecretField(std::string_view name, std::string_view key,
                                                std::string R::*member, Written written) {
  return Field<R, std::string>{name, key, member, written, Check::kNone, nullptr, true};
}

// One entry of a record's Fields() tuple; `Self` must name the record. The member's own name is
// its printed name.
#define VASTREL_FIELD(member, key, ...) \
  ::vastrel::models::MakeField(#member, key, &Self::member, __VA_ARGS__)
// A text field holding a credential; written and read like any text, masked by Print.
#define VASTREL_SECRET_FIELD(member, key, written) \
  ::vastrel::models::MakeSecretField(#member, key, &Self::member, written)

// A plain record with a field declaration. Detail kinds (polymorphic) have JSON forms of their
// own and are excluded.
template <class R>
concept Record = !std::is_polymorphic_v<R> && requires {
  R::Fields();
  R::kRecordName;
};

// ---------------------------------------------------------------------------------------------
// Validation

// A registry of named text formats. Validation needs "date-time"; a format the registry does not
// know falls back to the default registry.
struct Formats {
  std::map<std::string, std::function<bool(std::string_view)>, std::less<>> checks;
};
const Formats& DefaultFormats();

inline constexpr int32_t kCodeCompositeFailure = 422;  // also the "invalid @type value" error
inline constexpr int32_t kCodeInvalidFormat = 601;
inline constexpr int32_t kCodeRequired = 602;
inline constexpr int32_t kCodeEnum = 606;

// The attachment (util::Error::detail<ValidationError>()) of every validation failure and of the
// status reader's @type errors. A composite failure (code 422, "validation failure list") holds
// its members in `failures`; the error's message is the full text.
struct ValidationError {
  int32_t code = 0;
  std::string name;  // the field's key; "policyTypes.1" for an element; empty when unnamed
  std::string in;    // "body", or empty
  std::string text;  // the failure's own text (for a composite, "validation failure list")
  std::vector<util::Error> failures{};
};

// The ValidationError attached to `err`, or nullptr.
const ValidationError* AsValidationError(const util::Error& err);

// Validation walk: checked fields in declaration order; empty fields skipped; failures collected
// into one composite failure. `formats` nullptr means DefaultFormats().
template <Record R>
util::Status Validate(const R& record, const Formats* formats = nullptr);

// An enum value must be one of `list` exactly; else the enum failure (606), located in "body",
// unnamed.
util::Status ValidateEnum(std::string_view value, const EnumList& list);

// A map type's Validate: an absent map fails as required (602, unnamed); otherwise each value is
// walked and the first failure is returned unchanged.
template <class V>
util::Status ValidateMap(const std::optional<std::map<std::string, V>>& map,
                         const Formats* formats = nullptr);

// Decodes an enum type's value list from its JSON array text. Used once per list at start-up; the
// texts are fixed, so a failure is a programming error and stops the process.
EnumList DecodeEnumList(std::string_view json_array);

// ---------------------------------------------------------------------------------------------
// JSON and byte forms

inline constexpr int kMaxJSONDepth = 10000;

// The compact JSON text of `record` (no trailing newline).
template <Record R>
std::string WriteJSON(const R& record);

// A request body: the JSON text and one newline.
template <class R>
std::string EncodeBody(const R& record);

// Reads one JSON text into `out`. On failure `out` is unchanged and the error is of kind kParse.
// An empty or whitespace-only text fails with an error for which IsEndOfInput is true.
template <Record R>
util::Status ReadJSON(std::string_view text, R* out);

bool IsEndOfInput(const util::Error& err);

// The JSON form of a map type on its own: one member per key, in key order. Reading adds the
// text's entries to `out`; on failure `out` is unchanged.
template <class V>
std::string WriteJSON(const std::map<std::string, V>& map);
template <class V>
util::Status ReadJSON(std::string_view text, std::map<std::string, V>* out);

// The record on one line with its member names: `&{Name:value Name:value}` in declaration order.
// Texts print bare, numbers in decimal, date-times in the millisecond layout, absent records and
// optional date-times as <nil>, lists as `[a b]` (absent or empty: `[]`), maps as `map[k:v]` with
// keys in order, present sub-records as `&{...}`. Credential fields (VASTREL_SECRET_FIELD) print
// as <redacted> when set, so that error texts and logs never carry them.
template <Record R>
std::string Print(const R& record);

// The JSON keys of the credential fields (VASTREL_SECRET_FIELD) of the records `R...` and of every
// record reachable from their fields, each once, in the order first met.
template <Record... R>
std::vector<std::string> SecretKeys();

// The JSON text as bytes; an absent record (nullptr) gives an empty result and no error.
template <class R>
util::Result<std::string> MarshalBinary(const R* record);

// Reads `bytes` into a fresh record and, only on success, replaces `*out` with it.
template <class R>
util::Status UnmarshalBinary(std::string_view bytes, R* out);

}  // namespace vastrel::models

#include "vastrel/internal/models/record_impl.h"  // IWYU pragma: export

#endif  // VASTREL_INTERNAL_MODELS_RECORD_H_
