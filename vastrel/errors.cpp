#include "vastrel/errors.h"

#include <utility>
#include <vector>

#include "rest/media_type.h"
#include "rest/oauth2.h"
#include "rest/runtime.h"
#include "util/format.h"
#include "vastrel/internal/client/operation.h"
#include "vastrel/internal/models/status.h"

namespace vastrel {

util::Error InvalidClientIDError() {
  return util::Error("invalid or unknown Vastrel client ID", kCredential);
}

util::Error InvalidClientSecretError() {
  return util::Error("invalid Vastrel client secret", kCredential);
}

util::Error NewVastrelError(const util::Error& err) {
  if (err.kind() != util::ErrorKind::kTransport || err.cause() == nullptr) return err;
  const util::Error* retrieve = err.cause()->Find(rest::kOAuth2Retrieve);
  if (retrieve == nullptr) return err;
  std::optional<int> status = retrieve->http_status();
  // An empty optional equals neither number, so an error without an HTTP status comes back
  // unchanged.
  if (status == 401) return InvalidClientSecretError();
  if (status == 404) return InvalidClientIDError();
  return err;
}

std::string Gerund(std::string_view verb) {
  std::string word(verb);
  std::string rest;
  if (size_t blank = word.find(' '); blank != std::string::npos) {
    rest = word.substr(blank);
    word.resize(blank);
  }
  if (!word.empty() && word.back() == 'e') word.pop_back();
  return word + "ing" + rest;
}

namespace {

bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// The most of the API's message that the summary and the code line show; the whole message is in
// today's text at the end.
constexpr size_t kMaxMessageBytes = 1024;

std::string Short(const std::string& text) {
  if (text.size() <= kMaxMessageBytes) return text;
  return text.substr(0, kMaxMessageBytes) +
         util::Format(" [... %d more bytes]", text.size() - kMaxMessageBytes);
}

std::string StatusLine(const rest::Exchange& x) {
  return x.status_line.empty() ? std::to_string(x.status) : x.status_line;
}

// The answer's media type, lower-cased and without parameters; the header as sent when it does not
// parse.
std::string MediaTypeOf(const rest::Exchange& x) {
  if (x.content_type.empty()) return std::string(rest::kJSONMime);
  util::Result<rest::MediaType> mt = rest::ParseMediaType(x.content_type);
  return mt.ok() ? mt->type : x.content_type;
}

// The object as the summary names it.
std::string Subject(const APICall& call) {
  std::string out = Gerund(call.verb) + " " + std::string(call.noun);
  if (!call.object.empty()) return out + " " + util::Quote(call.object);
  if (!call.id.empty()) return out + " with ID " + util::Quote(call.id);
  return out;
}

// The fields that the status record's bad-request details name, in order, then the field that its
// message begins with ("spec.ingress.0.action: ...", "workload.name is required").
std::vector<std::string> NamedFields(const models::VastrelapiStatus& status) {
  std::vector<std::string> out;
  for (const auto& detail : status.Details()) {
    const auto* bad = dynamic_cast<const models::VastrelRPCBadRequest*>(detail.get());
    if (bad == nullptr || !bad->FieldViolations) continue;
    for (const auto& v : *bad->FieldViolations) {
      if (v && !v->Field.empty()) out.push_back(v->Field);
    }
  }
  // A word of the message counts as a field when it has a dot in it or a colon after it.
  const std::string& m = status.Message;
  size_t end = m.find_first_of(": ");
  if (end != std::string::npos && end > 0) {
    std::string word = m.substr(0, end);
    if (m[end] == ':' || word.find('.') != std::string::npos) out.push_back(std::move(word));
  }
  return out;
}

std::string ImportHint(const APICall& call) {
  std::string address = util::Format("%s.<label>", call.resource_type);
  std::string id = call.existing_id.empty() ? "<ID>" : call.existing_id;
  std::string text = util::Format(
      "Hint: a %s with slug %q already exists in stack %q, and this configuration does not manage "
      "it. To manage it here, import it under this resource's address (<label> being the "
      "resource's name in the configuration):\n  terraform import %s %s\nor add an import block "
      "and apply:\n  import {\n    to = %s\n    id = %q\n  }\n",
      call.noun, call.slug, call.stack_id, address, id, address, id);
  if (call.existing_id.empty()) {
    text += util::Format("with <ID> the ID of the %s that holds the slug. ", call.noun);
  }
  return text + "Otherwise give this resource another slug.";
}

std::string CredentialsOrDefault(const APICall& call) {
  return call.credentials.empty() ? std::string("the provider's credentials") : call.credentials;
}

// A hint for the cases a person can act on; empty for the others.
std::string Hint(const APICall& call, const util::Error& mapped, const rest::Exchange& x,
                 const models::VastrelapiStatus* status, bool not_json) {
  if (mapped.kind() == kCredential) {
    if (Contains(mapped.message(), "client ID")) {
      return "Hint: check client_id (or VASTREL_CLIENT_ID): the token endpoint knows no client of "
             "that ID.";
    }
    return "Hint: check client_secret (or VASTREL_CLIENT_SECRET): the token endpoint refused it "
           "for this client_id.";
  }
  const std::string message = status != nullptr ? status->Message : std::string();
  switch (x.status) {
    case 401:
      return util::Format(
          "Hint: the API refused the access token: check %s (a token that expired or was revoked, "
          "or credentials of another environment).",
          CredentialsOrDefault(call));
    case 403:
      return util::Format(
          "Hint: the API accepted %s but does not let them %s this %s in stack %q: check their "
          "permissions, and stack_id.",
          CredentialsOrDefault(call), call.verb, call.noun, call.stack_id);
    case 404:
      if (Contains(message, "stack") ||
          (!call.stack_id.empty() && Contains(message, call.stack_id))) {
        return util::Format(
            "Hint: check the provider's stack_id (or VASTREL_STACK_ID), now %q: the API knows no "
            "stack of that ID for these credentials.",
            call.stack_id);
      }
      return "";
    case 409:
      if (call.verb == "create" && !call.slug.empty()) return ImportHint(call);
      return "";
    case 429:
      return "Hint: the API is limiting the rate of requests; run again later, or with a lower "
             "-parallelism.";
    default:
      break;
  }
  if (x.status >= 500) {
    std::string hint = "Hint: the API failed on its side; running again later may succeed.";
    if (not_json) {
      hint +=
          " An answer that is not JSON usually comes from a proxy or gateway in front of the "
          "API: check base_url.";
    }
    return hint;
  }
  return "";
}

}  // namespace

util::Error apiError(const APICall& call, const util::Error& err) {
  util::Error mapped = NewVastrelError(err);
  return apiError(call, err,
                  util::Format("failed to %s %s: %s", call.verb, call.noun, mapped.message()));
}

util::Error apiError(const APICall& call, const util::Error& err, std::string text) {
  util::Error mapped = NewVastrelError(err);
  util::Error out = util::Wrap(util::Format("failed to %s %s: %%v", call.verb, call.noun), mapped)
                        .WithMessage(std::move(text));

  const client::CallFailure* failure = client::FailureOf(err);
  rest::Exchange x = failure != nullptr ? failure->exchange : rest::Exchange{};
  const models::VastrelapiStatus* status =
      failure != nullptr && failure->status ? &*failure->status : nullptr;
  const bool answered = x.status > 0;
  const std::string media_type = MediaTypeOf(x);
  const bool not_json = answered && status == nullptr && media_type != rest::kJSONMime;

  std::string what;
  if (mapped.kind() == kCredential) {
    what = mapped.message();
  } else if (status != nullptr && !status->Message.empty()) {
    what = Short(status->Message);
  } else if (not_json) {
    what = util::Format("the API answered %s, not JSON", StatusLine(x));
  } else if (answered && status != nullptr) {
    what = util::Format("the API answered %s", StatusLine(x));
  } else if (answered) {
    what = util::Format("the API answered %s and its answer could not be read: %s", StatusLine(x),
                        Short(err.message()));
  } else {
    what = mapped.message();
  }

  tfsdk::ErrorReport report;
  report.summary = Subject(call) + ": " + what;
  std::string& detail = report.detail;
  if (answered) detail += util::Format("HTTP status: %s\n", StatusLine(x));
  if (status != nullptr && (status->Code != 0 || !status->Message.empty())) {
    detail += util::Format("API code %d: %s\n", status->Code, Short(status->Message));
  }
  if (not_json) {
    detail += util::Format("Answer: %s, %d bytes\n",
                           x.content_type.empty() ? media_type : x.content_type, x.body_size);
  }
  if (!x.method.empty()) detail += util::Format("Request: %s %s\n", x.method, x.path);
  std::string hint = Hint(call, mapped, x, status, not_json);
  if (mapped.kind() == kCredential || x.status == 401) {
    for (const std::string& h : call.credential_hints) hint += " Note: " + h + ".";
  }
  if (!hint.empty()) detail += hint + "\n";
  if (!detail.empty()) detail += "\n";
  detail += out.message();

  if (status != nullptr && call.field_path) {
    for (const std::string& field : NamedFields(*status)) {
      if (auto path = call.field_path(field)) {
        report.attribute = std::move(*path);
        break;
      }
    }
  }
  out.set_detail(std::move(report));
  return out;
}

}  // namespace vastrel
