#include "tfsdk/host.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "util/format.h"
#include "util/log.h"

namespace tfsdk {

namespace {

std::string_view TrimSpace(std::string_view s) {
  const char* ws = " \t\n\r\f\v";
  size_t first = s.find_first_not_of(ws);
  if (first == std::string_view::npos) return {};
  size_t last = s.find_last_not_of(ws);
  return s.substr(first, last - first + 1);
}

util::Result<std::string> HomeDir() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return std::string(home);
  if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) {
    return std::string(pw->pw_dir);
  }
  return util::Error("could not determine the user's home directory", util::ErrorKind::kNotFound);
}

util::Result<std::string> ExpandHome(std::string_view path) {
  if (path.size() > 1 && path[1] != '/' && path[1] != '\\') {
    return util::Error("cannot expand user-specific home dir", util::ErrorKind::kInvalidArgument);
  }
  util::Result<std::string> home = HomeDir();
  if (!home.ok()) return home.error();
  std::string expanded = *home;
  if (path.size() > 1) {
    while (!expanded.empty() && expanded.back() == '/') expanded.pop_back();
    expanded += "/";
    expanded.append(path.substr(2));
  }
  return expanded;
}

util::Result<std::string> ReadWholeFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    return util::Error(util::Format("read %s: is a directory", path),
                       util::ErrorKind::kInvalidArgument);
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return util::Error(util::Format("open %s: %s", path, std::strerror(errno)),
                       util::ErrorKind::kInvalidArgument);
  }
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) {
    return util::Error(util::Format("read %s: input/output error", path),
                       util::ErrorKind::kInvalidArgument);
  }
  return content.str();
}

}  // namespace

std::string UserAgent() {
  std::string ua = util::Format("Terraform/%s", kSdkVersion);
  const char* extra = std::getenv("TF_APPEND_USER_AGENT");
  if (extra != nullptr) {
    std::string_view add = TrimSpace(extra);
    if (!add.empty()) {
      ua += " ";
      ua.append(add);
      util::LogDebug(util::Format("Using modified User-Agent: %s", ua));
    }
  }
  return ua;
}

util::Result<std::string> PathOrContents(std::string_view poc) {
  if (poc.empty()) return std::string();
  std::string path(poc);
  if (path[0] == '~') {
    util::Result<std::string> expanded = ExpandHome(path);
    if (!expanded.ok()) return expanded.error();
    path = *expanded;
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return ReadWholeFile(path);
  return std::string(poc);
}

}  // namespace tfsdk
