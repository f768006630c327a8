// The frame every API operation is an instance of. An operation is a parameter record and a
// descriptor type `Op`:
//
//   struct GetWorkloadParams final
//       : Params<StackIDParam<"stack_id">, WorkloadIDParam<"workload_id">> {};
//   struct GetWorkloadOp {
//     static constexpr Descriptor kDescriptor{.id = "GetWorkload", .method = "GET",
//                                             .path = "/workload/v1/stacks/{stack_id}/...",
//                                             .ok_word = "Ok"};
//     using Params = GetWorkloadParams;                 // filled by the caller
//     using Payload = models::V1GetWorkloadResponse;    // the 200 answer's body
//   };
//
// `Params<Members...>` declares the record from its members (the body, the page members, the path
// members and the placeholders they fill) and writes the request from them; the frame gives the
// operation its result records (`OKResult<Op>` ... `DefaultResult<Op>`), its reader (`Reader<Op>`)
// and its call (`Call<Op>`).
//
// Outcomes of a call:
//   - the declared success status: the success record (OK, or NoContent for deletes, whose body is
//     never read);
//   - a declared error status (400 where the operation declares it, 401, 500): an error of kind
//     kHttpStatus whose message is the record's Error() text and whose detail<R>() is the record;
//     it has no http_status();
//   - any other status: the default record, as an error of kind kHttpStatus with http_status()
//     set to the status (its Code()) and the record as detail. This holds for an undeclared 2xx
//     too, so that it is never taken for a success with an empty payload;
//   - transport, media-type and decoding failures: those errors, unchanged.
// An error status that the runtime's retrier sent more than once ends in " (after N attempts)".
// Every failure comes back wrapped once (FailureOf): the wrapper has the failure's own text, kind
// and HTTP status, its cause is the failure itself, and it carries the operation's descriptor and
// what was seen of the exchange. RecordOf<R>(err) reaches the error-status record.
#ifndef VASTREL_INTERNAL_CLIENT_OPERATION_H_
#define VASTREL_INTERNAL_CLIENT_OPERATION_H_

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "rest/runtime.h"
#include "util/error.h"
#include "util/format.h"
#include "vastrel/internal/models/record.h"
#include "vastrel/internal/models/status.h"

namespace vastrel::client {

// The format registry handed from a facade to its readers; empty in this provider.
using Formats = models::Formats;

// What sets one operation apart.
struct Descriptor {
  std::string_view id;      // "CreateWorkload"
  std::string_view method;  // "POST"
  std::string_view path;    // the pattern, placeholders in braces
  // The status word of the 200 record's text: "Ok" in Compute, "OK" in IPAM.
  std::string_view ok_word = "Ok";
  int success_status = 200;  // 204 for deletes: no payload
  bool declares_bad_request = false;
};

// "[POST /workload/v1/stacks/{stack_id}/workloads][401] createWorkloadUnauthorized  ": the
// method and pattern, the status, the ID with a lower-case first letter and `word`, two blanks.
std::string ResultPrefix(const Descriptor& d, int status, std::string_view word);
// "[POST /workload/v1/stacks/{stack_id}/workloads][404] CreateWorkload default  "
std::string DefaultPrefix(const Descriptor& d, int status);

template <class Op>
struct OKResult {
  typename Op::Payload Payload{};
  std::string Error() const {
    return ResultPrefix(Op::kDescriptor, 200, Op::kDescriptor.ok_word) + models::Print(Payload);
  }
};

template <class Op>
struct NoContentResult {
  std::string Error() const {
    std::string text = ResultPrefix(Op::kDescriptor, 204, "NoContent");
    text.pop_back();  // one blank after the word, no payload
    return text;
  }
};

template <class Op>
struct BadRequestResult {
  models::VastrelapiStatus Payload{};
  std::string Error() const { return Payload.Message; }
};

template <class Op>
struct UnauthorizedResult {
  models::VastrelapiStatus Payload{};
  std::string Error() const {
    return ResultPrefix(Op::kDescriptor, 401, "Unauthorized") + models::Print(Payload);
  }
};

template <class Op>
struct InternalServerErrorResult {
  models::VastrelapiStatus Payload{};
  std::string Error() const {
    return ResultPrefix(Op::kDescriptor, 500, "InternalServerError") + models::Print(Payload);
  }
};

template <class Op>
struct DefaultResult {
  int _statusCode = 0;
  models::VastrelapiStatus Payload{};
  int Code() const { return _statusCode; }
  std::string Error() const {
    return DefaultPrefix(Op::kDescriptor, _statusCode) + models::Print(Payload);
  }
};

template <class Op>
using SuccessResult =
    std::conditional_t<Op::kDescriptor.success_status == 204, NoContentResult<Op>, OKResult<Op>>;

// Hands a record to the runtime's producers.
template <class R>
class RecordBody final : public rest::BodySource {
 public:
  explicit RecordBody(const R* record) : record_(record) {}
  util::Result<std::string> EncodeJSON() const override { return models::EncodeBody(*record_); }

 private:
  const R* record_;
};

// Lets the runtime's consumers decode into a record.
template <class R>
class RecordTarget final : public rest::ConsumerTarget {
 public:
  explicit RecordTarget(R* record) : record_(record) {}
  util::Status ReadJSON(std::string_view body) override { return models::ReadJSON(body, record_); }

 private:
  R* record_;
};

// --- Parameter records ---------------------------------------------------------------------

// A placeholder's name as a template argument: StackIDParam<"stack_id">.
template <std::size_t N>
struct Placeholder {
  constexpr Placeholder(const char (&text)[N]) { std::copy_n(text, N, name); }  // NOLINT: implicit
  std::string_view view() const { return {name, N - 1}; }
  char name[N];
};

// The members a parameter record is made of. Each writes itself into the request.

// `Body`, the request envelope, sent as the body when present.
template <class R>
struct BodyParam {
  std::optional<R> Body{};
  util::Status Write(rest::ClientRequest& request) const {
    if (!Body) return util::Status::Ok();
    return request.SetBodyParam(std::make_shared<RecordBody<R>>(&*Body));
  }
};

// The four page members of a listing, sent as the query values page_request.after, .filter,
// .first and .sort_by, each only when present and not empty.
struct PageParams {
  std::optional<std::string> PageRequestAfter{};
  std::optional<std::string> PageRequestFilter{};
  std::optional<std::string> PageRequestFirst{};
  std::optional<std::string> PageRequestSortBy{};
  util::Status Write(rest::ClientRequest& request) const;
};

// Declares `<Member>Param<kName>`: a text member `<Member>` that fills the path placeholder
// `kName`, even when empty. The placeholder is the operation's, so one member may fill different
// ones (NetworkPolicyID fills {network_policy.id} or {network_policy_id}).
#define VASTREL_PATH_PARAM(Member)                                    \
  template <Placeholder kName>                                        \
  struct Member##Param {                                              \
    std::string Member{};                                             \
    util::Status Write(rest::ClientRequest& request) const {          \
      return request.SetPathParam(std::string(kName.view()), Member); \
    }                                                                 \
  }

// The path member both services have.
VASTREL_PATH_PARAM(StackID);

// A parameter record: `Members` in order, then the three members every record ends with. Its
// request writer sets the timeout and then has each member write itself; the first failure ends
// it. An operation's record is a type of its own: `struct XParams final : Params<...> {};`.
template <class... Members>
struct Params : Members... {
  std::chrono::milliseconds timeout{0};    // zero keeps the runtime's default timeout
  std::optional<rest::Context> Context{};  // when set, the call runs under it alone, timeout unused
  std::shared_ptr<const rest::HttpClient> HTTPClient{};  // replaces the runtime's client when set

  util::Status WriteToRequest(rest::ClientRequest& request, const Formats&) const {
    util::Status status = request.SetTimeout(timeout);
    if (status.ok()) (void)((status = Members::Write(request)).ok() && ...);
    return status;
  }
};

// Decodes the body into `*out` with `consumer`; an empty body leaves `*out` as it is.
template <class R>
util::Status DecodeBody(const rest::HttpResponse& response, const rest::Consumer& consumer,
                        R* out) {
  RecordTarget<R> target(out);
  util::Status st = consumer(response.body, target);
  if (!st.ok() && models::IsEndOfInput(st.error())) return util::Status::Ok();
  return st;
}

// The error that carries an error-status record. Only default records set the HTTP status.
template <class R>
util::Error ResultError(R record, std::optional<int> status) {
  util::Error err(record.Error(), util::ErrorKind::kHttpStatus);
  if (status) err.set_http_status(*status);
  err.set_detail(std::move(record));
  return err;
}

// The attachment of every failed call: which operation, and how far its exchange got.
struct CallFailure {
  Descriptor descriptor{};
  rest::Exchange exchange{};
  // The status record of an error-status answer, as decoded from its body.
  std::optional<models::VastrelapiStatus> status{};
};

// The CallFailure of a failed call (found on `err` or along its causes), or nullptr.
const CallFailure* FailureOf(const util::Error& err);

// The error-status record R of a failed call (found on `err` or along its causes), or nullptr.
template <class R>
const R* RecordOf(const util::Error& err) {
  for (const util::Error* e = &err; e != nullptr; e = e->cause()) {
    if (const R* r = e->detail<R>()) return r;
  }
  return nullptr;
}

// `err` wrapped as described at the top of this file.
util::Error WithCallFailure(const util::Error& err, CallFailure failure);

template <class Op>
struct Reader {
  const Formats* formats = nullptr;

  // Maps the answer to the operation's result records by status (see the top of this file).
  util::Result<SuccessResult<Op>> ReadResponse(const rest::HttpResponse& response,
                                               const rest::Consumer& consumer) const {
    constexpr const Descriptor& d = Op::kDescriptor;
    const int code = response.status;
    if (code == d.success_status) {
      if constexpr (d.success_status == 204) {
        return NoContentResult<Op>{};
      } else {
        OKResult<Op> ok;
        UTIL_RETURN_IF_ERROR(DecodeBody(response, consumer, &ok.Payload));
        return ok;
      }
    }
    if (code == 400 && d.declares_bad_request)
      return ReadError<BadRequestResult<Op>>(response, consumer);
    if (code == 401) return ReadError<UnauthorizedResult<Op>>(response, consumer);
    if (code == 500) return ReadError<InternalServerErrorResult<Op>>(response, consumer);
    DefaultResult<Op> result;
    result._statusCode = code;
    UTIL_RETURN_IF_ERROR(DecodeBody(response, consumer, &result.Payload));
    return ResultError(std::move(result), code);
  }

 private:
  template <class R>
  static util::Error ReadError(const rest::HttpResponse& response, const rest::Consumer& consumer) {
    R record;
    util::Status st = DecodeBody(response, consumer, &record.Payload);
    if (!st.ok()) return st.error();
    return ResultError(std::move(record), std::nullopt);
  }
};

// Runs one operation: writes the request from `params` (absent: defaults with the runtime's
// timeout), submits it to `runtime` and returns the reader's outcome.
template <class Op>
util::Result<SuccessResult<Op>> Call(const rest::Runtime& runtime, const Formats& formats,
                                     const typename Op::Params* params) {
  constexpr const Descriptor& d = Op::kDescriptor;
  typename Op::Params defaults;
  if (params == nullptr) {
    defaults.timeout = runtime.default_timeout();
    params = &defaults;
  }
  Reader<Op> reader{&formats};
  std::optional<util::Result<SuccessResult<Op>>> outcome;

  rest::Operation op;
  op.id = std::string(d.id);
  op.method = std::string(d.method);
  op.path_pattern = std::string(d.path);
  op.writer = [params, &formats](rest::ClientRequest& request) {
    return params->WriteToRequest(request, formats);
  };
  op.reader = [&reader, &outcome](const rest::HttpResponse& response,
                                  const rest::Consumer& consumer) {
    outcome.emplace(reader.ReadResponse(response, consumer));
    if (!outcome->ok() && response.attempts > 1) {
      outcome.emplace(rest::WithAttempts(outcome->error(), response.attempts));
    }
    return util::Status::Ok();
  };
  op.context = params->Context;
  op.client = params->HTTPClient;
  rest::Exchange exchange;
  op.exchange = &exchange;

  util::Status submitted = runtime.Submit(op);
  if (!submitted.ok()) return WithCallFailure(submitted.error(), {d, std::move(exchange)});
  if (!outcome) {
    return util::Error(util::Format("%s: no answer was read", d.id), util::ErrorKind::kInternal);
  }
  if (!outcome->ok()) {
    const util::Error& err = outcome->error();
    CallFailure failure{d, std::move(exchange), std::nullopt};
    if (const auto* r = RecordOf<DefaultResult<Op>>(err)) failure.status = r->Payload;
    if (const auto* r = RecordOf<BadRequestResult<Op>>(err)) failure.status = r->Payload;
    if (const auto* r = RecordOf<UnauthorizedResult<Op>>(err)) failure.status = r->Payload;
    if (const auto* r = RecordOf<InternalServerErrorResult<Op>>(err)) failure.status = r->Payload;
    return WithCallFailure(err, std::move(failure));
  }
  return std::move(*outcome);
}

// What a facade's implementation holds: the runtime its calls go through and the format registry
// its readers get. `Run<Op>` is Call<Op> over them.
class Service {
 public:
  Service(std::shared_ptr<const rest::Runtime> runtime, Formats registry)
      : transport(std::move(runtime)), formats(std::move(registry)) {}

 protected:
  template <class Op>
  util::Result<SuccessResult<Op>> Run(const typename Op::Params* params) const {
    return Call<Op>(*transport, formats, params);
  }

  std::shared_ptr<const rest::Runtime> transport;
  Formats formats;
};

}  // namespace vastrel::client

#endif  // VASTREL_INTERNAL_CLIENT_OPERATION_H_
