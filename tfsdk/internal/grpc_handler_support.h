// What the gRPC handlers (tfsdk/internal/grpc_*_handlers.cpp) share: the guard that turns an
// escaping exception into a diagnostic, the codec of one type's values, and the lookup of the type
// a request names. Nothing outside the handlers includes this.
#ifndef TFSDK_INTERNAL_GRPC_HANDLER_SUPPORT_H_
#define TFSDK_INTERNAL_GRPC_HANDLER_SUPPORT_H_

#include <exception>
#include <string>
#include <utility>

#include "tfsdk/internal/crash.h"
#include "tfsdk/internal/grpc_provider.h"
#include "tfsdk/internal/proto_convert.h"
#include "util/format.h"

namespace tfsdk {

namespace grpc_internal {

// Runs a handler body; an escaping exception becomes an error diagnostic rather than the end of
// the process.
template <class Response, class Body>
grpc::Status Guarded(const char* rpc, Response* resp, Body body) {
  // Provider code runs on the server's worker threads: a stack overflow there must be reported.
  EnsureThreadCrashStack();
  Diagnostics diags;
  try {
    body(&diags);
  } catch (const std::exception& e) {
    diags.push_back(ErrorDiagnostic("Internal error in the provider",
                                    util::Format("%s failed: %s", rpc, e.what())));
  } catch (...) {
    diags.push_back(
        ErrorDiagnostic("Internal error in the provider", util::Format("%s failed", rpc)));
  }
  AppendDiagnostics(diags, resp->mutable_diagnostics());
  return grpc::Status::OK;
}

// Decodes and encodes the values of one type; a value that does not fit is an error diagnostic
// naming the request or answer field.
class Codec {
 public:
  Codec(const HostType& type, Diagnostics* diags) : type_(type), diags_(diags) {}

  // False, with the diagnostic, when `dv` does not decode.
  bool Decode(const tfplugin5::DynamicValue& dv, const char* field, Value* out) const {
    auto v = DecodeDynamicValue(dv, type_);
    if (!v.ok()) {
      diags_->push_back(ErrorDiagnostic("Invalid value from Terraform",
                                        util::Format("cannot decode %s: %v", field, v.error())));
      return false;
    }
    *out = std::move(*v);
    return true;
  }

  void Encode(const Value& value, const char* field, tfplugin5::DynamicValue* out) const {
    if (auto st = EncodeDynamicValue(value, type_, out); !st.ok()) {
      diags_->push_back(ErrorDiagnostic("Invalid value from the provider",
                                        util::Format("cannot encode %s: %v", field, st.error())));
    }
  }

 private:
  const HostType& type_;
  Diagnostics* diags_;
};

}  // namespace grpc_internal

template <class Type>
const Type* ProviderServer::TypeTable<Type>::Find(const std::string& type_name,
                                                  Diagnostics* diags) const {
  auto it = types.find(type_name);
  if (it != types.end()) return &it->second;
  diags->push_back(unknown(type_name));
  return nullptr;
}

template <class Type, class Request, class Response, class Body>
grpc::Status ProviderServer::OnType(const TypeTable<Type>& table, const char* rpc,
                                    const Request& req, Response* resp, Body body) const {
  return grpc_internal::Guarded(rpc, resp, [&](Diagnostics* diags) {
    const Type* t = table.Find(req.type_name(), diags);
    if (t == nullptr) return;
    body(*t, grpc_internal::Codec(*t->type, diags), diags);
  });
}

}  // namespace tfsdk

#endif  // TFSDK_INTERNAL_GRPC_HANDLER_SUPPORT_H_
