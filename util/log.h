// The one process-wide logger. Every message goes to standard error as one line of the host's
// structured log form, {"@level":"info","@message":"configuring vastrel provider","@timestamp":
// "2027-01-04T12:00:00.000000Z"}; the host reads the level from it and writes the message into its
// own log once, under one bracketed level ("[INFO] provider.terraform-provider-vastrel:
// configuring vastrel provider"), a message of several lines included. (A plain "[INFO] ..." line
// would be logged by the host with its level prefix twice, and each further line on its own.)
// The host filters by TF_LOG and TF_LOG_PROVIDER. Nothing else in the process writes to standard
// error. Secrets never reach it: callers mask them before logging.
#ifndef UTIL_LOG_H_
#define UTIL_LOG_H_

#include <string_view>

namespace util {

enum class LogLevel { kTrace, kDebug, kInfo, kWarning, kError };

// Writes the message's line (above) as one write, so that lines of concurrent callers do not
// interleave.
void Log(LogLevel level, std::string_view message);

inline void LogInfo(std::string_view m) { Log(LogLevel::kInfo, m); }
inline void LogDebug(std::string_view m) { Log(LogLevel::kDebug, m); }
inline void LogWarning(std::string_view m) { Log(LogLevel::kWarning, m); }
inline void LogError(std::string_view m) { Log(LogLevel::kError, m); }

// True when the host's log level for providers (TF_LOG_PROVIDER, else TF_LOG; read once) is DEBUG
// or TRACE. The request-logging HTTP
// layer dumps requests and responses only then.
bool DebugLoggingEnabled();

}  // namespace util

#endif  // UTIL_LOG_H_
