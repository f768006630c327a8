// What a resource callback does when a write's answer leaves open whether the platform carried it
// out: the connection was lost after the request went out, the answer was a 5xx, it could not be
// read, or the provider was stopped while it was under way. The REST runtime never sends such a
// write again on its own; these helpers find out what the platform holds instead.
//
// - A create looks the object up by its slug (unique in a stack). When it is there and holds what
//   was sent, it is taken as created ("adopted"); when nothing has that slug, the platform did not
//   make it, and the create is sent again (at most max_retries times, after a backoff wait). A
//   409 on the slug is adopted only for a create this call sent before (its first answer was
//   lost); otherwise the object may belong to another configuration or workspace, and the error
//   names its ID and the import that adopts it.
// - An update or a delete reads the object back: when it already holds what was asked (a delete:
//   it is gone) the write succeeded; when it does not, the write is sent again.
// A create whose read-back fails keeps the object: see readCreated (vastrel/resource_toolkit.h).
#ifndef VASTREL_WRITE_RECOVERY_H_
#define VASTREL_WRITE_RECOVERY_H_

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tfsdk/provider.h"
#include "tfsdk/resource_data.h"
#include "util/error.h"
#include "util/format.h"
#include "util/log.h"
#include "vastrel/config.h"
#include "vastrel/errors.h"
#include "vastrel/internal/client/operation.h"
#include "vastrel/internal/models/models.h"
#include "vastrel/resource_toolkit.h"

namespace vastrel {

// Whether a write that failed with `err` may have been carried out all the same: a network
// failure after the request went out, an answer that could not be read, a stop while it was under
// way, or a 5xx answer (`server_error` says whether the error is the operation's declared 500
// record, which carries no status).
bool mayHaveBeenCarriedOut(const util::Error& err, bool server_error);

template <class Op>
bool mayHaveBeenCarriedOut(const util::Error& err) {
  return mayHaveBeenCarriedOut(
      err, client::RecordOf<client::InternalServerErrorResult<Op>>(err) != nullptr);
}

// Whether the JSON text `found` holds what the JSON text `sent` asked for: each member of an
// object in `sent` is in `found` with a matching value, lists match item by item, other values
// are equal. A member named in `ignored` (a credential the API never returns) matches anything;
// an empty value in `sent` (null, "", 0, false, {} or []) matches an absent or empty one, as the
// platform leaves those out, and an empty record also matches any record (the platform fills in
// its own members, such as a metadata record's dates). Members only `found` has (IDs, dates, what
// the platform adds) do not count. Texts that do not parse never match.
bool holdsWhatWasSent(std::string_view sent, std::string_view found,
                      const std::vector<std::string>& ignored);

template <class R>
bool holdsWhatWasSent(const R& sent, const R& found) {
  return holdsWhatWasSent(models::WriteJSON(sent), models::WriteJSON(found),
                          models::CredentialKeys());
}

// Waits the backoff before resend `round` (1 for the first); false when the provider was
// stopped meanwhile or no resend is left (round > config.MaxRetries).
bool waitBeforeResend(const Config& config, int round);

// The import command that adopts the object `id` of the type `names.type`.
std::string importHint(const ResourceNames& names, const std::string& id);

// Sends a create through `send()` (a util::Result of the operation's OK record) and settles an
// unclear outcome as the top of this file says. `pick(ok)` is the created record (a
// std::optional of R) of an answer; `find()` the object of the stack with the slug of `sent` (a
// util::Result of std::optional<R>). Returns the created or adopted record, or the create's
// failure: operationFailed(names, "create", ..., d, config), its text followed for an unclear
// outcome by what was found and the import that adopts the object should it appear (and a 409's
// import hint naming the object that holds the slug).
template <class Op, class R, class Send, class Pick, class Find>
util::Result<R> createSettled(const Config& config, const ResourceNames& names,
                              const tfsdk::ResourceData& d, const R& sent, Send send, Pick pick,
                              Find find) {
  APICall call = apiCallOf(names, "create", d, config);
  for (int round = 0;; ++round) {
    auto created = send();
    if (created.ok()) {
      const auto& record = pick(*created);
      if (!record || record->ID.empty()) return missingRecord(names, "create", /*id=*/true);
      return *record;
    }
    const util::Error& err = created.error();
    const bool conflict = err.http_status() == 409;
    const bool unclear = mayHaveBeenCarriedOut<Op>(err);
    if (!conflict && !unclear) return apiError(call, err);
    util::Error failed = apiError(call, err);
    auto found = find();
    if (!found.ok()) {
      return apiError(call, err,
                      util::Format("%s; the %s may have been created all the same, and looking it "
                                   "up by its slug %q failed (%v): if a later plan does not show "
                                   "it, import it: %s",
                                   failed.message(), names.noun, sent.Slug,
                                   NewVastrelError(found.error()), importHint(names, "<its ID>")));
    }
    if (*found) {
      const R& existing = **found;
      // A 409 is ours only when an earlier round of this call may have made the object.
      if ((unclear || round > 0) && holdsWhatWasSent(sent, existing)) {
        util::LogWarning(util::Format(
            "the answer to the create of %s %q was lost; the %s with ID %s holds what was sent "
            "and is taken as created",
            names.noun, sent.Slug, names.noun, existing.ID));
        return existing;
      }
      call.existing_id = existing.ID;
      return apiError(
          call, err,
          util::Format("%s; a %s with slug %q already exists in stack %q (ID %s) and does not "
                       "come from this create: it may belong to another configuration or "
                       "workspace. To manage it here, import it: %s",
                       failed.message(), names.noun, sent.Slug, config.StackID, existing.ID,
                       importHint(names, existing.ID)));
    }
    if (conflict) return failed;
    // Nothing has the slug: the platform did not make it, and sending it again is safe.
    if (!waitBeforeResend(config, round + 1)) {
      return apiError(
          call, err,
          util::Format("%s; no %s with slug %q was found, but it may still appear: if "
                       "a later plan does not show it, import it: %s",
                       failed.message(), names.noun, sent.Slug, importHint(names, "<its ID>")));
    }
    util::LogWarning(
        util::Format("the create of %s %q failed (%s) and nothing has that slug: "
                     "sending it again",
                     names.noun, sent.Slug, err.message()));
  }
}

// What a read-back found after an unclear update or delete.
enum class Settled {
  kDone,     // the platform holds what was asked
  kNotDone,  // it does not: the write may be sent again
  kGone,     // the object is gone
};

// Sends an update or a delete through `send()` (a util::Result) and settles an unclear outcome
// with `check()` (a util::Result<Settled>: the object read back): kDone and, for a delete, kGone
// succeed; kNotDone sends the write again (at most max_retries times, after a backoff wait).
// Returns the write's own outcome otherwise (its error unchanged, for the caller's not-found
// rules), or the success; `*gone` tells that the read-back found the object gone.
template <class Op, class Send, class Check>
util::Status writeSettled(const Config& config, std::string_view what, Send send, Check check,
                          bool* gone) {
  *gone = false;
  for (int round = 0;; ++round) {
    auto written = send();
    if (written.ok()) return util::Status::Ok();
    const util::Error& err = written.error();
    if (!mayHaveBeenCarriedOut<Op>(err)) return err;
    util::Result<Settled> now = check();
    if (!now.ok()) return err;
    if (*now == Settled::kDone) {
      util::LogWarning(
          util::Format("the answer to the %s was lost; the object read back holds "
                       "what was asked",
                       what));
      return util::Status::Ok();
    }
    if (*now == Settled::kGone) {
      *gone = true;
      return util::Status::Ok();
    }
    if (!waitBeforeResend(config, round + 1)) return err;
    util::LogWarning(util::Format(
        "the %s failed (%s) and the object read back does not hold it: sending it again", what,
        err.message()));
  }
}

}  // namespace vastrel

#endif  // VASTREL_WRITE_RECOVERY_H_
