/*
 * Turns the entered provider settings into a working API client, or into the first configuration
 * error found. LoadAndValidate checks credentials, base URL and limits before it builds anything,
 * then stacks the pieces from the inside out: token source, curl transport, bearer layer, logging
 * layer, HTTP client, REST runtime and the two facades. API and token requests share one retrier,
 * and with it one rate limiter and one canceller. The order matters, because getTokenSource takes
 * BaseURL, userAgent and RequestTimeout from the object and needs their final values.
 */
#include "vastrel/config.h"

#include <algorithm>
#include <cctype>

#include "rest/http.h"
#include "rest/logging_transport.h"
#include "rest/runtime.h"
#include "tfsdk/host.h"
#include "util/format.h"
#include "util/log.h"
#include "util/url.h"
#include "vastrel/internal/client/network_policy_client.h"
#include "vastrel/internal/client/workload_client.h"
#include "vastrel/internal/models/models.h"
#include "version/version.h"

namespace vastrel {

namespace {

util::Error Invalid(const char* message) {
  return util::Error(message, util::ErrorKind::kInvalidArgument);
}

std::string Lower(std::string s) {
  // The lambda takes unsigned char because std::tolower is undefined for the negative values that
  // a plain char can hold.
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::string ProviderUserAgent(std::string_view host) {
  return util::Format("%s terraform-provider-vastrel/%s (+https://www.terraform.io)", host,
                      version::ProviderVersion);
}

// The user agent of API and token requests. It passes the checks of every other header: what
// TF_APPEND_USER_AGENT adds is left out, with a warning, when it would break the request (a line
// break would start a header of its own).
std::string CheckedUserAgent(std::string_view terraform_version) {
  std::string ua = ProviderUserAgent(tfsdk::UserAgent(terraform_version));
  util::Status st = rest::CheckHeaders({{"User-Agent", ua}});
  if (st.ok()) return ua;
  util::LogWarning(util::Format("TF_APPEND_USER_AGENT is left out of the User-Agent header: %s",
                                st.error().message()));
  return ProviderUserAgent(tfsdk::UserAgent(terraform_version, /*append=*/false));
}

}  // namespace

util::Result<util::Url> checkBaseURL(const std::string& base_url) {
  if (!base_url.empty() && base_url.back() == '/') {
    return Invalid("base_url must not end in a trailing slash");
  }
  util::Result<util::Url> url = util::ParseUrl(base_url);
  if (!url.ok()) {
    return util::Wrap("failed to parse base_url as valid URL: %v", url.error(),
                      util::ErrorKind::kInvalidArgument);
  }
  std::string scheme = Lower(url->scheme);
  if (scheme != "http" && scheme != "https") {
    return Invalid(
        "invalid base_url option, must be a valid URL that begins with http:// or https://");
  }
  if (url->host.empty()) return Invalid("invalid base_url option, must be a valid URL");
  return url;
}

std::vector<std::string> baseURLWarnings(const std::string& base_url, const util::Url& url) {
  std::vector<std::string> out;
  if (Lower(url.scheme) == "http") {
    out.push_back(util::Format("base_url %q: requests go out over https, not http", base_url));
  }
  if (!url.path.empty() && url.path != "/") {
    out.push_back(
        util::Format("base_url %q: the path %q is dropped; API paths start at the host's root",
                     base_url, url.path));
  }
  if (!url.raw_query.empty()) {
    out.push_back(util::Format("base_url %q: the query %q is dropped", base_url, url.raw_query));
  }
  return out;
}

util::Status Config::LoadAndValidate() {
  if (ClientID.empty() && ClientSecret.empty() && AccessToken.empty()) {
    return Invalid("must provide either an access_token or a client_id and client_secret");
  }
  if (!AccessToken.empty() && (!ClientID.empty() || !ClientSecret.empty())) {
    std::string message =
        "must not use the client_id or client_secret option with the access_token option";
    // Tells the user where a conflicting value came from when the configuration itself does not
    // show it. A setting without an entry in the map adds nothing to the message.
    for (const char* setting : {"access_token", "client_id", "client_secret"}) {
      auto env = fromEnvironment.find(setting);
      if (env == fromEnvironment.end()) continue;
      message += util::Format("; %s is set by the environment variable %s", setting, env->second);
    }
    return util::Error(message, util::ErrorKind::kInvalidArgument);
  }
  // The first check has already ruled out that all three are empty, so exactly one half of the
  // pair is missing here.
  if (AccessToken.empty() && (ClientID.empty() || ClientSecret.empty())) {
    return Invalid("must provide both a client_id and client_secret to authenticate");
  }
  util::Result<util::Url> url = checkBaseURL(BaseURL);
  if (!url.ok()) return url.error();
  for (const std::string& warning : baseURLWarnings(BaseURL, *url)) util::LogWarning(warning);
  // From here on the entered URL is gone, which is why the warnings are logged first. The new
  // value stays even when one of the checks below fails.
  BaseURL = url->host;
  if (StackID.empty()) return Invalid("must provide a stack to create resources in");
  if (MaxRetries < 0) return Invalid("max_retries must be 0 or more");
  if (RequestTimeout < std::chrono::seconds(1)) {
    return Invalid("request_timeout must be at least 1 second");
  }
  canceller = std::make_shared<rest::Canceller>();
  auto retrier =
      std::make_shared<const rest::Retrier>(rest::RetryOptions{.max_retries = MaxRetries},
                                            std::make_shared<rest::RateLimiter>(), canceller);
  // Token requests carry it too: a gateway in front of the identity endpoint may refuse a request
  // without one, and its logs then name the provider.
  userAgent = CheckedUserAgent(TerraformVersion);
  util::Result<std::shared_ptr<rest::TokenSource>> source =
      getTokenSource(&credentialsReadFromFiles, &credentialHints, retrier);
  if (!source.ok()) return source.error();

  auto base = std::make_shared<rest::CurlTransport>(
      rest::CurlTransportOptions{.default_user_agent = userAgent});
  // A configured provider is about to make requests: the first ones need not wait for libcurl
  // and the CA bundle (which the token client then shares).
  base->PrepareInBackground();
  auto sender = std::make_shared<rest::BearerTransport>(rest::ReuseTokenSource(*source), base);
  // The logging layer below captures this same object. No token has been fetched yet at this
  // point, so both it and heldSecrets ask for SentToken when they need it instead of keeping a
  // copy.
  bearer = sender;
  // An answer may repeat the token it was sent with (a refusal quoting the request's header).
  auto logging = std::make_shared<rest::LoggingTransport>(
      "Vastrel", sender, models::CredentialKeys(), nullptr,
      [sender] { return std::vector<std::string>{sender->SentToken()}; });
  client = std::make_shared<const rest::HttpClient>(logging, RequestTimeout);

  auto runtime = std::make_shared<const rest::Runtime>(
      BaseURL, "/", std::vector<std::string>{"https"}, client, retrier);
  compute = client::NewCompute(runtime);
  ipam = client::NewIPAM(runtime);
  return util::Status::Ok();
}

// The method is const, so what it learns about files and hints goes out through the two pointers;
// a null pointer drops that finding. When an access token is set, ClientID and ClientSecret are
// not read at all.
util::Result<std::shared_ptr<rest::TokenSource>> Config::getTokenSource(
    std::vector<std::string>* read_from_files, std::vector<std::string>* hints,
    std::shared_ptr<const rest::Retrier> retrier) const {
  // The value of a credential setting by the path-or-contents rule, a file's one trailing newline
  // left out.
  auto read = [&](const char* setting, const std::string& entered) -> util::Result<std::string> {
    util::Result<std::string> value = tfsdk::PathOrContents(entered);
    // The message is formatted twice: Format fills in the setting and turns %%v into %v, which
    // Wrap then replaces with the cause.
    if (!value.ok())
      return util::Wrap(util::Format("error loading %s: %%v", setting), value.error());
    std::string text = std::move(*value);
    // A result that differs from the entered value is the sign that a file was read. A value used
    // literally therefore keeps a trailing newline.
    if (text != entered) {
      // The longer ending is tested first, since it also ends in "\n". Only one line break goes:
      // "abc\r\n" becomes "abc", and "abc\n\n" becomes "abc\n".
      if (text.ends_with("\r\n")) {
        text.resize(text.size() - 2);
      } else if (text.ends_with("\n")) {
        text.pop_back();
      }
      // The trimmed text is recorded, as that is the form sent to the API. An empty one is left
      // out because the empty string occurs in every text.
      if (read_from_files != nullptr && !text.empty()) read_from_files->push_back(text);
    } else if (hints != nullptr && looksLikePath(entered)) {
      hints->push_back(util::Format(
          "%s looks like a file path but names no file, so its text itself was sent as the %s",
          setting, setting == std::string_view("access_token") ? "access token" : "credential"));
    }
    return text;
  };
  if (!AccessToken.empty()) {
    util::Result<std::string> token = read("access_token", AccessToken);
    if (!token.ok()) return token.error();
    return rest::StaticTokenSource(rest::Token{.access_token = *token});
  }
  util::Result<std::string> id = read("client_id", ClientID);
  if (!id.ok()) return id.error();
  util::Result<std::string> secret = read("client_secret", ClientSecret);
  if (!secret.ok()) return secret.error();
  return rest::ReuseTokenSource(rest::ClientCredentialsTokenSource(
      {.client_id = *id, .client_secret = *secret, .token_url = "https://" + BaseURL + kTokenPath},
      rest::NewTokenHttpClient({.default_user_agent = userAgent}, RequestTimeout),
      std::move(retrier)));
}

// Judges by the prefix alone, without touching the file system: "~/token" counts as a path,
// "token.txt" does not. A real credential may begin with "/", so getTokenSource only adds a hint
// and does not reject the value.
bool looksLikePath(std::string_view value) {
  return value.starts_with("/") || value.starts_with("./") || value.starts_with("../") ||
         value.starts_with("~/");
}

std::vector<std::string> Config::heldSecrets() const {
  std::vector<std::string> out = credentialsReadFromFiles;
  // When LoadAndValidate stops early, bearer is still null, but credentials it had already read
  // from files are returned all the same.
  if (bearer) out.push_back(bearer->SentToken());
  return out;
}

}  // namespace vastrel
