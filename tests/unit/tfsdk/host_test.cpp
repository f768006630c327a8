#include "tfsdk/host.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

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
  std::ofstream(dir + "/full", std::ios::binary) << std::string(kMaxPathOrContentsBytes, 'f');
  std::ofstream(dir + "/big", std::ios::binary) << std::string(kMaxPathOrContentsBytes + 1, 'b');
  ASSERT_EQ(::mkfifo((dir + "/fifo").c_str(), 0600), 0);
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

}  // namespace
}  // namespace tfsdk
