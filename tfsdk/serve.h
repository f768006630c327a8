// Runs the plugin: checks that the host started it, serves the host's plugin protocol (version 5)
// over a private Unix socket with mutual TLS, prints the handshake line, and returns only when the
// host ends the plugin (the process exit status to use).
#ifndef TFSDK_SERVE_H_
#define TFSDK_SERVE_H_

#include <functional>

#include "tfsdk/provider.h"

namespace tfsdk {

struct ServeOpts {
  // Called for each provider definition the server needs; returns a new definition each time.
  std::function<Provider()> provider_factory;
};

int Serve(const ServeOpts& opts);

}  // namespace tfsdk

#endif  // TFSDK_SERVE_H_
