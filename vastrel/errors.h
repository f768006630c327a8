// Credential errors of the provider, and the mapping that turns a refused token request into one.
//
//   return util::Wrap("failed to create compute workload: %v", vastrel::NewVastrelError(err));
#ifndef VASTREL_ERRORS_H_
#define VASTREL_ERRORS_H_

#include "util/error.h"

namespace vastrel {

// The API credentials of the provider were refused.
inline constexpr util::ErrorKind kCredential{200};

// "invalid or unknown Vastrel client ID", kind kCredential.
util::Error InvalidClientIDError();
// "invalid Vastrel client secret", kind kCredential.
util::Error InvalidClientSecretError();

// The credential error that `err` stands for, or `err` unchanged. Only an HTTP exchange error
// (kTransport) whose cause is an OAuth2 retrieve error is mapped: a token endpoint answer of 401
// gives InvalidClientSecretError, 404 gives InvalidClientIDError; any other status stays as it is.
util::Error NewVastrelError(const util::Error& err);

}  // namespace vastrel

#endif  // VASTREL_ERRORS_H_
