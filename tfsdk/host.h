// Host facilities that providers use beside the plugin protocol: the host's user-agent text and
// the path-or-contents rule for settings that may name a file.
//
//   std::string ua = tfsdk::UserAgent("1.11.4");  // "Terraform/1.11.4" or "Terraform/1.11.4 extra"
//   util::Result<std::string> secret = tfsdk::PathOrContents("~/.secrets/client");
#ifndef TFSDK_HOST_H_
#define TFSDK_HOST_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace tfsdk {

// The SDK version that the host's user-agent text names.
inline constexpr const char* kSdkVersion = "0.12.3";

// "Terraform/<terraform_version>" (the version the host sends at configure; kSdkVersion when it
// sends none), followed, when `append` is set, by a blank and the value of TF_APPEND_USER_AGENT
// with surrounding white space removed, when that value is not blank. Logs
// "[DEBUG] Using modified User-Agent: <text>" when it appends. The text is not checked: a caller
// that sends it as a header checks it as it checks every header (TF_APPEND_USER_AGENT may hold
// anything).
std::string UserAgent(std::string_view terraform_version = {}, bool append = true);

// The most a path-or-contents file may hold.
inline constexpr size_t kMaxPathOrContentsBytes = size_t{1} << 20;

// The home directory of user `uid` in `passwd`, the text of a passwd(5) file (lines of
// "name:password:uid:gid:gecos:home:shell"): the home field of the first line with that uid, or
// nullopt when there is none or that field is empty. Lines without a home field or a decimal uid
// are skipped.
std::optional<std::string> HomeFromPasswd(std::string_view passwd, unsigned uid);

// The path-or-contents rule. An empty text stays empty. A leading "~" is replaced by the user's
// home directory ("~" followed by anything but "/" or "\" fails with "cannot expand user-specific
// home dir"): HOME, or when HOME is unset or empty, the process user's home in /etc/passwd, which
// is read as a file and never through the C library's name services (a static binary cannot load
// them); when neither gives one, it fails with "could not determine the user's home directory
// (HOME is not set and /etc/passwd has no home for user <uid>)". When the (expanded) text names an
// existing file-system entry, the value is that file's whole content, byte for byte (a trailing
// newline stays). Only a regular file of at most kMaxPathOrContentsBytes is read, and reading never
// blocks: any other entry fails with "read <path>: is a directory" (or "is a named pipe, not a
// regular file", "is a device, not a regular file", "is a socket, not a regular file") and a larger
// file with "read <path>: larger than 1 MiB"; a failure to open or read it is the error too.
// Otherwise the value is the text itself, unexpanded.
util::Result<std::string> PathOrContents(std::string_view poc);

}  // namespace tfsdk

#endif  // TFSDK_HOST_H_
