/*
 * Points descriptor 2 at a temporary file around the call, then reads that file back from its
 * start.
 */
#include "tests/support/capture_stderr.h"

#include <unistd.h>

#include <cstdio>

namespace testsupport {

std::string CaptureStderr(const std::function<void()>& fn) {
  std::fflush(stderr);
  std::FILE* tmp = std::tmpfile();
  int saved = ::dup(STDERR_FILENO);
  ::dup2(::fileno(tmp), STDERR_FILENO);
  fn();
  // Flushed before descriptor 2 is restored, or buffered text would escape.
  std::fflush(stderr);
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  std::rewind(tmp);
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, tmp)) > 0) out.append(buf, n);
  std::fclose(tmp);
  return out;
}

}  // namespace testsupport
