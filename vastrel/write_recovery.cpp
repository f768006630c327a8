/*
 * Supplies the decisions behind createSettled and writeSettled, the loops that settle a write
 * whose outcome is unclear. mayHaveBeenCarriedOut sorts failures into clear and unclear,
 * holdsWhatWasSent compares the object found with the one sent, and waitBeforeResend limits and
 * spaces the resends. The only state kept between calls is Random01's generator.
 */
#include "vastrel/write_recovery.h"

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <random>

#include "rest/http.h"
#include "rest/retry.h"

namespace vastrel {
namespace {

using nlohmann::json;

bool IsEmpty(const json& v) {
  switch (v.type()) {
    case json::value_t::null:
      return true;
    case json::value_t::string:
      return v.get_ref<const std::string&>().empty();
    case json::value_t::boolean:
      return !v.get<bool>();
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float:
      return v.get<double>() == 0.0;
    case json::value_t::object:
    case json::value_t::array:
      return v.empty();
    default:
      return false;
  }
}

// Walks `sent` recursively; a null `found` stands for an absent member. Sent {"a":0,"b":"x"}
// matches found {"b":"x","c":1}: the 0 matches the absent "a", and "c" is not looked at.
bool Holds(const json& sent, const json* found, const std::vector<std::string>& ignored) {
  // An empty record asks for nothing in particular: the platform fills in its own members.
  if (sent.is_object() && sent.empty() && found != nullptr && found->is_object()) return true;
  if (IsEmpty(sent)) return found == nullptr || IsEmpty(*found);
  if (found == nullptr) return false;
  if (sent.is_object()) {
    if (!found->is_object()) return false;
    for (const auto& [key, value] : sent.items()) {
      if (std::find(ignored.begin(), ignored.end(), key) != ignored.end()) continue;
      auto it = found->find(key);
      if (!Holds(value, it == found->end() ? nullptr : &*it, ignored)) return false;
    }
    return true;
  }
  if (sent.is_array()) {
    // Order counts: [1,2] does not match [2,1].
    if (!found->is_array() || found->size() != sent.size()) return false;
    for (size_t i = 0; i < sent.size(); ++i) {
      if (!Holds(sent[i], &(*found)[i], ignored)) return false;
    }
    return true;
  }
  if (sent.is_number() && found->is_number()) return sent.get<double>() == found->get<double>();
  return sent == *found;
}

// The lock is needed because the generator is shared and drawing from it changes its state.
double Random01() {
  static std::mutex mu;
  static std::mt19937_64 gen{std::random_device{}()};
  std::lock_guard<std::mutex> lock(mu);
  return std::uniform_real_distribution<double>(0.0, 1.0)(gen);
}

}  // namespace

bool mayHaveBeenCarriedOut(const util::Error& failed, bool server_error) {
  if (server_error) return true;
  // The operation's own error, under the wrapper of the call frame.
  const util::Error& err =
      failed.detail<client::CallFailure>() != nullptr && failed.cause() != nullptr ? *failed.cause()
                                                                                   : failed;
  // A status or a parse error means an answer came back, so the request had gone out.
  if (std::optional<int> status = err.http_status(); status && *status >= 500 && *status <= 599) {
    return true;
  }
  if (err.kind() == util::ErrorKind::kParse) return true;
  // A recorded failure point decides alone. The cancellation test below therefore counts only when
  // none was recorded, and a stop before sending is not unclear.
  if (const rest::FailurePoint* point = rest::FailurePointOf(err)) {
    return *point == rest::FailurePoint::kAfterSend;
  }
  return err.kind() == rest::kCancelled ||
         (err.cause() != nullptr && err.cause()->kind() == rest::kCancelled);
}

bool holdsWhatWasSent(std::string_view sent, std::string_view found,
                      const std::vector<std::string>& ignored) {
  json s = json::parse(sent, nullptr, false);
  json f = json::parse(found, nullptr, false);
  // A text that cannot be read proves nothing, so it must not lead to a create being adopted.
  if (s.is_discarded() || f.is_discarded()) return false;
  return Holds(s, &f, ignored);
}

bool waitBeforeResend(const Config& config, int round) {
  // With MaxRetries 2, rounds 1 and 2 wait and round 3 ends the loop; with 0 nothing is sent
  // again.
  if (round > config.MaxRetries) return false;
  if (config.canceller && config.canceller->cancelled()) return false;
  auto wait =
      rest::Backoff(rest::RetryOptions{.max_retries = config.MaxRetries, .base = config.RetryBase},
                    round, Random01());
  auto until = std::chrono::steady_clock::now() + wait;
  // Sleeping on the canceller lets a stop cut the wait short, which the plain sleep below cannot
  // do.
  if (config.canceller) return config.canceller->SleepUntil(until);
  std::this_thread::sleep_until(until);
  return true;
}

std::string importHint(const ResourceNames& names, const std::string& id) {
  return util::Format("terraform import %s.<name> %s", names.type, id);
}

}  // namespace vastrel
