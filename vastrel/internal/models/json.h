// The JSON text reader and writer under the record machinery. The reader is a pull parser over
// one text: callers ask for the value they expect next, and every call returns an error value
// instead of throwing. Nesting is bounded by kMaxJSONDepth and skipping is iterative, so hostile
// input cannot exhaust the stack.
#ifndef VASTREL_INTERNAL_MODELS_JSON_H_
#define VASTREL_INTERNAL_MODELS_JSON_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "util/error.h"

namespace vastrel::models::json {

// Appends compact JSON to a string.
class Writer {
 public:
  std::string& out() { return out_; }
  std::string Take() { return std::move(out_); }

  void Raw(char c) { out_ += c; }
  void Raw(std::string_view s) { out_.append(s); }
  // A JSON string. `<`, `>`, `&`, U+2028 and U+2029 become \u escapes, control characters \n,
  // \r, \t or \u00XX, and bytes that are not valid UTF-8 become U+FFFD.
  void String(std::string_view s);
  void Int(int64_t v);
  // The shortest text that reads back as `v`; exponent form below 1e-6 and from 1e21 up. A
  // value that is not finite is written as null.
  void Double(double v);
  void Bool(bool v) { out_.append(v ? "true" : "false"); }

 private:
  std::string out_;
};

// What the next value is, judged by its first character.
enum class Kind { kNull, kBool, kNumber, kString, kObject, kArray, kEnd, kInvalid };

// The JSON kind's name in error texts: "null", "bool", "number", "string", "object", "array".
std::string_view KindName(Kind kind);

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // Skips whitespace and tells what comes next (kEnd at the end of the text).
  Kind Peek();
  // True when only whitespace is left.
  bool AtEnd();

  util::Status ReadNull();
  util::Status ReadBool(bool* out);
  // A number's text, checked against the JSON grammar.
  util::Status ReadNumber(std::string_view* out);
  // A string's value; bytes that are not valid UTF-8 become U+FFFD, as do lone surrogates.
  util::Status ReadString(std::string* out);

  // Objects and arrays: Begin* opens the container and reports whether a first member (with its
  // key) or element follows; after reading each value, Next* does the same for the next one.
  // `key` stays valid until the next call.
  //
  //   bool more; std::string_view key;
  //   UTIL_RETURN_IF_ERROR(r.BeginObject(&more, &key));
  //   while (more) { ...read the value...; UTIL_RETURN_IF_ERROR(r.NextMember(&more, &key)); }
  util::Status BeginObject(bool* more, std::string_view* key);
  util::Status NextMember(bool* more, std::string_view* key);
  util::Status BeginArray(bool* more);
  util::Status NextElement(bool* more);

  // Skips one value of any kind; `raw`, when given, receives its text.
  util::Status SkipValue(std::string_view* raw = nullptr);

  // Fails unless only whitespace is left.
  util::Status Finish();

  size_t offset() const { return pos_; }

 private:
  util::Error SyntaxError(std::string_view what);
  util::Status Enter(char open);
  // After blanks: consumes `close` and leaves the nesting level, or returns false for any other
  // character (nothing consumed but the blanks).
  bool Leave(char close);
  // Consumes the ',' between members or elements; its absence is a syntax error "after <after>".
  util::Status Separator(std::string_view after);
  util::Status Literal(std::string_view word);
  util::Status Key(std::string_view* key);
  void SkipSpace();

  std::string_view text_;
  size_t pos_ = 0;
  int depth_ = 0;
  std::string key_scratch_;
};

// An error of kind kParse for a JSON value of the wrong kind: "json: cannot unmarshal <what>
// into field <record>.<key> of type <type>" (or "into value of type <type>" without a key).
util::Error TypeError(std::string_view what, std::string_view record, std::string_view key,
                      std::string_view type);

}  // namespace vastrel::models::json

#endif  // VASTREL_INTERNAL_MODELS_JSON_H_
