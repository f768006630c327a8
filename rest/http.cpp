/*
 * Holds the header helpers, stop signal and failure lookup that transports share. Header names are
 * matched through EqualFold, so letter case never matters. Canceller keeps its state in atomics
 * that running transfers poll without a lock, while its mutex and condition variable wake
 * sleepers.
 */
#include "rest/http.h"

#include <algorithm>
#include <cctype>

#include "util/format.h"

namespace rest {

namespace {

bool IsTokenChar(unsigned char c) { return c > 0x20 && c < 0x7f && c != ':'; }

}  // namespace

bool EqualFold(std::string_view a, std::string_view b) {
  // Sizes go first: std::equal would read past the end of a shorter `b`.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

std::optional<std::string> FindHeader(const Headers& headers, std::string_view name) {
  for (const auto& [k, v] : headers) {
    if (EqualFold(k, name)) return v;
  }
  return std::nullopt;
}

void SetHeader(Headers& headers, std::string_view name, std::string value) {
  // `name` must not view into `headers`, as the erase precedes its copy.
  std::erase_if(headers, [&](const auto& h) { return EqualFold(h.first, name); });
  headers.emplace_back(std::string(name), std::move(value));
}

void Canceller::Cancel() {
  {
    // Without the lock, a sleeper between its check and its wait would miss the notify.
    std::lock_guard<std::mutex> lock(mu_);
    // Only the first call stamps the time, before the flag is set, so repeated calls do not extend
    // the grace and a reader seeing the flag sees the stamp.
    if (!cancelled_.load()) {
      cancelled_at_.store(std::chrono::steady_clock::now().time_since_epoch().count());
    }
    cancelled_.store(true);
  }
  cv_.notify_all();
}

bool Canceller::abort_transfers() const {
  if (!cancelled_.load()) return false;
  std::chrono::steady_clock::time_point at{
      std::chrono::steady_clock::duration(cancelled_at_.load())};
  return std::chrono::steady_clock::now() - at >= kStopGrace;
}

bool Canceller::SleepUntil(std::chrono::steady_clock::time_point until) const {
  std::unique_lock<std::mutex> lock(mu_);
  // The predicate's final value is negated: true after a full wait, false at once if already
  // cancelled.
  return !cv_.wait_until(lock, until, [this] { return cancelled_.load(); });
}

const FailurePoint* FailurePointOf(const util::Error& err) {
  if (const FailurePoint* p = err.detail<FailurePoint>()) return p;
  return err.cause() != nullptr ? err.cause()->detail<FailurePoint>() : nullptr;
}

util::Status CheckHeaders(const Headers& headers) {
  for (const auto& [name, value] : headers) {
    if (name.empty() ||
        !std::all_of(name.begin(), name.end(), [](unsigned char c) { return IsTokenChar(c); })) {
      return util::Error(util::Format("invalid header name %q", name),
                         util::ErrorKind::kInvalidArgument);
    }
    // The explicit length 3 keeps the NUL in the set.
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      return util::Error(
          util::Format("invalid value for header %q: it holds a line break or NUL", name),
          util::ErrorKind::kInvalidArgument);
    }
  }
  return util::Status::Ok();
}

}  // namespace rest
