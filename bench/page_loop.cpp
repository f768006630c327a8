// A plain keep-alive libcurl loop: GETs every URL listed in a file, one per line, in order, over
// one easy handle (so one TLS connection), and prints the wall time of the loop, the number of
// pages, the bytes received and the connections curl opened, as one JSON line on stdout.
//
//     page_loop URL_FILE CA_FILE
//
// The bearer token comes from the environment variable PAGE_LOOP_TOKEN (never the command line).
// Exits 1 when a request fails or answers anything but 200.
#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

size_t Collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

int Fail(const std::string& what) {
  std::fprintf(stdout, "{\"error\": \"%s\"}\n", what.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return Fail("usage: page_loop URL_FILE CA_FILE");
  const char* token = std::getenv("PAGE_LOOP_TOKEN");
  if (token == nullptr || *token == '\0') return Fail("PAGE_LOOP_TOKEN is not set");
  std::vector<std::string> urls;
  std::ifstream in(argv[1]);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) urls.push_back(line);
  }
  if (urls.empty()) return Fail("no URLs");

  curl_global_init(CURL_GLOBAL_DEFAULT);
  CURL* curl = curl_easy_init();
  const std::string auth = std::string("Authorization: Bearer ") + token;
  curl_slist* headers = curl_slist_append(nullptr, "Accept: application/json");
  headers = curl_slist_append(headers, auth.c_str());
  std::string body;
  curl_easy_setopt(curl, CURLOPT_CAINFO, argv[2]);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);

  size_t bytes = 0;
  long connections = 0;
  int rc = 0;
  const auto start = std::chrono::steady_clock::now();
  for (const std::string& url : urls) {
    body.clear();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    CURLcode code = curl_easy_perform(curl);
    long status = 0;
    long opened = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(curl, CURLINFO_NUM_CONNECTS, &opened);
    connections += opened;
    if (code != CURLE_OK || status != 200) {
      rc = Fail(code != CURLE_OK ? curl_easy_strerror(code) : "status " + std::to_string(status));
      break;
    }
    bytes += body.size();
  }
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (rc == 0) {
    std::fprintf(stdout, "{\"ms\": %.3f, \"pages\": %zu, \"bytes\": %zu, \"connections\": %ld}\n",
                 ms, urls.size(), bytes, connections);
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  curl_global_cleanup();
  return rc;
}
