// The error body of the API, `VastrelapiStatus`, and its typed details.
//
// Each detail names its kind in an `@type` member: kDetailTypeURLPrefix + "vastrel.rpc." + the
// kind's name (the base kind uses the bare "apiStatusDetail"). The status reader dispatches on that
// text; the kind writers write it after the body's members.
//
//   models::VastrelapiStatus status;
//   util::Status s = models::ReadJSON(body, &status);
//   for (const auto& d : status.Details()) use(d->AtType());
#ifndef VASTREL_INTERNAL_MODELS_STATUS_H_
#define VASTREL_INTERNAL_MODELS_STATUS_H_

#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "util/error.h"
#include "vastrel/internal/models/record.h"

namespace vastrel::models {

// The host-name prefix of every named detail kind's @type text; readers and writers share it.
inline constexpr std::string_view kDetailTypeURLPrefix = "types.vastrel.dev/";

// The interface of every detail kind.
class APIStatusDetail {
 public:
  virtual ~APIStatusDetail() = default;

  // The kind's fixed @type text.
  virtual std::string AtType() const = 0;
  // Has no effect: a detail's @type is fixed by its kind.
  virtual void SetAtType(std::string_view /*at_type*/) {}
  // The kind's validation walk.
  virtual util::Status Validate(const Formats* formats = nullptr) const = 0;

  // The kind writer: the body's members, then "@type".
  virtual std::string MarshalJSON() const = 0;
  // The detail on one line, as it appears inside a printed status record.
  virtual std::string String() const = 0;
};

using APIStatusDetailList = std::vector<std::shared_ptr<APIStatusDetail>>;

// The base kind: @type "apiStatusDetail", no data. Written as {"@type":"apiStatusDetail"}.
struct apiStatusDetail final : APIStatusDetail {
  std::string AtType() const override;
  util::Status Validate(const Formats* formats = nullptr) const override;
  std::string MarshalJSON() const override;
  std::string String() const override;
};

// Element records of the detail bodies' lists.
struct VastrelRPCBadRequestFieldViolation {
  std::string Description{};
  std::string Field{};

  static constexpr std::string_view kRecordName = "VastrelRPCBadRequestFieldViolation";
  static auto Fields() {
    using Self = VastrelRPCBadRequestFieldViolation;
    return std::make_tuple(VASTREL_FIELD(Description, "description", kIfSet),
                           VASTREL_FIELD(Field, "field", kIfSet));
  }
};

struct VastrelRPCHelpLink {
  std::string Description{};
  std::string URL{};

  static constexpr std::string_view kRecordName = "VastrelRPCHelpLink";
  static auto Fields() {
    using Self = VastrelRPCHelpLink;
    return std::make_tuple(VASTREL_FIELD(Description, "description", kIfSet),
                           VASTREL_FIELD(URL, "url", kIfSet));
  }
};

struct VastrelRPCPreconditionFailureViolation {
  std::string Description{};
  std::string Subject{};
  std::string Type{};

  static constexpr std::string_view kRecordName = "VastrelRPCPreconditionFailureViolation";
  static auto Fields() {
    using Self = VastrelRPCPreconditionFailureViolation;
    return std::make_tuple(VASTREL_FIELD(Description, "description", kIfSet),
                           VASTREL_FIELD(Subject, "subject", kIfSet),
                           VASTREL_FIELD(Type, "type", kIfSet));
  }
};

struct VastrelRPCQuotaFailureViolation {
  std::string Description{};
  std::string Subject{};

  static constexpr std::string_view kRecordName = "VastrelRPCQuotaFailureViolation";
  static auto Fields() {
    using Self = VastrelRPCQuotaFailureViolation;
    return std::make_tuple(VASTREL_FIELD(Description, "description", kIfSet),
                           VASTREL_FIELD(Subject, "subject", kIfSet));
  }
};

// Body records of the named kinds (plain records).
struct VastrelRPCBadRequestAllOf1 {
  std::optional<std::vector<std::optional<VastrelRPCBadRequestFieldViolation>>> FieldViolations{};

  static constexpr std::string_view kRecordName = "VastrelRPCBadRequestAllOf1";
  static auto Fields() {
    using Self = VastrelRPCBadRequestAllOf1;
    return std::make_tuple(
        VASTREL_FIELD(FieldViolations, "fieldViolations", kAlways, kEachElement));
  }
};

struct VastrelRPCHelpAllOf1 {
  std::optional<std::vector<std::optional<VastrelRPCHelpLink>>> Links{};

  static constexpr std::string_view kRecordName = "VastrelRPCHelpAllOf1";
  static auto Fields() {
    using Self = VastrelRPCHelpAllOf1;
    return std::make_tuple(VASTREL_FIELD(Links, "links", kAlways, kEachElement));
  }
};

struct VastrelRPCLocalizedMessageAllOf1 {
  std::string Locale{};
  std::string Message{};

  static constexpr std::string_view kRecordName = "VastrelRPCLocalizedMessageAllOf1";
  static auto Fields() {
    using Self = VastrelRPCLocalizedMessageAllOf1;
    return std::make_tuple(VASTREL_FIELD(Locale, "locale", kIfSet),
                           VASTREL_FIELD(Message, "message", kIfSet));
  }
};

struct VastrelRPCPreconditionFailureAllOf1 {
  std::optional<std::vector<std::optional<VastrelRPCPreconditionFailureViolation>>> Violations{};

  static constexpr std::string_view kRecordName = "VastrelRPCPreconditionFailureAllOf1";
  static auto Fields() {
    using Self = VastrelRPCPreconditionFailureAllOf1;
    return std::make_tuple(VASTREL_FIELD(Violations, "violations", kAlways, kEachElement));
  }
};

struct VastrelRPCQuotaFailureAllOf1 {
  std::optional<std::vector<std::optional<VastrelRPCQuotaFailureViolation>>> Violations{};

  static constexpr std::string_view kRecordName = "VastrelRPCQuotaFailureAllOf1";
  static auto Fields() {
    using Self = VastrelRPCQuotaFailureAllOf1;
    return std::make_tuple(VASTREL_FIELD(Violations, "violations", kAlways, kEachElement));
  }
};

struct VastrelRPCRequestInfoAllOf1 {
  std::string RequestID{};
  std::string ServingData{};

  static constexpr std::string_view kRecordName = "VastrelRPCRequestInfoAllOf1";
  static auto Fields() {
    using Self = VastrelRPCRequestInfoAllOf1;
    return std::make_tuple(VASTREL_FIELD(RequestID, "requestId", kIfSet),
                           VASTREL_FIELD(ServingData, "servingData", kIfSet));
  }
};

struct VastrelRPCResourceInfoAllOf1 {
  std::string Description{};
  std::string Owner{};
  std::string ResourceName{};
  std::string ResourceType{};

  static constexpr std::string_view kRecordName = "VastrelRPCResourceInfoAllOf1";
  static auto Fields() {
    using Self = VastrelRPCResourceInfoAllOf1;
    return std::make_tuple(VASTREL_FIELD(Description, "description", kIfSet),
                           VASTREL_FIELD(Owner, "owner", kIfSet),
                           VASTREL_FIELD(ResourceName, "resourceName", kIfSet),
                           VASTREL_FIELD(ResourceType, "resourceType", kIfSet));
  }
};

struct VastrelRPCRetryInfoAllOf1 {
  std::string RetryDelay{};

  static constexpr std::string_view kRecordName = "VastrelRPCRetryInfoAllOf1";
  static auto Fields() {
    using Self = VastrelRPCRetryInfoAllOf1;
    return std::make_tuple(VASTREL_FIELD(RetryDelay, "retryDelay", kIfSet));
  }
};

// A named detail kind: its body's fields are its own; `Kind::kKindName` is the name after
// "vastrel.rpc.".
template <class Kind, class Body>
class NamedDetail : public APIStatusDetail, public Body {
 public:
  using BodyRecord = Body;

  std::string AtType() const override;
  util::Status Validate(const Formats* formats = nullptr) const override;
  std::string MarshalJSON() const override;
  std::string String() const override;

  // The kind reader: the body's members, and an @type that must be exactly AtType(); otherwise
  // the code-422 "invalid @type value: %q" error and the detail is unchanged.
  util::Status UnmarshalJSON(std::string_view text);
  util::Result<std::string> MarshalBinary() const;
  util::Status UnmarshalBinary(std::string_view bytes);
};

struct VastrelRPCBadRequest final : NamedDetail<VastrelRPCBadRequest, VastrelRPCBadRequestAllOf1> {
  static constexpr std::string_view kKindName = "BadRequest";
};
struct VastrelRPCHelp final : NamedDetail<VastrelRPCHelp, VastrelRPCHelpAllOf1> {
  static constexpr std::string_view kKindName = "Help";
};
struct VastrelRPCLocalizedMessage final
    : NamedDetail<VastrelRPCLocalizedMessage, VastrelRPCLocalizedMessageAllOf1> {
  static constexpr std::string_view kKindName = "LocalizedMessage";
};
struct VastrelRPCPreconditionFailure final
    : NamedDetail<VastrelRPCPreconditionFailure, VastrelRPCPreconditionFailureAllOf1> {
  static constexpr std::string_view kKindName = "PreconditionFailure";
};
struct VastrelRPCQuotaFailure final
    : NamedDetail<VastrelRPCQuotaFailure, VastrelRPCQuotaFailureAllOf1> {
  static constexpr std::string_view kKindName = "QuotaFailure";
};
struct VastrelRPCRequestInfo final
    : NamedDetail<VastrelRPCRequestInfo, VastrelRPCRequestInfoAllOf1> {
  static constexpr std::string_view kKindName = "RequestInfo";
};
struct VastrelRPCResourceInfo final
    : NamedDetail<VastrelRPCResourceInfo, VastrelRPCResourceInfoAllOf1> {
  static constexpr std::string_view kKindName = "ResourceInfo";
};
struct VastrelRPCRetryInfo final : NamedDetail<VastrelRPCRetryInfo, VastrelRPCRetryInfoAllOf1> {
  static constexpr std::string_view kKindName = "RetryInfo";
};

extern template class NamedDetail<VastrelRPCBadRequest, VastrelRPCBadRequestAllOf1>;
extern template class NamedDetail<VastrelRPCHelp, VastrelRPCHelpAllOf1>;
extern template class NamedDetail<VastrelRPCLocalizedMessage, VastrelRPCLocalizedMessageAllOf1>;
extern template class NamedDetail<VastrelRPCPreconditionFailure,
                                  VastrelRPCPreconditionFailureAllOf1>;
extern template class NamedDetail<VastrelRPCQuotaFailure, VastrelRPCQuotaFailureAllOf1>;
extern template class NamedDetail<VastrelRPCRequestInfo, VastrelRPCRequestInfoAllOf1>;
extern template class NamedDetail<VastrelRPCResourceInfo, VastrelRPCResourceInfoAllOf1>;
extern template class NamedDetail<VastrelRPCRetryInfo, VastrelRPCRetryInfoAllOf1>;

// The error body of the API: a code, an error text, a message and typed details.
class VastrelapiStatus {
 public:
  int32_t Code = 0;
  std::string Error{};
  std::string Message{};

  const APIStatusDetailList& Details() const { return detailsField; }
  void SetDetails(APIStatusDetailList details) { detailsField = std::move(details); }

  // The status writer: code, error, message (each if set), then details when not empty.
  std::string MarshalJSON() const;
  // The status reader. On failure the record is unchanged.
  util::Status UnmarshalJSON(std::string_view text);
  util::Status Validate(const Formats* formats = nullptr) const;
  util::Result<std::string> MarshalBinary() const;
  util::Status UnmarshalBinary(std::string_view bytes);

 private:
  APIStatusDetailList detailsField;
};

// The free-function forms every record offers.
std::string WriteJSON(const VastrelapiStatus& status);
util::Status ReadJSON(std::string_view text, VastrelapiStatus* out);
// `&{Code:404 detailsField:[d1 d2] Error:... Message:...}`; each detail prints as its body record
// does (`&{RetryDelay:5s}`, the base kind as `&{}`).
std::string Print(const VastrelapiStatus& status);
util::Status Validate(const VastrelapiStatus& status, const Formats* formats = nullptr);

// The free-function forms for a single detail kind.
template <class Kind>
requires std::derived_from<Kind, APIStatusDetail> && requires { Kind::kKindName; }
std::string WriteJSON(const Kind& detail) { return detail.MarshalJSON(); }
template <class Kind>
requires std::derived_from<Kind, APIStatusDetail> && requires { Kind::kKindName; }
util::Status ReadJSON(std::string_view text, Kind* out) { return out->UnmarshalJSON(text); }

// Reads a JSON array of details (`null` gives an empty list); the first failing element ends
// the read.
util::Result<APIStatusDetailList> UnmarshalAPIStatusDetailSlice(std::string_view text);
// Reads one detail of the kind its @type names: missing or empty @type is the required failure
// (602, "@type in body is required"); an unknown one the code-422 "invalid @type value: %q".
util::Result<std::shared_ptr<APIStatusDetail>> unmarshalAPIStatusDetail(std::string_view text);

}  // namespace vastrel::models

#endif  // VASTREL_INTERNAL_MODELS_STATUS_H_
