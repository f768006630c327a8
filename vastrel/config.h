// The configured provider: the settings as entered, and after LoadAndValidate the authenticated
// HTTP client and the two API facades over one REST runtime. It is built once by the configure
// hook and only read afterwards (resource callbacks read StackID, compute and ipam).
//
//   vastrel::Config c;
//   c.StackID = "stack-1";
//   c.BaseURL = "https://api.example";
//   c.AccessToken = "~/.vastrel/token";
//   util::Status st = c.LoadAndValidate();  // on success c.BaseURL == "api.example"
#ifndef VASTREL_CONFIG_H_
#define VASTREL_CONFIG_H_

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "rest/http_client.h"
#include "rest/oauth2.h"
#include "util/error.h"
#include "util/url.h"

// The facades, declared only: a unit that calls one includes its header
// (vastrel/internal/client/workload_client.h, network_policy_client.h), so that a change to one
// facade rebuilds only the units that use it.
namespace vastrel::client {
class Compute;
class IPAM;
}  // namespace vastrel::client

namespace vastrel {

// The limit on one API exchange unless `request_timeout` sets another.
inline constexpr std::chrono::seconds kClientTimeout{60};
// Retries of a failed request unless `max_retries` sets another number.
inline constexpr int kDefaultMaxRetries = 4;
// The OAuth2 token endpoint's path on the API host.
inline constexpr const char* kTokenPath = "/identity/v1/oauth2/token";

struct Config {
  std::string StackID{};
  std::string ClientID{};      // a client ID or the path of a file holding it
  std::string ClientSecret{};  // a client secret or the path of a file holding it
  std::string AccessToken{};   // an access token or the path of a file holding it
  std::string BaseURL{};       // after LoadAndValidate: only the host, with its port if any
  int MaxRetries = kDefaultMaxRetries;
  // The bound of the first retry's wait (the schedule doubles it up to 30 s); tests shorten it.
  std::chrono::milliseconds RetryBase{1000};
  std::chrono::seconds RequestTimeout = kClientTimeout;

  // The host's version, as it says at configure ("1.11.4"); the user agent names it.
  std::string TerraformVersion{};

  std::shared_ptr<const rest::HttpClient> client{};
  std::string userAgent{};
  std::shared_ptr<rest::TokenSource> tokenSource{};  // stays empty: the source lives in `client`
  std::shared_ptr<const client::Compute> compute{};
  std::shared_ptr<const client::IPAM> ipam{};
  std::shared_ptr<const rest::BearerTransport> bearer{};  // the bearer layer inside `client`
  // Stops every request of this provider, under way or waiting to be sent again (the host's
  // Stop); set by LoadAndValidate.
  std::shared_ptr<rest::Canceller> canceller{};
  // The access token, client ID and client secret where a setting names a file: the file's
  // content.
  std::vector<std::string> credentialsReadFromFiles{};
  // Settings whose value came from their environment variable: setting name -> variable name.
  std::map<std::string, std::string> fromEnvironment{};
  // What an error about the credentials should add (a setting that looks like a path but names no
  // file); filled by LoadAndValidate.
  std::vector<std::string> credentialHints{};

  // Checks the settings in a fixed order; the first failure is returned with its message:
  //  1. no credential at all: "must provide either an access_token or a client_id and
  //  client_secret"
  //  2. an access token with a client ID or secret:
  //     "must not use the client_id or client_secret option with the access_token option", and
  //     "; <setting> is set by the environment variable <VAR>" for each such one of fromEnvironment
  //  3. no access token and a client ID or secret missing:
  //     "must provide both a client_id and client_secret to authenticate"
  //  4. BaseURL ending in "/": "base_url must not end in a trailing slash"
  //  5. BaseURL not a URL: "failed to parse base_url as valid URL: <parser error>"
  //  6. scheme not http or https (any case):
  //     "invalid base_url option, must be a valid URL that begins with http:// or https://"
  //  7. no host: "invalid base_url option, must be a valid URL"
  //  8. BaseURL becomes the host (port kept)
  //  9. StackID empty: "must provide a stack to create resources in"
  // 10. MaxRetries negative: "max_retries must be 0 or more"
  // 11. RequestTimeout below one second: "request_timeout must be at least 1 second"
  // 12. getTokenSource's error, unchanged.
  // Then fills client (logging "Vastrel" -> bearer -> curl, RequestTimeout per exchange; the first
  // token is fetched by the first API request), userAgent (sent on API and token requests),
  // canceller, compute and ipam (over one REST runtime for BaseURL, base path "/", scheme
  // "https", that sends a failed request again up to MaxRetries times, see rest/retry.h; token
  // requests follow the same policy and share its rate limit). An http:// base URL is accepted
  // but requests still go out over HTTPS.
  util::Status LoadAndValidate();

  // For an access token: a fixed source of its path-or-contents value ("error loading
  // access_token: %v" on failure). A value read from a file loses one trailing newline ("\n" or
  // "\r\n", as `echo` writes it); a value that looks like a path ("/", "./", "../" or "~/" at the
  // start) but names no file is used as it is, and adds a hint to credentialHints when
  // `hints` is given. Otherwise a caching client-credentials source for
  // "https://<BaseURL>/identity/v1/oauth2/token" with the path-or-contents values of ClientID and
  // ClientSecret ("error loading client_id: %v", "error loading client_secret: %v").
  // When `read_from_files` is given, each credential read from a file (its content) is added to it.
  // Token requests go through `retrier` when one is given.
  util::Result<std::shared_ptr<rest::TokenSource>> getTokenSource(
      std::vector<std::string>* read_from_files = nullptr,
      std::vector<std::string>* hints = nullptr,
      std::shared_ptr<const rest::Retrier> retrier = nullptr) const;

  // The access token last sent (none before LoadAndValidate or the first request), and the access
  // token, client ID and client secret as read where a setting names a file (the file's content,
  // read at LoadAndValidate). The settings hold neither, yet an API refusal may quote them: no
  // error or log line may show them.
  std::vector<std::string> heldSecrets() const;
};

// Whether a credential setting's value looks like a path: it starts with "/", "./", "../" or "~/".
bool looksLikePath(std::string_view value);

// The checks of LoadAndValidate steps 4 to 7 on a base URL, in that order: the parsed URL, or the
// first failure with its message.
util::Result<util::Url> checkBaseURL(const std::string& base_url);

// What LoadAndValidate changes in a valid base URL without a word: "base_url \"<url>\": requests
// go out over https, not http" for an http scheme, and "base_url \"<url>\": the path \"<path>\"
// is dropped; API paths start at the host's root" for a path other than "" or "/" (a query
// likewise). Empty when nothing changes.
std::vector<std::string> baseURLWarnings(const std::string& base_url, const util::Url& url);

}  // namespace vastrel

#endif  // VASTREL_CONFIG_H_
