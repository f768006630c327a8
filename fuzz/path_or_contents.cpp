// PathOrContents never crashes, inside a sandbox: HOME and the working directory are a fresh
// directory holding a few files, and inputs that could leave it (absolute paths, "..") are
// skipped so that the target never reads devices or the rest of the machine.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "tfsdk/host.h"

namespace {

void Write(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char dir_template[] = "/tmp/path-or-contents-fuzz-XXXXXX";
  const char* dir = mkdtemp(dir_template);
  if (dir == nullptr || chdir(dir) != 0) abort();
  setenv("HOME", dir, 1);
  Write("secret", "s3cret\n");
  Write("empty", "");
  mkdir("sub", 0700);
  Write("sub/token", "tok");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // "~\x" expands to a sibling of HOME; ".." and "/" leave the sandbox.
  if (text.find("..") != std::string_view::npos || text.rfind("/", 0) == 0 ||
      text.rfind("~\\", 0) == 0) {
    return 0;
  }
  auto r = tfsdk::PathOrContents(text);
  if (text.empty() && !(r.ok() && r->empty())) abort();
  if (r.ok() && text == "secret" && *r != "s3cret\n") abort();
  return 0;
}
