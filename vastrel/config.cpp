#include "vastrel/config.h"

#include <algorithm>
#include <cctype>

#include "rest/logging_transport.h"
#include "rest/runtime.h"
#include "tfsdk/host.h"
#include "util/format.h"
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
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::string ProviderUserAgent() {
  return util::Format("%s terraform-provider-vastrel/%s (+https://www.terraform.io)",
                      tfsdk::UserAgent(), version::ProviderVersion);
}

}  // namespace

util::Status Config::LoadAndValidate() {
  if (ClientID.empty() && ClientSecret.empty() && AccessToken.empty()) {
    return Invalid("must provide either an access_token or a client_id and client_secret");
  }
  if (!AccessToken.empty() && (!ClientID.empty() || !ClientSecret.empty())) {
    return Invalid(
        "must not use the client_id or client_secret option with the access_token option");
  }
  if (AccessToken.empty() && (ClientID.empty() || ClientSecret.empty())) {
    return Invalid("must provide both a client_id and client_secret to authenticate");
  }
  if (!BaseURL.empty() && BaseURL.back() == '/') {
    return Invalid("base_url must not end in a trailing slash");
  }
  util::Result<util::Url> url = util::ParseUrl(BaseURL);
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
  userAgent = ProviderUserAgent();
  util::Result<std::shared_ptr<rest::TokenSource>> source =
      getTokenSource(&credentialsReadFromFiles, retrier);
  if (!source.ok()) return source.error();

  auto base = std::make_shared<rest::CurlTransport>(
      rest::CurlTransportOptions{.default_user_agent = userAgent});
  // A configured provider is about to make requests: the first ones need not wait for libcurl
  // and the CA bundle (which the token client then shares).
  base->PrepareInBackground();
  auto sender = std::make_shared<rest::BearerTransport>(rest::ReuseTokenSource(*source), base);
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

util::Result<std::shared_ptr<rest::TokenSource>> Config::getTokenSource(
    std::vector<std::string>* read_from_files, std::shared_ptr<const rest::Retrier> retrier) const {
  // A value that differs from its setting was read from the file the setting names.
  auto record = [&](const std::string& entered, const std::string& read) {
    if (read_from_files != nullptr && !read.empty() && read != entered) {
      read_from_files->push_back(read);
    }
  };
  if (!AccessToken.empty()) {
    util::Result<std::string> token = tfsdk::PathOrContents(AccessToken);
    if (!token.ok()) return util::Wrap("error loading access_token: %v", token.error());
    record(AccessToken, *token);
    return rest::StaticTokenSource(rest::Token{.access_token = *token});
  }
  util::Result<std::string> id = tfsdk::PathOrContents(ClientID);
  if (!id.ok()) return util::Wrap("error loading client_id: %v", id.error());
  util::Result<std::string> secret = tfsdk::PathOrContents(ClientSecret);
  if (!secret.ok()) return util::Wrap("error loading client_secret: %v", secret.error());
  record(ClientID, *id);
  record(ClientSecret, *secret);
  return rest::ReuseTokenSource(rest::ClientCredentialsTokenSource(
      {.client_id = *id, .client_secret = *secret, .token_url = "https://" + BaseURL + kTokenPath},
      rest::NewTokenHttpClient({.default_user_agent = userAgent}, RequestTimeout),
      std::move(retrier)));
}

std::vector<std::string> Config::heldSecrets() const {
  std::vector<std::string> out = credentialsReadFromFiles;
  if (bearer) out.push_back(bearer->SentToken());
  return out;
}

}  // namespace vastrel
