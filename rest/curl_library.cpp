/*
 * Fills one process-wide table of libcurl entry points, either from the linked library or through
 * the dynamic loader, depending on VASTREL_LINK_CURL. Curl() runs LoadCurl once; that sets the
 * pointers first and then calls curl_global_init through them. Failures are reported only through
 * the table's `error` text, so callers test it before using a pointer.
 */
#include "rest/curl_library.h"

#include <dlfcn.h>

#include <mutex>

#include "util/format.h"

namespace rest {
namespace {

#ifndef VASTREL_LINK_CURL
constexpr const char* kCurlLibrary = "libcurl.so.4";

template <class F>
bool Resolve(void* lib, const char* name, F* out) {
  // Drops any older loader message, so DlError() after a null result cannot report a stale one.
  dlerror();
  void* sym = dlsym(lib, name);
  if (sym == nullptr) return false;
  *out = reinterpret_cast<F>(sym);
  return true;
}

// dlerror() clears its message as it returns it, so one failure can be read only once.
std::string DlError() {
  const char* e = dlerror();
  return e != nullptr ? e : "unknown error";
}
#endif

void LoadCurl(CurlApi* api) {
#ifdef VASTREL_LINK_CURL
  // The portable build carries libcurl inside: nothing to load.
  api->global_init = &curl_global_init;
  api->easy_init = &curl_easy_init;
  api->easy_cleanup = &curl_easy_cleanup;
  api->easy_reset = &curl_easy_reset;
  api->easy_setopt = &curl_easy_setopt;
  api->easy_getinfo = &curl_easy_getinfo;
  api->easy_perform = &curl_easy_perform;
  api->easy_strerror = &curl_easy_strerror;
  api->share_init = &curl_share_init;
  api->share_setopt = &curl_share_setopt;
  api->share_cleanup = &curl_share_cleanup;
  api->slist_append = &curl_slist_append;
  api->slist_free_all = &curl_slist_free_all;
#else
  // Never closed: the library stays mapped for the life of the process.
  void* lib = dlopen(kCurlLibrary, RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    api->error = "cannot load libcurl: " + DlError();
    return;
  }
  // The && chain stops at the first missing name. Another Resolve would clear the loader's
  // message, and DlError() below could no longer name the symbol that failed.
  bool ok = Resolve(lib, "curl_global_init", &api->global_init) &&
            Resolve(lib, "curl_easy_init", &api->easy_init) &&
            Resolve(lib, "curl_easy_cleanup", &api->easy_cleanup) &&
            Resolve(lib, "curl_easy_reset", &api->easy_reset) &&
            Resolve(lib, "curl_easy_setopt", &api->easy_setopt) &&
            Resolve(lib, "curl_easy_getinfo", &api->easy_getinfo) &&
            Resolve(lib, "curl_easy_perform", &api->easy_perform) &&
            Resolve(lib, "curl_easy_strerror", &api->easy_strerror) &&
            Resolve(lib, "curl_share_init", &api->share_init) &&
            Resolve(lib, "curl_share_setopt", &api->share_setopt) &&
            Resolve(lib, "curl_share_cleanup", &api->share_cleanup) &&
            Resolve(lib, "curl_slist_append", &api->slist_append) &&
            Resolve(lib, "curl_slist_free_all", &api->slist_free_all);
  if (!ok) {
    api->error = "cannot load libcurl: " + DlError();
    return;
  }
#endif
  // Shared by both builds, and placed last because it needs global_init and easy_strerror already
  // set. A failure here leaves every pointer non-null, so a pointer check cannot stand in for
  // checking `error`.
  if (CURLcode rc = api->global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
    api->error = util::Format("cannot initialise libcurl: %s", api->easy_strerror(rc));
  }
}

}  // namespace

const CurlApi& Curl() {
  static CurlApi api;
  static std::once_flag once;
  // Threads arriving during the first load block until it ends, so none sees a half-filled table.
  // LoadCurl returns normally on failure too, which uses up the flag: a failed load is not
  // retried.
  std::call_once(once, [] { LoadCurl(&api); });
  return api;
}

}  // namespace rest
