/*
 * Writes levelled lines straight to standard error and answers whether debug output is wanted. Log
 * builds the whole line before writing, while the debug switch does not filter Log itself: callers
 * have to ask for it.
 */
#include "util/log.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>

namespace util {

namespace {

const char* LevelTag(LogLevel level) {
  switch (level) {
    case LogLevel::kTrace:
      return "[TRACE] ";
    case LogLevel::kDebug:
      return "[DEBUG] ";
    case LogLevel::kInfo:
      return "[INFO] ";
    case LogLevel::kWarning:
      return "[WARNING] ";
    case LogLevel::kError:
      return "[ERROR] ";
  }
  return "[INFO] ";
}

bool ReadDebugLogging() {
  const char* v = std::getenv("TF_LOG");
  if (v == nullptr) return false;
  std::string level(v);
  // The unsigned char parameter matters: toupper is undefined for negative char values.
  std::transform(level.begin(), level.end(), level.begin(),
                 [](unsigned char c) { return std::toupper(c); });
  return level == "DEBUG" || level == "TRACE";
}

}  // namespace

void Log(LogLevel level, std::string_view message) {
  std::string line = LevelTag(level);
  line.append(message);
  line.push_back('\n');
  // One write(2) per line: atomic for pipes up to PIPE_BUF and never interleaved mid-line by
  // stdio buffering of another thread.
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    // A short write continues with the remainder, but an error ends the loop and drops the rest.
    if (n <= 0) break;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

bool DebugLoggingEnabled() {
  // Initialised once, even under concurrent first calls; later changes to TF_LOG have no effect.
  static const bool enabled = ReadDebugLogging();
  return enabled;
}

}  // namespace util
