// The one process-wide logger. Every line goes to standard error and begins with its bracketed
// level ("[INFO] configuring vastrel provider"); the host collects those lines into its own log and
// filters them by TF_LOG. Nothing else in the process writes to standard error. Secrets never
// reach it: callers mask them before logging.
#ifndef UTIL_LOG_H_
#define UTIL_LOG_H_

#include <string_view>

namespace util {

enum class LogLevel { kTrace, kDebug, kInfo, kWarning, kError };

// Writes "[LEVEL] message" and a newline as one write, so that lines of concurrent callers do
// not interleave.
void Log(LogLevel level, std::string_view message);

inline void LogInfo(std::string_view m) { Log(LogLevel::kInfo, m); }
inline void LogDebug(std::string_view m) { Log(LogLevel::kDebug, m); }
inline void LogWarning(std::string_view m) { Log(LogLevel::kWarning, m); }
inline void LogError(std::string_view m) { Log(LogLevel::kError, m); }

// True when the host's log level (TF_LOG, read once) is DEBUG or TRACE. The request-logging HTTP
// layer dumps requests and responses only then.
bool DebugLoggingEnabled();

}  // namespace util

#endif  // UTIL_LOG_H_
