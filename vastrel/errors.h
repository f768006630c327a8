// Errors of the provider: the credential errors, the mapping that turns a refused token request
// into one, and apiError, the one place where the failure of an API call is worded for a person.
//
//   APICall call{.verb = "create", .noun = "compute workload",
//                .resource_type = "vastrel_compute_workload", .object = "web",
//                .stack_id = "h6-stack", .slug = "web"};
//   return apiError(call, err);
//   // summary: creating compute workload "web": stack "h6-stack" not found
//   // detail:  HTTP status: 404 Not Found
//   //          API code 5: stack "h6-stack" not found
//   //          Request: POST /workload/v1/stacks/h6-stack/workloads
//   //          Hint: check the provider's stack_id ...
//   //
//   //          failed to create compute workload: [POST /workload/v1/stacks/{stack_id}/...
#ifndef VASTREL_ERRORS_H_
#define VASTREL_ERRORS_H_

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tfsdk/diagnostics.h"
#include "util/error.h"

namespace vastrel {

// The API credentials of the provider were refused.
inline constexpr util::ErrorKind kCredential{200};

// "invalid or unknown Vastrel client ID", kind kCredential.
util::Error InvalidClientIDError();
// "invalid Vastrel client secret", kind kCredential.
util::Error InvalidClientSecretError();

// The credential error that `err` stands for, or `err` unchanged. Only an HTTP exchange error
// (kTransport) whose cause is an OAuth2 retrieve error is mapped: a token endpoint answer of 401
// gives InvalidClientSecretError, 404 gives InvalidClientIDError; any other status stays as it is.
util::Error NewVastrelError(const util::Error& err);

// Maps a field that the API or a record's validation names ("networkPolicy.spec.ingress.0.action")
// to the configuration's attribute path (ingress[0].action); nullopt when there is none.
using FieldPathFunc = std::function<std::optional<tfsdk::AttributePath>(std::string_view field)>;

// What a failed API call was doing, and to which object.
struct APICall {
  std::string_view verb{};           // "create": today's text is "failed to create <noun>: ..."
  std::string_view noun{};           // "compute workload"
  std::string_view resource_type{};  // "vastrel_compute_workload": the import hint's address
  std::string object{};              // the object's configured name ("web"); may be empty
  std::string id{};                  // the object's ID, when known
  std::string stack_id{};            // the provider's stack_id
  std::string slug{};                // the configured slug, for the hint of a 409
  std::string existing_id{};         // the ID of the object that already holds the slug (409)
  // Which settings hold the credentials: "access_token", or "client_id and client_secret".
  std::string credentials{};
  // What to add to a hint about the credentials (a setting that looks like a path but names no
  // file).
  std::vector<std::string> credential_hints{};
  FieldPathFunc field_path{};
};

// The error of a failed API call. Its message() is today's text, unchanged: "failed to <verb>
// <noun>: %v" around the call's error (a refused token request mapped by NewVastrelError first),
// so nothing that searches for it breaks; its cause is that mapped error. It carries a
// tfsdk::ErrorReport, which the host shows:
// - summary: "<verb-ing> <noun> \"<object>\": <what happened>" (the object's ID when it has no
//   name), what happened being the API's message, the credential error, the status line
//   ("the API answered 502 Bad Gateway, not JSON"), or the transport failure;
// - detail, one line each where known: "HTTP status: <status line>", "API code <n>: <message>",
//   "Answer: <media type>, <n> bytes" (for an answer that is not JSON), "Request: <METHOD>
//   <path as sent>", "Hint: ..." for the known cases (404 naming the stack, 409, 401, 403, 429,
//   5xx, refused client ID or secret), then a blank line and today's text;
// - attribute: the configuration path of the first field that the API's bad-request details
//   name (or that its message starts with, "spec.ingress.0.action: ...") and `field_path` maps.
util::Error apiError(const APICall& call, const util::Error& err);
// The same with another text in place of today's ("<today's text>; <what was found then>"): the
// error's message() and the end of its detail.
util::Error apiError(const APICall& call, const util::Error& err, std::string text);

// The -ing form of a verb of APICall ("create" -> "creating", "read" -> "reading").
std::string Gerund(std::string_view verb);

}  // namespace vastrel

#endif  // VASTREL_ERRORS_H_
