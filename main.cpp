/*
 * Runs the plugin server on the provider factory; its result becomes the exit status.
 */
#include "tfsdk/serve.h"
#include "vastrel/provider.h"

int main() { return tfsdk::Serve({.provider_factory = vastrel::Provider}); }
