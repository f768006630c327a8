/*
 * Checks how the plugin derives its user agent, how a setting is read as either a file path or
 * literal text, and how a home directory is found in passwd text. Most tests run a table of cases,
 * with the environment replaced for the length of a scope. The path tests use real files in a
 * temporary directory and compare error messages word for word, so rewording an error breaks them.
 */
#include "tfsdk/host.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/capture_stderr.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace tfsdk {
namespace {

using testsupport::CaptureLog;
using testsupport::ScopedEnv;

TEST(UserAgentTest, AppendsTrimmedExtraText) {
  struct Case {
    std::optional<std::string> extra;
    std::string ua;
    bool logged;
  };
  std::vector<Case> cases = {
      {std::nullopt, "Terraform/0.12.3", false},
      {"", "Terraform/0.12.3", false},
      {" \t\n", "Terraform/0.12.3", false},
      {"  ci-run/7 (nightly)\n", "Terraform/0.12.3 ci-run/7 (nightly)", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extra.value_or("<unset>"));
    ScopedEnv env("TF_APPEND_USER_AGENT", c.extra);
    std::string ua;
    // One call supplies both the returned agent and the captured log, so the two checks describe
    // the same run. Extra text that is blank after trimming must leave the log empty.
    std::string log = CaptureLog([&] { ua = UserAgent(); });
    EXPECT_EQ(ua, c.ua);
    EXPECT_EQ(log, c.logged ? "[DEBUG] Using modified User-Agent: " + c.ua + "\n" : "");
  }
}

TEST(PathOrContentsTest, FileContentOrTheTextItself) {
  testsupport::TempDir temp;
  const std::string& dir = temp.path();
  std::string file = dir + "/secret";
  std::ofstream(file, std::ios::binary) << "line one\n\tline two\r\n";
  std::ofstream(dir + "/empty", std::ios::binary);
  // This file sits exactly on the size limit and must be read whole; the next is one byte over and
  // must be refused.
  std::ofstream(dir + "/full", std::ios::binary) << std::string(kMaxPathOrContentsBytes, 'f');
  std::ofstream(dir + "/big", std::ios::binary) << std::string(kMaxPathOrContentsBytes + 1, 'b');
  // Opening a FIFO for reading normally waits for a writer, and none exists here, so a plain open
  // would hang the test.
  ASSERT_EQ(::mkfifo((dir + "/fifo").c_str(), 0600), 0);
  // Makes "~/secret" resolve to the file written above.
  ScopedEnv home("HOME", dir);

  struct Case {
    std::string in;
    std::string out;  // expected value when `error` is empty
    std::string error;
  };
  std::vector<Case> cases = {
      {"", "", ""},
      {file, "line one\n\tline two\r\n", ""},
      {dir + "/empty", "", ""},
      {"~/secret", "line one\n\tline two\r\n", ""},
      {"plain-client-id", "plain-client-id", ""},
      {"~/no-such-file", "~/no-such-file", ""},
      {dir + "/no-such-file", dir + "/no-such-file", ""},
      {"~x", "", "cannot expand user-specific home dir"},
      {"~other/secret", "", "cannot expand user-specific home dir"},
      {dir, "", "read " + dir + ": is a directory"},
      {dir + "/full", std::string(kMaxPathOrContentsBytes, 'f'), ""},
      {dir + "/big", "", "read " + dir + "/big: larger than 1 MiB"},
      // Neither blocks nor reads without end.
      {dir + "/fifo", "", "read " + dir + "/fifo: is a named pipe, not a regular file"},
      {"~/fifo", "", "read " + dir + "/fifo: is a named pipe, not a regular file"},
      {"/dev/zero", "", "read /dev/zero: is a device, not a regular file"},
      {"/dev/null", "", "read /dev/null: is a device, not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    util::Result<std::string> got = PathOrContents(c.in);
    if (!c.error.empty()) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(*got, c.out);
  }
}

TEST(HomeFromPasswdTest, HomeFieldOfTheFirstLineOfTheUid) {
  // Malformed lines sit between good ones, so the search has to step over them. "12x" must not
  // match uid 12, the twenty-digit uid must not stop later lines from being found, and uid 1000
  // occurs twice with the first home winning. An empty home field gives no result, but a missing
  // shell field does no harm.
  const std::string passwd =
      "root:x:0:0:root:/root:/bin/bash\n"
      "+nis-entry\n"
      "short:x:1001\n"
      "daemon:x:1:1:daemon:/usr/sbin:/usr/sbin/nologin\n"
      "bad:x:12x:0::/bad:/bin/sh\n"
      "big:x:99999999999999999999:0::/big:/bin/sh\n"
      "nohome:x:1002:1002:::/bin/sh\n"
      "dev:x:1000:1000:A Dev,,,:/home/dev:/bin/zsh\n"
      "again:x:1000:1000::/home/again:/bin/sh\n"
      "noshell:x:1003:1003::/home/noshell\n"
      "last:x:1004:1004::/home/last:";  // no newline at the end
  struct Case {
    unsigned uid;
    std::optional<std::string> home;
  };
  std::vector<Case> cases = {
      {0, "/root"},         {1, "/usr/sbin"},     {1000, "/home/dev"},
      {1001, std::nullopt}, {1002, std::nullopt}, {1003, "/home/noshell"},
      {1004, "/home/last"}, {12, std::nullopt},   {4242, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uid);
    EXPECT_EQ(HomeFromPasswd(passwd, c.uid), c.home);
  }
  EXPECT_EQ(HomeFromPasswd("", 0), std::nullopt);
}

// With HOME unset, "~" is the user's home of /etc/passwd: the expanded path shows in the error
// for a directory.
TEST(PathOrContentsTest, HomeUnsetUsesThePasswdFile) {
  const passwd* pw = ::getpwuid(::getuid());
  ASSERT_NE(pw, nullptr) << "the test user has no passwd entry";
  // Copied at once, because getpwuid returns storage that a later call may overwrite.
  const std::string home = pw->pw_dir;
  struct stat st {};
  // The expanded path is visible only through the "is a directory" error, so the home must be an
  // existing directory.
  if (home.empty() || ::stat(home.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    GTEST_SKIP() << "the test user's home " << home << " is not a directory";
  }
  // An empty HOME must behave like an unset one. The cast gives both list elements the same type,
  // which the loop needs.
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    SCOPED_TRACE(value == nullptr ? "HOME unset" : "HOME empty");
    ScopedEnv env("HOME", value);
    util::Result<std::string> got = PathOrContents("~");
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(), "read " + home + ": is a directory");
  }
}

}  // namespace
}  // namespace tfsdk
