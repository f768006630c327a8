/*
 * Hands the provider factory to Serve, whose result becomes the exit status.
 */
#include "tfsdk/serve.h"
#include "vastrel/vastrel_provider.h"

int main() { return tfsdk::Serve({.provider_factory = vastrel::Provider}); }
