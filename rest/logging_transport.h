// The request-logging layer. While debug logging is on (the host's log level is DEBUG or TRACE) it
// logs each request as it goes on the wire and each response as it arrives, framed as
//
//   [DEBUG] <name> API Request Details:
//   ---[ REQUEST ]---------------------------------------
//   <dump>
//   -----------------------------------------------------
//
// (and "API Response Details" / "---[ RESPONSE ]---..." for answers). In a dump every line that is
// on its own a JSON text is re-indented with one blank per level, and the values of the JSON
// members the layer is given (the API's credential fields: the layer itself names none) are
// replaced by kMaskedValue, and so is every repetition in the response of a text that the request
// sent as the value of one of those members (as an answer that echoes the request shows it), and
// of every text the optional `masked_texts` gives (credentials added by layers inside this one).
// Masking and re-indenting take one pass without recursion, so a dump costs a small constant times
// the body whatever its shape: a line longer than kMaxIndentedLineBytes, nested deeper than
// kMaxIndentDepth or that would grow more than fourfold is masked but left compact, and a dump
// longer than kMaxDumpBytes is cut with a note saying how many bytes were left out. The
// Authorization header is never part of a dump: the layer belongs outside the bearer layer, and it
// drops that header anyway. A transport error is passed on without a response dump. While debug
// logging is off the layer only passes requests through.
#ifndef REST_LOGGING_TRANSPORT_H_
#define REST_LOGGING_TRANSPORT_H_

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "rest/http.h"
#include "util/error.h"

namespace rest {

// What replaces a masked value in a dump.
inline constexpr const char* kMaskedValue = "(sensitive value)";
inline constexpr size_t kMaxIndentedLineBytes = size_t{1} << 20;
inline constexpr size_t kMaxIndentDepth = 64;
inline constexpr size_t kMaxDumpBytes = size_t{4} << 20;

// Names of JSON members whose values a dump masks, whatever their JSON type.
using MaskedKeys = std::vector<std::string>;

// The request as it goes on the wire: request line, Host, the headers (Authorization left out),
// Content-Length when there is a body, a blank line and the body. Fails when the URL does not
// parse.
util::Result<std::string> DumpRequest(const HttpRequest& req);
// The response: status line, headers, a blank line and the body.
std::string DumpResponse(const HttpResponse& resp);
// `dump` with its JSON lines re-indented and the values of the members named in `keys` replaced.
std::string PrettyPrintAndMask(std::string_view dump, const MaskedKeys& keys);

class LoggingTransport final : public HttpTransport {
 public:
  // `masked_keys` are the member names whose values never reach the log; `enabled` decides, per
  // request, whether to log; it defaults to util::DebugLoggingEnabled. `masked_texts`, asked
  // only for a response that is logged, gives texts masked wherever the dump shows them.
  LoggingTransport(std::string name, std::shared_ptr<HttpTransport> inner, MaskedKeys masked_keys,
                   std::function<bool()> enabled = nullptr,
                   std::function<std::vector<std::string>()> masked_texts = nullptr);
  util::Result<HttpResponse> RoundTrip(const HttpRequest& req) override;

 private:
  std::string name_;
  std::shared_ptr<HttpTransport> inner_;
  MaskedKeys masked_keys_;
  std::function<bool()> enabled_;
  std::function<std::vector<std::string>()> masked_texts_;
};

}  // namespace rest

#endif  // REST_LOGGING_TRANSPORT_H_
