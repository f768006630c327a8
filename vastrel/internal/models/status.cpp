/*
 * Converts the API's error body and its typed details between JSON text and objects, and also
 * prints and validates them. A status read first keeps the raw text of the details array, then
 * cuts it into elements, looks up each element's @type in a table and hands the same text to that
 * kind's reader. Writing, printing and validation go the other way, through virtual calls on each
 * detail. The JSON readers for the status and the named kinds fill local values and assign the
 * target only after the last step that can fail.
 */
#include "vastrel/internal/models/status.h"

#include <functional>
#include <utility>

#include "util/format.h"
#include "vastrel/internal/models/json.h"

namespace vastrel::models {
namespace {

// The one member that the dispatch and the kind readers look at.
struct DetailType {
  std::string AtType{};

  static constexpr std::string_view kRecordName = "APIStatusDetail";
  static auto Fields() {
    using Self = DetailType;
    return std::make_tuple(VASTREL_FIELD(AtType, "@type", kIfSet));
  }
};

util::Error InvalidAtType(std::string_view at_type) {
  return internal::MakeValidationError(kCodeCompositeFailure, "", "",
                                       util::Format("invalid @type value: %q", at_type));
}

// Both the dispatch table and NamedDetail::AtType() build their text here, so a table key and the
// check inside the kind reader cannot drift apart. For "RetryInfo" the result is the shared prefix
// followed by "vastrel.rpc.RetryInfo".
std::string NamedAtType(std::string_view kind) {
  std::string t(kDetailTypeURLPrefix);
  t += "vastrel.rpc.";
  t += kind;
  return t;
}

using DetailReader =
    std::function<util::Result<std::shared_ptr<APIStatusDetail>>(std::string_view)>;

// Pairs a kind's @type text with a reader that makes an empty detail and fills it through the
// kind's own UnmarshalJSON. That call checks @type again, since it can also be used without the
// dispatch.
template <class Kind>
std::pair<std::string, DetailReader> KindEntry() {
  return {NamedAtType(Kind::kKindName),
          [](std::string_view text) -> util::Result<std::shared_ptr<APIStatusDetail>> {
            auto detail = std::make_shared<Kind>();
            UTIL_RETURN_IF_ERROR(detail->UnmarshalJSON(text));
            return std::shared_ptr<APIStatusDetail>(std::move(detail));
          }};
}

// The nine @type texts and the reader of each kind.
const std::map<std::string, DetailReader, std::less<>>& DetailReaders() {
  // Built once, on first use, and shared by later calls. A new named kind needs an entry here as
  // well as its explicit instantiation below; without the entry its @type is rejected as invalid.
  static const std::map<std::string, DetailReader, std::less<>> readers = {
      {"apiStatusDetail",
       [](std::string_view) -> util::Result<std::shared_ptr<APIStatusDetail>> {
         // The base kind carries no data, so its text is not looked at and other members in it are
         // dropped.
         return std::shared_ptr<APIStatusDetail>(std::make_shared<apiStatusDetail>());
       }},
      KindEntry<VastrelRPCBadRequest>(),
      KindEntry<VastrelRPCHelp>(),
      KindEntry<VastrelRPCLocalizedMessage>(),
      KindEntry<VastrelRPCPreconditionFailure>(),
      KindEntry<VastrelRPCQuotaFailure>(),
      KindEntry<VastrelRPCRequestInfo>(),
      KindEntry<VastrelRPCResourceInfo>(),
      KindEntry<VastrelRPCRetryInfo>(),
  };
  return readers;
}

}  // namespace

std::string apiStatusDetail::AtType() const { return "apiStatusDetail"; }
util::Status apiStatusDetail::Validate(const Formats*) const { return {}; }
std::string apiStatusDetail::MarshalJSON() const { return R"({"@type":"apiStatusDetail"})"; }
std::string apiStatusDetail::String() const { return "&{}"; }

template <class Kind, class Body>
std::string NamedDetail<Kind, Body>::AtType() const {
  return NamedAtType(Kind::kKindName);
}

template <class Kind, class Body>
util::Status NamedDetail<Kind, Body>::Validate(const Formats* formats) const {
  // The cast selects the body record's overload, and the models:: qualifier is needed because the
  // member Validate hides the free function of the same name.
  return models::Validate(static_cast<const Body&>(*this), formats);
}

// Splices @type into the finished body text instead of writing the members again. A body of
// {"retryDelay":"5s"} loses its closing brace, gains a comma, then the @type member and a new
// brace. This relies on WriteJSON ending its output with the brace.
template <class Kind, class Body>
std::string NamedDetail<Kind, Body>::MarshalJSON() const {
  std::string out = WriteJSON(static_cast<const Body&>(*this));
  out.pop_back();  // the body's closing brace
  // An empty body is "{}", which leaves just "{" (size 1) after the pop; a comma there would make
  // the JSON invalid.
  if (out.size() > 1) out += ',';
  json::Writer w;
  w.String(AtType());
  out += "\"@type\":";
  out += w.out();
  out += '}';
  return out;
}

template <class Kind, class Body>
std::string NamedDetail<Kind, Body>::String() const {
  return Print(static_cast<const Body&>(*this));
}

template <class Kind, class Body>
util::Status NamedDetail<Kind, Body>::UnmarshalJSON(std::string_view text) {
  // The text is read twice, once for the body and once for @type. The body comes first, so a
  // malformed body is reported ahead of a wrong @type.
  Body body;
  UTIL_RETURN_IF_ERROR(ReadJSON(text, &body));
  DetailType type;
  UTIL_RETURN_IF_ERROR(ReadJSON(text, &type));
  if (type.AtType != AtType()) return InvalidAtType(type.AtType);
  // Replaces the whole body rather than merging, so members absent from the text go back to their
  // defaults instead of keeping earlier values.
  static_cast<Body&>(*this) = std::move(body);
  return {};
}

// The binary form is the JSON text itself, so both pairs of methods share one format.
template <class Kind, class Body>
util::Result<std::string> NamedDetail<Kind, Body>::MarshalBinary() const {
  return MarshalJSON();
}

template <class Kind, class Body>
util::Status NamedDetail<Kind, Body>::UnmarshalBinary(std::string_view bytes) {
  return UnmarshalJSON(bytes);
}

// The member templates are defined in this file and the header declares these instantiations
// extern, so each kind must be listed here or its users fail to link.
template class NamedDetail<VastrelRPCBadRequest, VastrelRPCBadRequestAllOf1>;
template class NamedDetail<VastrelRPCHelp, VastrelRPCHelpAllOf1>;
template class NamedDetail<VastrelRPCLocalizedMessage, VastrelRPCLocalizedMessageAllOf1>;
template class NamedDetail<VastrelRPCPreconditionFailure, VastrelRPCPreconditionFailureAllOf1>;
template class NamedDetail<VastrelRPCQuotaFailure, VastrelRPCQuotaFailureAllOf1>;
template class NamedDetail<VastrelRPCRequestInfo, VastrelRPCRequestInfoAllOf1>;
template class NamedDetail<VastrelRPCResourceInfo, VastrelRPCResourceInfoAllOf1>;
template class NamedDetail<VastrelRPCRetryInfo, VastrelRPCRetryInfoAllOf1>;

util::Result<std::shared_ptr<APIStatusDetail>> unmarshalAPIStatusDetail(std::string_view text) {
  DetailType type;
  UTIL_RETURN_IF_ERROR(ReadJSON(text, &type));
  // Tested before the lookup so that an empty @type gives the required failure and not the
  // invalid-value one.
  if (type.AtType.empty()) return internal::RequiredFailure("@type");
  const auto& readers = DetailReaders();
  auto it = readers.find(type.AtType);
  if (it == readers.end()) return InvalidAtType(type.AtType);
  return it->second(text);
}

util::Result<APIStatusDetailList> UnmarshalAPIStatusDetailSlice(std::string_view text) {
  json::Reader r(text);
  if (r.AtEnd()) return internal::EndOfInputError();
  // Holds the raw text of each element. The whole array is scanned and Finish() checked before any
  // element is decoded, so broken syntax late in the array is reported ahead of a bad detail near
  // its start.
  std::vector<std::string_view> elements;
  switch (r.Peek()) {
    case json::Kind::kNull:
      UTIL_RETURN_IF_ERROR(r.ReadNull());
      break;
    case json::Kind::kArray: {
      bool more;
      UTIL_RETURN_IF_ERROR(r.BeginArray(&more));
      while (more) {
        UTIL_RETURN_IF_ERROR(r.SkipValue(&elements.emplace_back()));
        UTIL_RETURN_IF_ERROR(r.NextElement(&more));
      }
      break;
    }
    default:
      return internal::Mismatch(r, internal::ReadContext{}, "[]APIStatusDetail");
  }
  UTIL_RETURN_IF_ERROR(r.Finish());
  APIStatusDetailList details;
  details.reserve(elements.size());
  for (std::string_view element : elements) {
    auto detail = unmarshalAPIStatusDetail(element);
    if (!detail.ok()) return detail.error();
    details.push_back(std::move(*detail));
  }
  return details;
}

std::string WriteJSON(const VastrelapiStatus& status) {
  json::Writer w;
  w.Raw('{');
  bool first = true;
  // Puts a comma before each member but the first, whichever members are left out. The key is
  // written without escaping, so it must be plain text such as the literals used below.
  auto member = [&](std::string_view key) {
    if (!first) w.Raw(',');
    first = false;
    w.Raw('"');
    w.Raw(key);
    w.Raw("\":");
  };
  // Zero and empty values are omitted: Code 5 with only Message "gone" gives
  // {"code":5,"message":"gone"}, and a default status gives {}.
  if (status.Code != 0) {
    member("code");
    w.Int(status.Code);
  }
  if (!status.Error.empty()) {
    member("error");
    w.String(status.Error);
  }
  if (!status.Message.empty()) {
    member("message");
    w.String(status.Message);
  }
  if (!status.Details().empty()) {
    member("details");
    w.Raw('[');
    for (size_t i = 0; i < status.Details().size(); ++i) {
      if (i != 0) w.Raw(',');
      const auto& d = status.Details()[i];
      // A null pointer is written as null, which keeps the elements after it at their own index.
      w.Raw(d ? d->MarshalJSON() : "null");
    }
    w.Raw(']');
  }
  w.Raw('}');
  return w.Take();
}

util::Status ReadJSON(std::string_view text, VastrelapiStatus* out) {
  json::Reader r(text);
  if (r.AtEnd()) return internal::EndOfInputError();
  int32_t code = 0;
  std::string message, error;
  // Stays empty only when no details member was seen, since a JSON value present in the text has
  // at least one character, even [] or null. If the member is repeated, the last text wins and the
  // earlier ones are not decoded.
  std::string_view raw_details;
  if (r.Peek() == json::Kind::kNull) {
    // A top-level null is accepted and resets the record to its defaults, because the untouched
    // locals are assigned at the end.
    UTIL_RETURN_IF_ERROR(r.ReadNull());
  } else {
    if (r.Peek() != json::Kind::kObject) {
      return internal::Mismatch(r, internal::ReadContext{}, "VastrelapiStatus");
    }
    bool more;
    std::string_view key;
    UTIL_RETURN_IF_ERROR(r.BeginObject(&more, &key));
    while (more) {
      const internal::ReadContext ctx{"VastrelapiStatus", key};
      if (key == "code") {
        UTIL_RETURN_IF_ERROR(internal::Codec<int32_t>::Read(r, &code, {ctx.record, "code"}));
      } else if (key == "details") {
        UTIL_RETURN_IF_ERROR(r.SkipValue(&raw_details));
      } else if (key == "message") {
        UTIL_RETURN_IF_ERROR(
            internal::Codec<std::string>::Read(r, &message, {ctx.record, "message"}));
      } else if (key == "error") {
        UTIL_RETURN_IF_ERROR(internal::Codec<std::string>::Read(r, &error, {ctx.record, "error"}));
      } else {
        UTIL_RETURN_IF_ERROR(r.SkipValue());
      }
      UTIL_RETURN_IF_ERROR(r.NextMember(&more, &key));
    }
  }
  UTIL_RETURN_IF_ERROR(r.Finish());
  APIStatusDetailList details;
  // Details are decoded after the rest of the object has been read, so a bad code or trailing text
  // is reported before a bad detail, whatever the member order.
  if (!raw_details.empty()) {
    auto read = UnmarshalAPIStatusDetailSlice(raw_details);
    if (!read.ok()) return read.error();
    details = std::move(*read);
  }
  // Nothing from here on returns an error, which is what keeps the record unchanged on failure.
  // New fallible steps belong above this point.
  out->Code = code;
  out->SetDetails(std::move(details));
  out->Message = std::move(message);
  out->Error = std::move(error);
  return {};
}

// Error and Message are copied in as they are, without quotes or escapes, so the result is for
// people to read and cannot be parsed back reliably.
std::string Print(const VastrelapiStatus& status) {
  std::string out = "&{Code:";
  out += std::to_string(status.Code);
  out += " detailsField:[";
  for (size_t i = 0; i < status.Details().size(); ++i) {
    if (i != 0) out += ' ';
    const auto& d = status.Details()[i];
    out += d ? d->String() : "<nil>";
  }
  out += "] Error:";
  out += status.Error;
  out += " Message:";
  out += status.Message;
  out += '}';
  return out;
}

// Only the details are checked. The walk stops at the first failing one, so the composite holds at
// most one failure.
util::Status Validate(const VastrelapiStatus& status, const Formats* formats) {
  std::vector<util::Error> failures;
  for (size_t i = 0; i < status.Details().size(); ++i) {
    const auto& d = status.Details()[i];
    // Null entries are skipped but still counted: in a list of null followed by a failing detail,
    // the failure is named "details.1".
    if (!d) continue;
    util::Status s = d->Validate(formats);
    if (!s.ok()) {
      failures.push_back(internal::NameFailure(s.error(), "details." + std::to_string(i)));
      break;
    }
  }
  if (failures.empty()) return {};
  return internal::CompositeFailure(std::move(failures));
}

std::string VastrelapiStatus::MarshalJSON() const { return WriteJSON(*this); }
util::Status VastrelapiStatus::UnmarshalJSON(std::string_view text) { return ReadJSON(text, this); }
util::Status VastrelapiStatus::Validate(const Formats* formats) const {
  return models::Validate(*this, formats);
}
util::Result<std::string> VastrelapiStatus::MarshalBinary() const { return WriteJSON(*this); }
util::Status VastrelapiStatus::UnmarshalBinary(std::string_view bytes) {
  // Reads into a separate record and moves it in whole, so a failed read leaves this one as it
  // was.
  VastrelapiStatus fresh;
  UTIL_RETURN_IF_ERROR(ReadJSON(bytes, &fresh));
  *this = std::move(fresh);
  return {};
}

}  // namespace vastrel::models
