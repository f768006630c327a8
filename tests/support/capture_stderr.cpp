/*
 * Points descriptor 2 at a temporary file while a callback runs, then puts the old descriptor back
 * and reads the file from its start. The log variant takes that raw text line by line, shortens
 * structured entries to a level and a message, and passes other lines through. Since the
 * descriptor belongs to the whole process, what other threads write in the meantime is captured
 * too.
 */
#include "tests/support/capture_stderr.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <string>

namespace testsupport {

std::string CaptureStderr(const std::function<void()>& fn) {
  // Text still buffered from before the swap must reach the old descriptor, or it would count as
  // output of fn.
  std::fflush(stderr);
  std::FILE* tmp = std::tmpfile();
  int saved = ::dup(STDERR_FILENO);
  ::dup2(::fileno(tmp), STDERR_FILENO);
  fn();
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

namespace {

// The content of the JSON string member `key` of a log line (our writer's escapes only).
bool Member(const std::string& line, const std::string& key, std::string* out) {
  std::string start = "\"" + key + "\":\"";
  size_t at = line.find(start);
  if (at == std::string::npos) return false;
  out->clear();
  for (size_t i = at + start.size(); i < line.size(); ++i) {
    char c = line[i];
    if (c == '"') return true;
    if (c != '\\' || i + 1 >= line.size()) {
      out->push_back(c);
      continue;
    }
    char e = line[++i];
    switch (e) {
      case 'n':
        out->push_back('\n');
        break;
      case 'r':
        out->push_back('\r');
        break;
      case 't':
        out->push_back('\t');
        break;
      case 'u':
        out->push_back(static_cast<char>(std::stoi(line.substr(i + 1, 4), nullptr, 16)));
        i += 4;
        break;
      default:
        out->push_back(e);
    }
  }
  return false;
}

}  // namespace

std::string CaptureLog(const std::function<void()>& fn) {
  std::string raw = CaptureStderr(fn);
  std::string out;
  size_t start = 0;
  while (start < raw.size()) {
    size_t end = raw.find('\n', start);
    // A last line without a newline still counts, and gains one in the result.
    if (end == std::string::npos) end = raw.size();
    std::string line = raw.substr(start, end - start);
    start = end + 1;
    std::string level, message;
    if (line.rfind("{\"@level\":", 0) == 0 && Member(line, "@level", &level) &&
        Member(line, "@message", &message)) {
      for (char& c : level) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      out += "[" + level + "] " + message + "\n";
    } else {
      out += line + "\n";
    }
  }
  return out;
}

}  // namespace testsupport
