#include "vastrel/internal/client/operation.h"

#include <cctype>

namespace vastrel::client {

std::string ResultPrefix(const Descriptor& d, int status, std::string_view word) {
  std::string id(d.id);
  // Lowers the first letter only, so "GetWorkload" becomes "getWorkload"; tolower is undefined for
  // a negative char, hence the cast.
  if (!id.empty()) id[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(id[0])));
  return util::Format("[%s %s][%d] %s%s  ", d.method, d.path, status, id, word);
}

std::string DefaultPrefix(const Descriptor& d, int status) {
  return util::Format("[%s %s][%d] %s default  ", d.method, d.path, status, d.id);
}

const CallFailure* FailureOf(const util::Error& err) {
  for (const util::Error* e = &err; e != nullptr; e = e->cause()) {
    if (const CallFailure* f = e->detail<CallFailure>()) return f;
  }
  return nullptr;
}

util::Error WithCallFailure(const util::Error& err, CallFailure failure) {
  util::Error wrapped(err.message(), err.kind());
  if (err.http_status()) wrapped.set_http_status(*err.http_status());
  wrapped.set_cause(err);
  wrapped.set_detail(std::move(failure));
  return wrapped;
}

namespace {

util::Status OptionalQuery(rest::ClientRequest& request, std::string name,
                           const std::optional<std::string>& value) {
  if (!value || value->empty()) return util::Status::Ok();
  return request.SetQueryParam(std::move(name), {*value});
}

}  // namespace

util::Status PageParams::Write(rest::ClientRequest& request) const {
  UTIL_RETURN_IF_ERROR(OptionalQuery(request, "page_request.after", PageRequestAfter));
  UTIL_RETURN_IF_ERROR(OptionalQuery(request, "page_request.filter", PageRequestFilter));
  UTIL_RETURN_IF_ERROR(OptionalQuery(request, "page_request.first", PageRequestFirst));
  return OptionalQuery(request, "page_request.sort_by", PageRequestSortBy);
}

}  // namespace vastrel::client
