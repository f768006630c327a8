// Runs a piece of a test in a forked child and reports what the child cost, so that a test can
// assert on the memory that one operation really took (the child's own peak resident set, from
// its rusage) instead of guessing.
//
//   testsupport::ChildResult r = testsupport::RunInChild([] { return DoTheThing() ? 0 : 1; });
//   EXPECT_EQ(r.exit_code, 0);
//   EXPECT_LT(r.peak_rss_bytes - testsupport::RunInChild([] { return 0; }).peak_rss_bytes, ...);
#ifndef TESTS_SUPPORT_CHILD_PROCESS_H_
#define TESTS_SUPPORT_CHILD_PROCESS_H_

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

namespace testsupport {

// Whether peak memory figures mean what they say: under AddressSanitizer every allocation carries
// shadow memory and freed blocks stay resident in its quarantine, so tests assert their bounds
// only in normal builds.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kPeakMemoryIsMeaningful = false;
#else
inline constexpr bool kPeakMemoryIsMeaningful = true;
#endif

struct ChildResult {
  int exit_code = -1;       // the child's exit status; -1 when it died of a signal
  int signal = 0;           // the signal that ended it, or 0
  long peak_rss_bytes = 0;  // the child's peak resident set (inherited pages included)
};

// Forks, runs `body` in the child and exits with its result; waits for the child. Only the
// calling thread exists in the child: `body` must not rely on other threads of the test (a
// server thread in the parent still answers it).
inline ChildResult RunInChild(const std::function<int()>& body) {
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) std::abort();
  if (pid == 0) {
    int code = body();
    std::fflush(nullptr);
    _exit(code);
  }
  int status = 0;
  rusage usage{};
  ChildResult result;
  if (wait4(pid, &status, 0, &usage) != pid) return result;
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  result.peak_rss_bytes = usage.ru_maxrss * 1024L;
  return result;
}

}  // namespace testsupport

#endif  // TESTS_SUPPORT_CHILD_PROCESS_H_
