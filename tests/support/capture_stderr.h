// What a piece of code writes to standard error.
//
//   std::string out = testsupport::CaptureStderr([] { util::Log(...); });
#ifndef TESTS_SUPPORT_CAPTURE_STDERR_H_
#define TESTS_SUPPORT_CAPTURE_STDERR_H_

#include <functional>
#include <string>

namespace testsupport {

// Runs `fn` with file descriptor 2 sent to a temporary file and returns every byte written to it,
// through stdio or straight to the descriptor. Standard error is restored afterwards.
std::string CaptureStderr(const std::function<void()>& fn);

// What `fn` logs through util::Log, each entry read back from its structured line as
// "[<LEVEL>] <message>\n" (levels TRACE, DEBUG, INFO, WARN, ERROR); a line that is not a log
// entry is kept as it is.
std::string CaptureLog(const std::function<void()>& fn);

}  // namespace testsupport

#endif  // TESTS_SUPPORT_CAPTURE_STDERR_H_
