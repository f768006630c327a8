/*
 * Checks the retry logic from its parts up to the whole: the backoff schedule, Retry-After
 * parsing, the rules on what may be sent again, then the Retrier loop and the shared RateLimiter.
 * Except in one test, time comes from a fake clock that a sleep moves forward at once, so long
 * waits cost nothing and can be compared to the millisecond. A Script or a lambda takes the place
 * of the network, feeding Run prepared outcomes and counting the sends. The tests then compare
 * that count, the recorded sleeps and the final result.
 */
#include "rest/retry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace rest {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Time that moves only when someone sleeps; every sleep is recorded.
class FakeClock final : public RetryClock {
 public:
  SteadyTime Now() const override {
    std::lock_guard<std::mutex> lock(mu_);
    return now_;
  }
  WallTime WallNow() const override {
    std::lock_guard<std::mutex> lock(mu_);
    // The fixed wall time plus the fake time elapsed since zero, so both clocks advance together.
    // It reads now_ directly because calling Now() would lock mu_ a second time and deadlock.
    return wall_ + (now_ - SteadyTime{});
  }
  // Returns false when cancelled. A cancel that came earlier leaves no record of a sleep; one made
  // by the hook during the sleep is caught by the second check, after the sleep was recorded and
  // time has moved.
  bool SleepUntil(SteadyTime until, const Canceller* cancel) const override {
    std::lock_guard<std::mutex> lock(mu_);
    if (cancel != nullptr && cancel->cancelled()) return false;
    // Measured before now_ moves, since afterwards the difference would be zero.
    sleeps_.push_back(std::chrono::duration_cast<milliseconds>(until - now_));
    // Time does not run backwards: with several threads on one clock, another may already have
    // slept past this instant.
    if (until > now_) now_ = until;
    if (on_sleep_) on_sleep_();
    return cancel == nullptr || !cancel->cancelled();
  }
  void Advance(milliseconds d) {
    std::lock_guard<std::mutex> lock(mu_);
    now_ += d;
  }
  std::vector<milliseconds> sleeps() const {
    std::lock_guard<std::mutex> lock(mu_);
    return sleeps_;
  }
  // Runs under the clock's lock: it must not call the clock.
  void OnSleep(std::function<void()> f) { on_sleep_ = std::move(f); }

 private:
  mutable std::mutex mu_;
  // Mutable, like the lock and the list of sleeps, because sleeping is a const operation of the
  // clock interface and yet changes them.
  mutable SteadyTime now_{};
  WallTime wall_ = std::chrono::system_clock::from_time_t(1'700'000'000);
  mutable std::vector<milliseconds> sleeps_;
  // Set without taking the lock, so it has to be in place before another thread uses the clock.
  std::function<void()> on_sleep_;
};

HttpResponse Answer(int status, Headers headers = {}) {
  return HttpResponse{.status = status, .status_line = std::to_string(status), .headers = headers};
}

// Builds an error of two levels. The failure point sits on the inner cause, so code that wants it
// has to look beneath the outer error.
util::Error NetworkFailure(FailurePoint point) {
  util::Error cause("Connection refused", util::ErrorKind::kTransport);
  cause.set_detail(point);
  util::Error outer("POST \"https://h/x\": Connection refused", util::ErrorKind::kTransport);
  outer.set_cause(cause);
  return outer;
}

TEST(BackoffTest, FullJitterUnderADoublingBoundWithACap) {
  RetryOptions o{.max_retries = 10, .base = seconds(1), .cap = seconds(30)};
  std::vector<long long> bounds;
  for (int retry = 1; retry <= 7; ++retry) bounds.push_back(BackoffBound(o, retry).count());
  // The bound is base times 2 to the power retry - 1. The sixth would be 32 s and is cut to the 30
  // s cap, as is each later one.
  EXPECT_EQ(bounds, (std::vector<long long>{1000, 2000, 4000, 8000, 16000, 30000, 30000}));
  EXPECT_EQ(Backoff(o, 3, 0.0), milliseconds(0));
  EXPECT_EQ(Backoff(o, 3, 0.5), milliseconds(2000));
  // The random fraction scales the bound: 0.999999 of 4000 ms is 3999.996, and the fraction of a
  // millisecond is dropped.
  EXPECT_EQ(Backoff(o, 3, 0.999999), milliseconds(3999));
  EXPECT_EQ(BackoffBound(o, 1000), seconds(30));  // no overflow however far the count goes
}

TEST(RetryAfterTest, SecondsDatesAndBadValues) {
  // The time of day is 08:49:37 GMT, which the waits in the dated rows are counted from.
  const WallTime now = std::chrono::system_clock::from_time_t(784111777);  // Sun, 06 Nov 1994
  const milliseconds cap = seconds(30);
  struct Case {
    const char* value;
    std::optional<milliseconds> wait;
  };
  // A negative number or a past date means no wait, while text that does not parse gives no value
  // at all, so the caller can tell the two apart. Too long a wait is cut to the cap, even when the
  // digits would overflow a 64-bit integer. The 32nd of November is rejected, not carried over
  // into December.
  for (const Case& c : std::vector<Case>{
           {"0", milliseconds(0)},
           {"7", seconds(7)},
           {" 3 ", seconds(3)},
           {"-5", milliseconds(0)},
           {"31", cap},
           {"99999999999999999999999", cap},
           {"Sun, 06 Nov 1994 08:49:47 GMT", seconds(10)},      // IMF-fixdate, 10 s ahead
           {"Sunday, 06-Nov-94 08:49:42 GMT", seconds(5)},      // RFC 850
           {"Sun Nov  6 08:49:39 1994", seconds(2)},            // asctime
           {"Sun, 06 Nov 1994 08:00:00 GMT", milliseconds(0)},  // in the past
           {"Fri, 01 Jan 2100 00:00:00 GMT", cap},
           {"1.5", std::nullopt},
           {"soon", std::nullopt},
           {"Sun, 32 Nov 1994 08:49:37 GMT", std::nullopt},
           {"", std::nullopt},
       }) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(ParseRetryAfter(c.value, now, cap), c.wait);
  }
  // Several headers: the longest wait that parses.
  Headers repeated = {{"Retry-After", "2"}, {"retry-after", "junk"}, {"RETRY-AFTER", "5"}};
  // Header names match in any case, and the value that does not parse is passed over, not allowed
  // to spoil the others: of 2 and 5 the longer wins.
  EXPECT_EQ(RetryAfterOf(repeated, now, cap), seconds(5));
  EXPECT_EQ(RetryAfterOf({{"Retry-After", "junk"}}, now, cap), std::nullopt);
}

TEST(ResendRulesTest, ByMethodAndFailurePoint) {
  struct Case {
    const char* name;
    const char* method;
    ResendRule rule;
    util::Result<HttpResponse> outcome;
    bool resend;
  };
  // Carries no failure point, which marks it as a failure that sending again would not cure.
  const util::Error permanent("SSL certificate problem", util::ErrorKind::kTransport);
  // A 429 is sent again for the writes too, because the server turned the request away. The listed
  // 5xx answers and a loss after sending may hide work already done, so they allow a resend for
  // GET or under kAlways but not for a write under kByMethod. A failure before sending allows it
  // for the writes as well.
  std::vector<Case> cases = {
      {"GET 503", "GET", ResendRule::kByMethod, Answer(503), true},
      {"GET 500", "GET", ResendRule::kByMethod, Answer(500), true},
      {"GET 502", "GET", ResendRule::kByMethod, Answer(502), true},
      {"GET 504", "GET", ResendRule::kByMethod, Answer(504), true},
      {"GET 404", "GET", ResendRule::kByMethod, Answer(404), false},
      {"GET 400", "GET", ResendRule::kByMethod, Answer(400), false},
      {"GET 401", "GET", ResendRule::kByMethod, Answer(401), false},
      {"GET 200", "GET", ResendRule::kByMethod, Answer(200), false},
      {"POST 429", "POST", ResendRule::kByMethod, Answer(429), true},
      {"DELETE 429", "DELETE", ResendRule::kByMethod, Answer(429), true},
      {"POST 500", "POST", ResendRule::kByMethod, Answer(500), false},
      {"POST 502", "POST", ResendRule::kByMethod, Answer(502), false},
      {"PUT 503", "PUT", ResendRule::kByMethod, Answer(503), false},
      {"PATCH 504", "PATCH", ResendRule::kByMethod, Answer(504), false},
      {"token POST 503", "POST", ResendRule::kAlways, Answer(503), true},
      {"token POST 401", "POST", ResendRule::kAlways, Answer(401), false},
      {"POST not sent", "POST", ResendRule::kByMethod, NetworkFailure(FailurePoint::kBeforeSend),
       true},
      {"DELETE not sent", "DELETE", ResendRule::kByMethod,
       NetworkFailure(FailurePoint::kBeforeSend), true},
      {"POST lost after sending", "POST", ResendRule::kByMethod,
       NetworkFailure(FailurePoint::kAfterSend), false},
      {"PUT lost after sending", "PUT", ResendRule::kByMethod,
       NetworkFailure(FailurePoint::kAfterSend), false},
      {"GET lost after sending", "GET", ResendRule::kByMethod,
       NetworkFailure(FailurePoint::kAfterSend), true},
      {"token POST lost after sending", "POST", ResendRule::kAlways,
       NetworkFailure(FailurePoint::kAfterSend), true},
      {"GET certificate refused", "GET", ResendRule::kByMethod, permanent, false},
  };
  // A token request's failure inside an API request is not the API request's own.
  util::Error token = NetworkFailure(FailurePoint::kBeforeSend);
  util::Error api("GET \"https://h/x\": " + token.message(), util::ErrorKind::kTransport);
  // Here the failure point lies two levels down, below the token error. A search through the whole
  // chain of causes would find it and wrongly take the API request for one that can be sent again.
  api.set_cause(token);
  cases.push_back({"GET whose token request failed", "GET", ResendRule::kByMethod, api, false});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ShouldResend(c.method, c.rule, c.outcome), c.resend);
  }
}

// Plays back outcomes in order, repeats the last one for further calls, and counts the calls in
// sent. With two outcomes the indexes run 0, 1, 1 and so on. The list must not be empty, since
// size() - 1 would then wrap around.
struct Script {
  std::vector<util::Result<HttpResponse>> outcomes;
  size_t sent = 0;
  util::Result<HttpResponse> operator()(const HttpRequest&) {
    return outcomes[std::min(sent++, outcomes.size() - 1)];
  }
};

TEST(RetrierTest, BacksOffThenSucceeds) {
  FakeClock clock;
  std::vector<double> randoms = {0.5, 0.25, 1.0};
  size_t next = 0;
  // The two null arguments are the rate limiter and the canceller. The random source has three
  // values, one for each expected wait; a fourth draw would read past the end.
  Retrier retrier(RetryOptions{.max_retries = 4}, nullptr, nullptr, clock,
                  [&] { return randoms[next++]; });
  Script script{{Answer(503), Answer(502), Answer(500), Answer(200)}};
  auto out = retrier.Run("GetThing", {.method = "GET", .url = "https://h/x"}, ResendRule::kByMethod,
                         std::ref(script));
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out->status, 200);
  EXPECT_EQ(out->attempts, 4);
  // Half of 1 s, a quarter of 2 s, all of 4 s.
  EXPECT_EQ(clock.sleeps(),
            (std::vector<milliseconds>{milliseconds(500), milliseconds(500), milliseconds(4000)}));
}

TEST(RetrierTest, GivesUpAfterTheConfiguredAttemptsAndSaysSo) {
  FakeClock clock;
  // A random value of 0 makes each backoff zero, so the one-second sleeps below can come only from
  // Retry-After.
  Retrier retrier(RetryOptions{.max_retries = 2}, nullptr, nullptr, clock, [] { return 0.0; });
  Script forever{{Answer(429, {{"Retry-After", "1"}})}};
  auto out = retrier.Run("GetThing", {.method = "GET", .url = "https://h/x"}, ResendRule::kByMethod,
                         std::ref(forever));
  ASSERT_TRUE(out.ok());  // the last answer goes to the reader, which names its status
  EXPECT_EQ(out->status, 429);
  EXPECT_EQ(out->attempts, 3);
  // Two retries mean three sends in all. Only two sleeps follow, because there is no wait after
  // the last attempt.
  EXPECT_EQ(forever.sent, 3u);
  EXPECT_EQ(clock.sleeps(), (std::vector<milliseconds>{seconds(1), seconds(1)}));

  Script refused{{NetworkFailure(FailurePoint::kBeforeSend)}};
  out = retrier.Run("CreateThing", {.method = "POST", .url = "https://h/x"}, ResendRule::kByMethod,
                    std::ref(refused));
  ASSERT_FALSE(out.ok());
  // The attempt count is added to the message, and the failure point must remain findable
  // afterwards.
  EXPECT_EQ(out.error().message(), "POST \"https://h/x\": Connection refused (after 3 attempts)");
  EXPECT_NE(FailurePointOf(out.error()), nullptr);

  // Zero retries switches resending off: the 503 comes back after a single send.
  Retrier off(RetryOptions{.max_retries = 0}, nullptr, nullptr, clock);
  Script once{{Answer(503)}};
  out = off.Run("GetThing", {.method = "GET"}, ResendRule::kByMethod, std::ref(once));
  EXPECT_EQ(once.sent, 1u);
}

TEST(RetrierTest, AWriteThatMayHaveBeenActedOnIsSentOnce) {
  FakeClock clock;
  Retrier retrier(RetryOptions{.max_retries = 4}, nullptr, nullptr, clock);
  for (auto outcome : std::vector<util::Result<HttpResponse>>{
           Answer(502), Answer(503), NetworkFailure(FailurePoint::kAfterSend)}) {
    // The 200 is there to expose a resend: it would raise sent to 2 and turn the lost connection
    // into a success.
    Script script{{outcome, Answer(200)}};
    auto out =
        retrier.Run("CreateThing", {.method = "POST"}, ResendRule::kByMethod, std::ref(script));
    EXPECT_EQ(script.sent, 1u);
    EXPECT_EQ(out.ok(), outcome.ok());
  }
  EXPECT_TRUE(clock.sleeps().empty());
}

TEST(RetrierTest, RetryAfterOfA503WinsOverTheSchedule) {
  FakeClock clock;
  Retrier retrier(RetryOptions{.max_retries = 4}, nullptr, nullptr, clock, [] { return 0.9; });
  // With 0.9 the schedule alone would wait 900, 1800 and 3600 ms. The headers give 2 s, nothing,
  // and 3600 s cut to 30 s; the zero wait leaves no entry, hence two sleeps for three retries.
  Script script{{Answer(503, {{"Retry-After", "2"}}), Answer(503, {{"Retry-After", "-1"}}),
                 Answer(503, {{"Retry-After", "3600"}}), Answer(200)}};
  auto out = retrier.Run("GetThing", {.method = "GET"}, ResendRule::kByMethod, std::ref(script));
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(clock.sleeps(), (std::vector<milliseconds>{seconds(2), seconds(30)}));
}

TEST(RetrierTest, CancelStopsTheWaitAndSendsNothingMore) {
  FakeClock clock;
  auto cancel = std::make_shared<Canceller>();
  Retrier retrier(RetryOptions{.max_retries = 4}, nullptr, cancel, clock);
  Script script{{Answer(503), Answer(200)}};
  // Runs inside SleepUntil with the clock's lock held, which is fine as it touches only the
  // canceller. SleepUntil then returns false and the prepared 200 is not reached.
  clock.OnSleep([&] { cancel->Cancel(); });  // Ctrl-C during the first wait
  auto out = retrier.Run("GetThing", {.method = "GET"}, ResendRule::kByMethod, std::ref(script));
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().kind(), kCancelled);
  EXPECT_EQ(script.sent, 1u);

  // The canceller stays cancelled, so a new Run fails before its first send.
  Script never{{Answer(200)}};
  out = retrier.Run("GetThing", {.method = "GET"}, ResendRule::kByMethod, std::ref(never));
  EXPECT_FALSE(out.ok());
  EXPECT_EQ(never.sent, 0u);
}

TEST(RetrierTest, ARealSleepEndsAtOnceOnCancel) {
  auto cancel = std::make_shared<Canceller>();
  // Plans a real wait of 0.99 times 30 s, about 29.7 s. Finishing in under 5 s is therefore
  // possible only if the cancel wakes the sleeper.
  Retrier retrier(RetryOptions{.max_retries = 4, .base = seconds(30)}, nullptr, cancel,
                  SystemRetryClock(), [] { return 0.99; });
  std::thread stopper([&] {
    std::this_thread::sleep_for(milliseconds(100));
    cancel->Cancel();
  });
  Script script{{Answer(503)}};
  auto started = std::chrono::steady_clock::now();
  auto out = retrier.Run("GetThing", {.method = "GET"}, ResendRule::kByMethod, std::ref(script));
  // Joined before the checks, because destroying a thread that is still joinable ends the program.
  stopper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, seconds(5));
  EXPECT_FALSE(out.ok());
  EXPECT_EQ(script.sent, 1u);
}

TEST(RateLimiterTest, A429HoldsEveryRequestThenPacesThem) {
  FakeClock clock;
  RateLimiter limiter(clock);
  // Free until the first refusal: 20 answers within the last second.
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(limiter.Acquire(nullptr));
    limiter.OnAnswered();
    clock.Advance(milliseconds(10));
  }
  EXPECT_TRUE(clock.sleeps().empty());
  const SteadyTime refused = clock.Now();
  limiter.OnRateLimited(seconds(2));
  // The other requests under way were refused too; that lowers nothing more.
  limiter.OnRateLimited(seconds(1));
  limiter.OnRateLimited(seconds(2));
  // The shorter wait of 1 s does not bring the shared instant forward, and the repeated 2 s does
  // not push it back.
  EXPECT_EQ(limiter.not_before(), refused + seconds(2));
  ASSERT_TRUE(limiter.pace().has_value());
  EXPECT_DOUBLE_EQ(*limiter.pace(), 20.0);

  // Every request waits for the shared instant, then they leave 50 ms apart (20 a second).
  std::vector<SteadyTime> sent;
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(limiter.Acquire(nullptr));
    sent.push_back(clock.Now());
  }
  EXPECT_EQ(sent[0], refused + seconds(2));
  // At 20 a second the gap is 1000 / 20 = 50 ms.
  for (int i = 1; i < 4; ++i) EXPECT_EQ(sent[i] - sent[i - 1], milliseconds(50));

  // A refusal a second later lowers the pace, unless it asks for no wait at all; quiet seconds
  // raise it again.
  clock.Advance(seconds(1));
  limiter.OnRateLimited(milliseconds(0));
  EXPECT_DOUBLE_EQ(*limiter.pace(), 20.0);
  limiter.OnRateLimited(milliseconds(1));
  // One refusal takes away a quarter, 20 * 0.75 = 15. Even 1 ms of wait is enough to count, where
  // 0 ms was not.
  EXPECT_DOUBLE_EQ(*limiter.pace(), 15.0);
  clock.Advance(seconds(1));
  limiter.OnAnswered();
  // A quiet second adds a quarter of the current pace, 15 * 1.25 = 18.75.
  EXPECT_DOUBLE_EQ(*limiter.pace(), 18.75);
  // A minute without a refusal: no pace at all.
  clock.Advance(seconds(61));
  ASSERT_TRUE(limiter.Acquire(nullptr));
  EXPECT_FALSE(limiter.pace().has_value());
}

TEST(RateLimiterTest, ParallelRequestsShareOneWait) {
  // Ten workers against a server that refuses the first request: all of them wait for the one
  // Retry-After instead of each meeting a refusal of its own.
  FakeClock clock;
  auto limiter = std::make_shared<RateLimiter>(clock);
  Retrier retrier(RetryOptions{.max_retries = 4}, limiter, nullptr, clock);
  std::atomic<int> sent{0}, refused{0};
  std::mutex mu;
  bool first = true;
  auto send = [&](const HttpRequest&) -> util::Result<HttpResponse> {
    ++sent;
    // Guards first, so that exactly one call gets the refusal however many threads send at once.
    std::lock_guard<std::mutex> lock(mu);
    if (first) {
      first = false;
      ++refused;
      return Answer(429, {{"Retry-After", "3"}});
    }
    return Answer(200);
  };
  auto out = retrier.Run("GetThing", {.method = "GET"}, ResendRule::kByMethod, send);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out->attempts, 2);
  const SteadyTime resume = limiter->not_before();
  std::vector<std::thread> workers;
  // Sized in advance and written by index, one element per worker, so the threads need no lock for
  // it.
  std::vector<SteadyTime> at(10);
  for (int i = 0; i < 10; ++i) {
    workers.emplace_back([&, i] {
      auto r = retrier.Run("GetThing", {.method = "GET"}, ResendRule::kByMethod, send);
      EXPECT_TRUE(r.ok());
      at[i] = clock.Now();
    });
  }
  for (auto& w : workers) w.join();
  EXPECT_EQ(refused.load(), 1);
  // Two sends come from the first Run, the refusal and its retry, and one from each of the ten
  // workers.
  EXPECT_EQ(sent.load(), 12);
  for (const SteadyTime& t : at) EXPECT_GE(t, resume);
}

}  // namespace
}  // namespace rest
