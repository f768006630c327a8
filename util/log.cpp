#include "util/log.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace util {

namespace {

const char* LevelName(LogLevel level) {
  switch (level) {
    case LogLevel::kTrace:
      return "trace";
    case LogLevel::kDebug:
      return "debug";
    case LogLevel::kInfo:
      return "info";
    case LogLevel::kWarning:
      return "warn";
    case LogLevel::kError:
      return "error";
  }
  return "info";
}

// The text as a JSON string's content: quotes, backslashes and control characters escaped. Bytes
// that are not valid UTF-8 pass through; the host's reader replaces them.
void AppendJSONEscaped(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xf];
        } else {
          out += ch;
        }
    }
  }
}

std::string Timestamp() {
  struct timespec ts {};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  struct tm tm {};
  ::gmtime_r(&ts.tv_sec, &tm);
  char buf[64];
  size_t n = std::strftime(buf, sizeof(buf), "%Y-%m-%dT%H:%M:%S", &tm);
  std::snprintf(buf + n, sizeof(buf) - n, ".%06ldZ", static_cast<long>(ts.tv_nsec / 1000));
  return buf;
}

bool ReadDebugLogging() {
  // The host's level for providers alone, else its level for everything.
  const char* v = std::getenv("TF_LOG_PROVIDER");
  if (v == nullptr || *v == '\0') v = std::getenv("TF_LOG");
  if (v == nullptr) return false;
  std::string level(v);
  std::transform(level.begin(), level.end(), level.begin(),
                 [](unsigned char c) { return std::toupper(c); });
  return level == "DEBUG" || level == "TRACE";
}

}  // namespace

void Log(LogLevel level, std::string_view message) {
  std::string line = "{\"@level\":\"";
  line += LevelName(level);
  line += "\",\"@message\":\"";
  AppendJSONEscaped(line, message);
  line += "\",\"@timestamp\":\"";
  line += Timestamp();
  line += "\"}\n";
  // One write(2) per line: atomic for pipes up to PIPE_BUF and never interleaved mid-line by
  // stdio buffering of another thread.
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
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
