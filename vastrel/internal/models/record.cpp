/*
 * Holds the parts of the record machinery that need no template: number and date-time parsing,
 * error construction and enum lists. The codecs in record_impl.h call into it when a JSON value
 * has the wrong kind or a number must be converted, and the validation walk uses it to build
 * single failures, name them and bundle them into a composite. Each validation failure carries a
 * ValidationError as its detail, which is how NameFailure can later rebuild an unnamed one.
 */
#include "vastrel/internal/models/record.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>

#include "util/charconv.h"
#include "util/format.h"
#include "util/log.h"

namespace vastrel::models {
namespace {

// Marks the error of a read that met only whitespace.
struct EndOfInput {};

Formats MakeDefaultFormats() {
  Formats f;
  f.checks.emplace("date-time",
                   [](std::string_view text) { return util::ParseRFC3339(text).ok(); });
  return f;
}

std::string JoinValues(const EnumList& list) {
  std::string out = "[";
  for (size_t i = 0; i < list.size(); ++i) {
    if (i != 0) out += ' ';
    out += list[i];
  }
  out += ']';
  return out;
}

}  // namespace

const Formats& DefaultFormats() {
  // Built on the first call; C++ guarantees that concurrent first calls build it once.
  static const Formats formats = MakeDefaultFormats();
  return formats;
}

const ValidationError* AsValidationError(const util::Error& err) {
  return err.detail<ValidationError>();
}

bool IsEndOfInput(const util::Error& err) { return err.detail<EndOfInput>() != nullptr; }

util::Status ValidateEnum(std::string_view value, const EnumList& list) {
  for (const auto& v : list) {
    if (v == value) return {};
  }
  return internal::MakeValidationError(kCodeEnum, "", "body",
                                       " in body should be one of " + JoinValues(list));
}

namespace internal {

// Consumes input at the end, on a syntax error and on a number, so the read must stop after it. A
// 1.5 met where a text belongs is reported as "number 1.5".
util::Error Mismatch(json::Reader& r, const ReadContext& ctx, std::string_view type) {
  const json::Kind kind = r.Peek();
  std::string what(json::KindName(kind));
  switch (kind) {
    case json::Kind::kEnd:
    case json::Kind::kInvalid: {
      util::Status s = r.SkipValue();
      if (!s.ok()) return s.error();
      break;
    }
    case json::Kind::kNumber: {
      std::string_view number;
      util::Status s = r.ReadNumber(&number);
      if (!s.ok()) return s.error();
      what += ' ';
      what += number;
      break;
    }
    default:
      break;
  }
  return json::TypeError(what, ctx.record, ctx.key, type);
}

util::Error EndOfInputError() {
  return util::Error("EOF", util::ErrorKind::kParse).set_detail(EndOfInput{});
}

util::Status ParseInt32(std::string_view number, const ReadContext& ctx, int32_t* out) {
  int32_t v = 0;
  const char* end = number.data() + number.size();
  auto r = std::from_chars(number.data(), end, v);
  // from_chars stops at the first character it cannot use, so the end test is what rejects 1.5 and
  // 1e3; 3000000000 fails with result_out_of_range.
  if (r.ec != std::errc() || r.ptr != end) {
    return json::TypeError(util::Format("number %s", number), ctx.record, ctx.key, "int32");
  }
  *out = v;
  return {};
}

util::Status ParseDouble(std::string_view number, const ReadContext& ctx, double* out) {
  double v = 0;
  const char* end = number.data() + number.size();
  auto r = util::DoubleFromChars(number.data(), end, &v);
  if (r.ec != std::errc() || r.ptr != end) {
    return json::TypeError(util::Format("number %s", number), ctx.record, ctx.key, "float64");
  }
  *out = v;
  return {};
}

util::Status ParseDateTime(std::string_view text, util::Time* out) {
  if (text.empty()) {
    *out = util::TimeFromUnix(0);
    return {};
  }
  auto t = util::ParseRFC3339(text);
  if (!t.ok()) return t.error();
  *out = *t;
  return {};
}

void PrintDouble(std::string& out, double v) {
  char buf[64];
  auto r = util::DoubleToChars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

util::Error MakeValidationError(int32_t code, std::string name, std::string in, std::string text) {
  ValidationError v;
  v.code = code;
  v.name = std::move(name);
  v.in = std::move(in);
  v.text = std::move(text);
  // The message is copied from v before v is moved into the detail.
  util::Error err(v.text, util::ErrorKind::kValidation);
  err.set_detail(std::move(v));
  return err;
}

util::Error CompositeFailure(std::vector<util::Error> failures) {
  ValidationError v;
  v.code = kCodeCompositeFailure;
  v.text = "validation failure list:";
  for (const auto& f : failures) {
    v.text += '\n';
    v.text += f.message();
  }
  // Moved only after the loop above has joined the messages.
  v.failures = std::move(failures);
  util::Error err(v.text, util::ErrorKind::kValidation);
  err.set_detail(std::move(v));
  return err;
}

util::Error RequiredFailure(std::string_view name) {
  return MakeValidationError(kCodeRequired, std::string(name), "body",
                             util::Format("%s in %s is required", name, "body"));
}

util::Status CheckDateTime(std::string_view key, const util::Time& t, const Formats& formats) {
  const std::string text = util::FormatMillis(t);
  auto it = formats.checks.find("date-time");
  // The lookup in the default registry cannot miss, since MakeDefaultFormats registers
  // "date-time".
  const auto& check =
      it != formats.checks.end() ? it->second : DefaultFormats().checks.find("date-time")->second;
  if (check(text)) return {};
  return MakeValidationError(kCodeInvalidFormat, std::string(key), "body",
                             util::Format("%s in body must be of type date-time: %q", key, text));
}

util::Error NameFailure(const util::Error& err, std::string_view name) {
  const ValidationError* v = AsValidationError(err);
  // A composite belongs to no single field, and a named failure already has its key, so both keep
  // their text.
  if (v == nullptr || v->code == kCodeCompositeFailure || !v->name.empty()) return err;
  // The unnamed text starts with a space, so "action" and " in body should be one of [UNDEFINED
  // BLOCK ALLOW]" join into one sentence.
  return MakeValidationError(v->code, std::string(name), v->in, std::string(name) + v->text);
}

}  // namespace internal
}  // namespace vastrel::models

namespace vastrel::models {

EnumList DecodeEnumList(std::string_view json_array) {
  json::Reader r(json_array);
  EnumList list;
  bool more = false;
  util::Status s = r.BeginArray(&more);
  while (s.ok() && more) {
    s = r.ReadString(&list.emplace_back());
    if (s.ok()) s = r.NextElement(&more);
  }
  // Without this, text after the closing bracket would go unnoticed.
  if (s.ok()) s = r.Finish();
  if (!s.ok()) {
    util::LogError(util::Format("cannot decode enum list %s: %v", json_array, s.error()));
    std::abort();
  }
  return list;
}

}  // namespace vastrel::models
