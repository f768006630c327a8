// When and how a request is sent again: the one retry policy of the REST client, with the rate
// limit that all requests of a process share.
//
//   auto limiter = std::make_shared<rest::RateLimiter>();
//   auto retrier = std::make_shared<rest::Retrier>(rest::RetryOptions{.max_retries = 4}, limiter,
//                                                  canceller);
//   util::Result<rest::HttpResponse> r = retrier->Run("GetThing", req, rest::ResendRule::kByMethod,
//       [&](const rest::HttpRequest& r) { return client->Do(r); });
//
// Resend rules (ShouldResend): an answer of 429 is always sent again (the server did not act on
// it); so is a request that failed before any of it was sent (FailurePoint::kBeforeSend). A GET
// or HEAD, and any request run with ResendRule::kAlways (a token request), is also sent again
// after a failure once sent (FailurePoint::kAfterSend) and after 408, 500, 502, 503 and 504. Any
// other write that may have reached the server is sent once: the caller sorts out what happened.
//
// Waits: before retry n (1, 2, ...) a random time between zero and min(cap, base * 2^(n-1))
// ("full jitter"), or, for 429 and 503, the wait the answer's Retry-After asks for (capped at
// `cap`). A 429 makes every request of the RateLimiter wait and then go out at a measured pace
// (see RateLimiter). Each retry logs one warning line: the operation, the attempt, the status or
// error, and the wait. A Canceller stops the waits and every attempt after them.
#ifndef REST_RETRY_H_
#define REST_RETRY_H_

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "rest/http.h"
#include "util/error.h"

namespace rest {

using SteadyTime = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;

// Time as the retry machinery sees it; tests replace it with a fake that never sleeps.
class RetryClock {
 public:
  virtual ~RetryClock() = default;
  virtual SteadyTime Now() const = 0;
  // The calendar time, for Retry-After dates.
  virtual WallTime WallNow() const = 0;
  // Waits until `until`; false when `cancel` (may be null) fired first.
  virtual bool SleepUntil(SteadyTime until, const Canceller* cancel) const = 0;
};

// The real clocks, sleeping on the Canceller when there is one.
const RetryClock& SystemRetryClock();

struct RetryOptions {
  // Retries after the first attempt; 0 sends every request once.
  int max_retries = 4;
  std::chrono::milliseconds base{1000};
  // No wait is longer, whatever the schedule or a Retry-After says.
  std::chrono::milliseconds cap{30000};
};

// The schedule's bound before retry `retry` (1 for the first): min(cap, base * 2^(retry-1)).
std::chrono::milliseconds BackoffBound(const RetryOptions& options, int retry);
// The full-jitter wait: `random01` (in [0, 1)) times BackoffBound.
std::chrono::milliseconds Backoff(const RetryOptions& options, int retry, double random01);

// The wait a Retry-After value asks for: delta-seconds ("120") or an HTTP date (IMF-fixdate, and
// the obsolete RFC 850 and asctime forms), measured from `now`. A date in the past or a negative
// number is no wait; anything longer than `cap` is `cap`. Nullopt for a value of neither form.
std::optional<std::chrono::milliseconds> ParseRetryAfter(std::string_view value, WallTime now,
                                                         std::chrono::milliseconds cap);
// The wait of an answer's Retry-After headers: the longest one of those that parse (a server, or
// a proxy on the way, may send several); nullopt when none does.
std::optional<std::chrono::milliseconds> RetryAfterOf(const Headers& headers, WallTime now,
                                                      std::chrono::milliseconds cap);

// A pace for all requests of one process, set by the server's refusals. Until the first 429 it
// lets every request through at once. A 429 then holds every request until the wait it asks for
// has passed (one shared "not before" instant) and from then on releases requests one at a time,
// spaced at the rate of answers the server gave in the second before the refusal (at least four
// a second; three quarters
// of the current pace on a later refusal, at most once a second). Each second without a refusal
// raises the pace by a quarter; after a minute without one, requests go out freely again. So ten
// operations in parallel wait together and resume at about the rate the server allows, instead of
// each finding out alone.
class RateLimiter {
 public:
  explicit RateLimiter(const RetryClock& clock = SystemRetryClock());

  // Waits until the next request may go out; false when `cancel` fired while waiting.
  bool Acquire(const Canceller* cancel);
  // The server answered 429, asking for `wait` (its Retry-After, else the backoff). A 429 that
  // asks for no wait at all (Retry-After: 0) refuses that one request: nothing else changes.
  void OnRateLimited(std::chrono::milliseconds wait);
  // The server answered with anything but 429.
  void OnAnswered();

  // The current pace in requests per second; nullopt while not pacing.
  std::optional<double> pace() const;
  SteadyTime not_before() const;

 private:
  const RetryClock& clock_;
  mutable std::mutex mu_;
  SteadyTime not_before_{};
  std::optional<double> rate_;  // requests per second while pacing
  SteadyTime next_slot_{};
  SteadyTime last_change_{};
  SteadyTime last_refusal_{};
  std::deque<SteadyTime> answers_;  // of the last second
};

// Which requests may go out again after a failure once sent.
enum class ResendRule {
  kByMethod,  // GET and HEAD only
  kAlways,    // every method: the request changes nothing (a token request)
};

// Whether `outcome` of an attempt at `method` may be sent again under `rule` (see the top).
bool ShouldResend(std::string_view method, ResendRule rule,
                  const util::Result<HttpResponse>& outcome);

class Retrier {
 public:
  // `limiter` may be null (no shared pace); `cancel` may be null (nothing stops it); `random`
  // gives numbers in [0, 1) (default: a per-process generator).
  Retrier(RetryOptions options, std::shared_ptr<RateLimiter> limiter,
          std::shared_ptr<const Canceller> cancel, const RetryClock& clock = SystemRetryClock(),
          std::function<double()> random = nullptr);

  // Sends `req` (with the Canceller set) through `send`, again while ShouldResend allows it, at
  // most 1 + max_retries times. Returns the last outcome: an answer carries attempts; a failure
  // after more than one attempt ends in " (after N attempts)". Once cancelled it sends nothing
  // more and fails with a kCancelled error ("request cancelled: the provider is stopping").
  util::Result<HttpResponse> Run(
      std::string_view operation, HttpRequest req, ResendRule rule,
      const std::function<util::Result<HttpResponse>(const HttpRequest&)>& send) const;

  const RetryOptions& options() const { return options_; }
  const std::shared_ptr<const Canceller>& canceller() const { return cancel_; }

 private:
  RetryOptions options_;
  std::shared_ptr<RateLimiter> limiter_;
  std::shared_ptr<const Canceller> cancel_;
  const RetryClock& clock_;
  std::function<double()> random_;
};

// " (after N attempts)" appended to `err`'s text; kind, status, cause and detail are kept.
util::Error WithAttempts(const util::Error& err, int attempts);

}  // namespace rest

#endif  // REST_RETRY_H_
