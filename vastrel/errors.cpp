/*
 * Turns a refused token request into a credential error, handing back the original error as soon
 * as one layer of it does not fit.
 */
#include "vastrel/errors.h"

#include "rest/oauth2.h"

namespace vastrel {

util::Error InvalidClientIDError() {
  return util::Error("invalid or unknown Vastrel client ID", kCredential);
}

util::Error InvalidClientSecretError() {
  return util::Error("invalid Vastrel client secret", kCredential);
}

util::Error NewVastrelError(const util::Error& err) {
  if (err.kind() != util::ErrorKind::kTransport || err.cause() == nullptr) return err;
  const util::Error* retrieve = err.cause()->Find(rest::kOAuth2Retrieve);
  if (retrieve == nullptr) return err;
  std::optional<int> status = retrieve->http_status();
  // An empty optional equals neither number, so an error without an HTTP status comes back
  // unchanged.
  if (status == 401) return InvalidClientSecretError();
  if (status == 404) return InvalidClientIDError();
  return err;
}

}  // namespace vastrel
