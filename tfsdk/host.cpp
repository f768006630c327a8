#include "tfsdk/host.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "util/format.h"
#include "util/log.h"

namespace tfsdk {

namespace {

// The result is a view into the caller's characters, so it must not outlive them. Blank input
// gives an empty view, which UserAgent takes as nothing to append.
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
  const unsigned uid = ::getuid();
  std::ifstream in("/etc/passwd", std::ios::binary);
  std::string passwd((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (std::optional<std::string> dir = HomeFromPasswd(passwd, uid)) return *dir;
  return util::Error(util::Format("could not determine the user's home directory (HOME is not set "
                                  "and /etc/passwd has no home for user %u)",
                                  uid),
                     util::ErrorKind::kNotFound);
}

// The caller has already checked that path starts with a tilde. With HOME "/home/u/", "~/x" loses
// the trailing slash and becomes "/home/u/x", while a lone "~" returns HOME unchanged. A HOME of
// "/" is stripped to nothing and then gives "/x".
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

util::Error ReadError(const std::string& path, std::string_view what) {
  return util::Error(util::Format("read %s: %s", path, what), util::ErrorKind::kInvalidArgument);
}

// Why an entry of mode `mode` is not read, or nullptr for a regular file.
const char* NotRegular(mode_t mode) {
  if (S_ISREG(mode)) return nullptr;
  if (S_ISDIR(mode)) return "is a directory";
  if (S_ISFIFO(mode)) return "is a named pipe, not a regular file";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "is a device, not a regular file";
  if (S_ISSOCK(mode)) return "is a socket, not a regular file";
  return "is not a regular file";
}

// Only a regular file of at most kMaxPathOrContentsBytes is read. The file is opened without
// blocking (a FIFO would wait for a writer) and checked through the open descriptor, so what is
// read is what was checked.
util::Result<std::string> ReadWholeFile(const std::string& path, mode_t mode) {
  // Checked before open as well, because merely opening a device can have side effects.
  if (const char* why = NotRegular(mode)) return ReadError(path, why);
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    return util::Error(util::Format("open %s: %s", path, std::strerror(errno)),
                       util::ErrorKind::kInvalidArgument);
  }
  struct stat st {};
  const char* why = ::fstat(fd, &st) != 0 ? "cannot stat the open file" : NotRegular(st.st_mode);
  // Refuses a large file before reading any of it; the loop counts again because the size can
  // change after this.
  if (why == nullptr && static_cast<unsigned long long>(st.st_size) > kMaxPathOrContentsBytes) {
    why = "larger than 1 MiB";
  }
  std::string content;
  while (why == nullptr) {
    char buf[16384];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      why = "input/output error";
    } else if (n == 0) {
      break;
    } else if (content.size() + static_cast<size_t>(n) > kMaxPathOrContentsBytes) {
      why = "larger than 1 MiB";  // it grew while being read
    } else {
      content.append(buf, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  if (why != nullptr) return ReadError(path, why);
  return content;
}

}  // namespace

std::optional<std::string> HomeFromPasswd(std::string_view passwd, unsigned uid) {
  while (!passwd.empty()) {
    size_t end = passwd.find('\n');
    std::string_view line = passwd.substr(0, end);
    passwd = end == std::string_view::npos ? std::string_view() : passwd.substr(end + 1);
    std::string_view fields[6];
    size_t n = 0;
    for (size_t start = 0; n < 6 && start <= line.size(); ++n) {
      size_t colon = std::min(line.find(':', start), line.size());
      fields[n] = line.substr(start, colon - start);
      start = colon + 1;
    }
    if (n < 6) continue;
    std::string_view id = fields[2];
    unsigned value = 0;
    auto [ptr, ec] = std::from_chars(id.data(), id.data() + id.size(), value);
    if (id.empty() || ec != std::errc() || ptr != id.data() + id.size() || value != uid) continue;
    if (fields[5].empty()) return std::nullopt;
    return std::string(fields[5]);
  }
  return std::nullopt;
}

std::string UserAgent(std::string_view terraform_version, bool append) {
  std::string ua =
      util::Format("Terraform/%s",
                   terraform_version.empty() ? std::string_view(kSdkVersion) : terraform_version);
  const char* extra = append ? std::getenv("TF_APPEND_USER_AGENT") : nullptr;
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
  // When stat fails for whatever reason, the original text is returned, so "~/missing" comes back
  // with its tilde.
  if (::stat(path.c_str(), &st) == 0) return ReadWholeFile(path, st.st_mode);
  return std::string(poc);
}

}  // namespace tfsdk
