/*
 * Sends a request up to a set number of times, deciding after each outcome whether to repeat it
 * and how long to wait first. Retrier::Run is the loop: it passes RateLimiter::Acquire, calls
 * `send`, asks ShouldResend, and takes the wait from Retry-After or else from the random backoff.
 * The wait of a 429 goes into the RateLimiter, whose mutex-guarded state its callers share, so
 * that the next Acquire does the waiting; other failures sleep in Run itself. Answers reported
 * through OnAnswered show the limiter what rate the server bears. Waits run on the steady clock;
 * the wall clock serves only Retry-After dates.
 */
#include "rest/retry.h"

#include <time.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <random>
#include <thread>

#include "util/format.h"
#include "util/log.h"

namespace rest {
namespace {

using std::chrono::milliseconds;

// Both the span over which answers are counted and the least time between a pace change or refusal
// and the next raise.
constexpr auto kPaceWindow = std::chrono::seconds(1);
// Checked only in Acquire, so pace() goes on reporting the old rate until a request comes along
// after the quiet minute.
constexpr auto kPaceQuiet = std::chrono::seconds(60);
// The floor also keeps the slot spacing, 1 / rate, at one second or less.
constexpr double kMinPace = 1.0;
// The first pace when few answers came in the second before the refusal.
constexpr double kFirstPace = 4.0;

class SystemClock final : public RetryClock {
 public:
  SteadyTime Now() const override { return std::chrono::steady_clock::now(); }
  WallTime WallNow() const override { return std::chrono::system_clock::now(); }
  bool SleepUntil(SteadyTime until, const Canceller* cancel) const override {
    if (cancel != nullptr) return cancel->SleepUntil(until);
    std::this_thread::sleep_until(until);
    return true;
  }
};

// The result is a view into the caller's text. The casts matter because isspace is undefined for a
// negative char.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

std::optional<WallTime> ParseHttpDate(std::string_view text) {
  // strptime needs a terminated string, which a string_view does not promise.
  std::string value(text);
  static constexpr const char* kForms[] = {
      "%a, %d %b %Y %H:%M:%S GMT",  // IMF-fixdate
      "%A, %d-%b-%y %H:%M:%S GMT",  // RFC 850
      "%a %b %e %H:%M:%S %Y",       // asctime
  };
  for (const char* form : kForms) {
    struct tm tm;
    // Cleared for each form, since a form that failed halfway may have left fields set.
    std::memset(&tm, 0, sizeof tm);
    const char* end = strptime(value.c_str(), form, &tm);
    // The form must use up the whole value; trailing text makes it no match.
    if (end == nullptr || *end != '\0') continue;
    // timegm reads the fields as UTC, whereas mktime would apply the local time zone.
    time_t t = timegm(&tm);
    if (t == static_cast<time_t>(-1)) continue;
    return std::chrono::system_clock::from_time_t(t);
  }
  return std::nullopt;
}

double DefaultRandom() {
  // The generator is shared by all threads and is not thread-safe by itself, so each draw takes
  // the lock.
  static std::mutex mu;
  static std::mt19937_64 gen{std::random_device{}()};
  std::lock_guard<std::mutex> lock(mu);
  return std::uniform_real_distribution<double>(0.0, 1.0)(gen);
}

bool Idempotent(std::string_view method) { return method == "GET" || method == "HEAD"; }

// "1.25s"
std::string Seconds(milliseconds d) {
  // 1250 ms gives "250", trimmed to "1.25s"; 50 ms is padded to "050" and gives "0.05s"; 2000 ms
  // keeps one zero, "2.0s". `d` must not be negative, or the padding count could wrap.
  long long ms = d.count();
  std::string frac = std::to_string(ms % 1000);
  frac = std::string(3 - frac.size(), '0') + frac;
  while (frac.size() > 1 && frac.back() == '0') frac.pop_back();
  return std::to_string(ms / 1000) + "." + frac + "s";
}

// Marked kBeforeSend because Run returns it in place of an attempt that was never made.
util::Error Cancelled() {
  util::Error err("request cancelled: the provider is stopping", kCancelled);
  err.set_detail(FailurePoint::kBeforeSend);
  return err;
}

}  // namespace

const RetryClock& SystemRetryClock() {
  static const SystemClock clock;
  return clock;
}

milliseconds BackoffBound(const RetryOptions& options, int retry) {
  if (options.base.count() <= 0) return milliseconds::zero();
  milliseconds bound = options.base;
  // Doubling stops once the cap is reached, so a large `retry` cannot overflow. With base 1000 and
  // cap 30000, retry 5 gives 16000, and retry 6 reaches 32000, cut to 30000.
  for (int i = 1; i < retry && bound < options.cap; ++i) bound *= 2;
  return std::min(bound, options.cap);
}

milliseconds Backoff(const RetryOptions& options, int retry, double random01) {
  random01 = std::clamp(random01, 0.0, 1.0);
  // Rounded down to whole milliseconds: a bound of 4000 with 0.25 waits 1000 ms.
  return milliseconds(
      static_cast<long long>(std::floor(BackoffBound(options, retry).count() * random01)));
}

std::optional<milliseconds> ParseRetryAfter(std::string_view value, WallTime now,
                                            milliseconds cap) {
  value = Trim(value);
  if (value.empty()) return std::nullopt;
  // The sign is taken off so that "-5" is still seen as a number, meaning no wait; a lone "-" has
  // no digits and fails as a date.
  bool negative = value.front() == '-';
  std::string_view digits = negative ? value.substr(1) : value;
  if (!digits.empty() &&
      std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c); })) {
    if (negative) return milliseconds::zero();
    long long secs = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), secs);
    // Compared in seconds, before the conversion to milliseconds that a huge number would
    // overflow. With a cap of 30000, 32 returns the cap here, while 31 passes and is cut by the
    // min below.
    if (ec == std::errc::result_out_of_range || secs > cap.count() / 1000 + 1) return cap;
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return std::min<milliseconds>(std::chrono::seconds(secs), cap);
  }
  std::optional<WallTime> at = ParseHttpDate(value);
  if (!at) return std::nullopt;
  if (*at <= now) return milliseconds::zero();
  // Rounded up so that the wait does not end before the date given.
  auto left = std::chrono::ceil<milliseconds>(*at - now);
  return std::min(left, cap);
}

std::optional<milliseconds> RetryAfterOf(const Headers& headers, WallTime now, milliseconds cap) {
  std::optional<milliseconds> out;
  for (const auto& [name, value] : headers) {
    if (!EqualFold(name, "Retry-After")) continue;
    std::optional<milliseconds> wait = ParseRetryAfter(value, now, cap);
    if (wait && (!out || *wait > *out)) out = wait;
  }
  return out;
}

RateLimiter::RateLimiter(const RetryClock& clock) : clock_(clock) {}

// Takes a slot under the lock and sleeps without it, so other callers can queue up meanwhile. At a
// pace of 4 a second, three callers arriving together get slots 250 ms apart. After each sleep the
// loop looks again, because a refusal may have moved not_before_ in the meantime.
bool RateLimiter::Acquire(const Canceller* cancel) {
  std::optional<SteadyTime> slot;
  while (true) {
    SteadyTime until;
    {
      std::lock_guard<std::mutex> lock(mu_);
      SteadyTime now = clock_.Now();
      if (rate_ && now - last_refusal_ > kPaceQuiet) rate_.reset();
      // A caller keeps its slot across passes and takes a new one only when a later refusal has
      // pushed not_before_ beyond it.
      if (rate_ && (!slot || *slot < not_before_)) {
        slot = std::max({now, not_before_, next_slot_});
        next_slot_ = *slot + std::chrono::duration_cast<SteadyTime::duration>(
                                 std::chrono::duration<double>(1.0 / *rate_));
      }
      // When not pacing, only not_before_ can hold the request back.
      until = std::max(not_before_, rate_ && slot ? *slot : now);
      if (until <= now) return true;
    }
    // A cancelled caller leaves its slot unused; the slots after it do not move up.
    if (!clock_.SleepUntil(until, cancel)) return false;
  }
}

void RateLimiter::OnRateLimited(milliseconds wait) {
  std::lock_guard<std::mutex> lock(mu_);
  SteadyTime now = clock_.Now();
  while (!answers_.empty() && now - answers_.front() > kPaceWindow) answers_.pop_front();
  if (wait <= milliseconds::zero()) {
    // The server asks for no wait: a refusal of this request alone, not of the pace.
    return;
  }
  if (!rate_) {
    // 12 answers in the last second start the pace at 12 a second; 2 answers start it at 4.
    rate_ = std::max(kFirstPace, static_cast<double>(answers_.size()));
    last_change_ = now;
  } else if (now - last_refusal_ >= kPaceWindow) {
    // The requests under way when a refusal arrives are refused together: one lowering for them.
    rate_ = std::max(kMinPace, *rate_ * 0.75);
    last_change_ = now;
  }
  // Set for each refusal that asks for a wait, even one that left the pace alone, so raises and
  // the quiet minute count from the latest.
  last_refusal_ = now;
  // Taking the later instant keeps a short wait from cutting short a longer one already in force.
  not_before_ = std::max(not_before_, now + wait);
  next_slot_ = std::max(next_slot_, not_before_);
}

void RateLimiter::OnAnswered() {
  std::lock_guard<std::mutex> lock(mu_);
  SteadyTime now = clock_.Now();
  // Recorded even while not pacing, since the first pace is computed from this count.
  answers_.push_back(now);
  while (!answers_.empty() && now - answers_.front() > kPaceWindow) answers_.pop_front();
  // The pace rises only when an answer arrives, by one step at a time: 4, then 5, then 6.25 a
  // second.
  if (rate_ && now - last_change_ >= kPaceWindow && now - last_refusal_ >= kPaceWindow) {
    rate_ = *rate_ * 1.25;
    last_change_ = now;
  }
}

std::optional<double> RateLimiter::pace() const {
  std::lock_guard<std::mutex> lock(mu_);
  return rate_;
}

SteadyTime RateLimiter::not_before() const {
  std::lock_guard<std::mutex> lock(mu_);
  return not_before_;
}

bool ShouldResend(std::string_view method, ResendRule rule,
                  const util::Result<HttpResponse>& outcome) {
  bool safe = rule == ResendRule::kAlways || Idempotent(method);
  if (outcome.ok()) {
    int status = outcome->status;
    if (status == 429) return true;
    return safe &&
           (status == 408 || status == 500 || status == 502 || status == 503 || status == 504);
  }
  const FailurePoint* point = FailurePointOf(outcome.error());
  // Without a failure point it is unknown whether the request went out, so it is not repeated,
  // even under kAlways.
  if (point == nullptr) return false;
  return *point == FailurePoint::kBeforeSend || safe;
}

Retrier::Retrier(RetryOptions options, std::shared_ptr<RateLimiter> limiter,
                 std::shared_ptr<const Canceller> cancel, const RetryClock& clock,
                 std::function<double()> random)
    : options_(options),
      limiter_(std::move(limiter)),
      cancel_(std::move(cancel)),
      clock_(clock),
      random_(random ? std::move(random) : std::function<double()>(DefaultRandom)) {}

util::Result<HttpResponse> Retrier::Run(
    std::string_view operation, HttpRequest req, ResendRule rule,
    const std::function<util::Result<HttpResponse>(const HttpRequest&)>& send) const {
  // A canceller already on the request takes precedence over the Retrier's own.
  if (!req.cancel) req.cancel = cancel_;
  const Canceller* cancel = req.cancel.get();
  const int attempts = 1 + std::max(0, options_.max_retries);
  for (int attempt = 1;; ++attempt) {
    // Needed besides Acquire, which returns true without looking at `cancel` when there is nothing
    // to wait for.
    if (cancel != nullptr && cancel->cancelled()) return Cancelled();
    if (limiter_ && !limiter_->Acquire(cancel)) return Cancelled();
    util::Result<HttpResponse> outcome = send(req);
    if (outcome.ok() && limiter_) {
      if (outcome->status == 429) {
        // Counted below, with the wait it asks for.
      } else {
        // Any other status counts, 500 included: it shows that the server took the request. A
        // transport failure does not count.
        limiter_->OnAnswered();
      }
    }
    bool again = attempt < attempts && ShouldResend(req.method, rule, outcome) &&
                 !(cancel != nullptr && cancel->cancelled());
    if (!again) {
      if (outcome.ok()) {
        outcome->attempts = attempt;
        // A last 429 is not retried here, yet the limiter must learn of it so that other requests
        // hold back.
        if (outcome->status == 429 && limiter_) {
          limiter_->OnRateLimited(RetryAfterOf(outcome->headers, clock_.WallNow(), options_.cap)
                                      .value_or(Backoff(options_, attempt, random_())));
        }
        return outcome;
      }
      if (attempt > 1) return WithAttempts(outcome.error(), attempt);
      return outcome;
    }

    std::optional<milliseconds> asked;
    std::string what;
    if (outcome.ok()) {
      what = util::Format("the server answered %s", outcome->status_line.empty()
                                                        ? std::to_string(outcome->status)
                                                        : outcome->status_line);
      if (outcome->status == 429 || outcome->status == 503) {
        asked = RetryAfterOf(outcome->headers, clock_.WallNow(), options_.cap);
      }
    } else {
      what = outcome.error().message();
    }
    // The failed attempt's number is the number of the coming retry. A random number is drawn even
    // when the server named a wait, because value_or evaluates its argument first.
    milliseconds wait = asked.value_or(Backoff(options_, attempt, random_()));
    util::LogWarning(util::Format("%s: attempt %d of %d failed (%s); trying again in %s", operation,
                                  attempt, attempts, what, Seconds(wait)));
    // With a limiter, a 429 does not sleep here, as Acquire at the top of the loop waits; sleeping
    // in both places would only repeat the hold. Without one, it sleeps below like other failures.
    if (outcome.ok() && outcome->status == 429 && limiter_) {
      // The wait is everyone's: Acquire holds this request and all others.
      limiter_->OnRateLimited(wait);
    } else if (wait > milliseconds::zero() && !clock_.SleepUntil(clock_.Now() + wait, cancel)) {
      return Cancelled();
    }
  }
}

util::Error WithAttempts(const util::Error& err, int attempts) {
  return err.WithMessage(util::Format("%s (after %d attempts)", err.message(), attempts));
}

}  // namespace rest
