// libcurl, opened at run time: the entry points the curl transport calls. libcurl is not linked;
// the first call of Curl() opens "libcurl.so.4" and resolves them. Only the curl transport uses
// this unit.
#ifndef REST_CURL_LIBRARY_H_
#define REST_CURL_LIBRARY_H_

#include <curl/curl.h>

#include <string>

namespace rest {

// The libcurl entry points this transport calls. libcurl and the two dozen libraries it pulls in
// are loaded when a transport sends its first request, not at process start: most plugin
// processes (schema, validate, plan without refresh) never send one.
struct CurlApi {
  decltype(&curl_global_init) global_init = nullptr;
  decltype(&curl_easy_init) easy_init = nullptr;
  decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&curl_easy_reset) easy_reset = nullptr;
  decltype(&curl_easy_setopt) easy_setopt = nullptr;
  decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&curl_easy_perform) easy_perform = nullptr;
  decltype(&curl_easy_strerror) easy_strerror = nullptr;
  decltype(&curl_share_init) share_init = nullptr;
  decltype(&curl_share_setopt) share_setopt = nullptr;
  decltype(&curl_share_cleanup) share_cleanup = nullptr;
  decltype(&curl_slist_append) slist_append = nullptr;
  decltype(&curl_slist_free_all) slist_free_all = nullptr;
  // Empty once every entry point is set and curl_global_init succeeded.
  std::string error;
};

// The loaded entry points; opens libcurl on the first call (once per process, from any thread).
// When libcurl cannot be opened or initialised, `error` says why ("cannot load libcurl: ...") and
// the entry points must not be called.
const CurlApi& Curl();

}  // namespace rest

#endif  // REST_CURL_LIBRARY_H_
