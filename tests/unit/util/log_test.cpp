/*
 * Captures what the logger writes to standard error and checks it in two forms: the readable lines
 * the capture helper makes of it, and the raw JSON. A second test logs from several threads at
 * once to show that each record is written whole.
 */
#include "util/log.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/capture_stderr.h"

namespace util {
namespace {

using testsupport::CaptureLog;
using testsupport::CaptureStderr;

TEST(LogTest, OneStructuredLinePerCall) {
  std::string out = CaptureLog([] {
    Log(LogLevel::kTrace, "t");
    LogDebug("d");
    LogInfo("configuring vastrel provider");
    LogWarning("w");
    LogError("multi\nline \"quoted\" \\ \x01");
    LogInfo("");
  });
  EXPECT_EQ(out,
            "[TRACE] t\n[DEBUG] d\n[INFO] configuring vastrel provider\n[WARN] w\n"
            "[ERROR] multi\nline \"quoted\" \\ \x01\n[INFO] \n");

  // The form the host reads: one JSON object per line, a timestamp of six fractional digits.
  std::string raw = CaptureStderr([] { LogError("a\nb"); });
  EXPECT_TRUE(
      std::regex_match(raw, std::regex(R"(\{"@level":"error","@message":"a\\nb","@timestamp":")"
                                       R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z"\}\n)")))
      << raw;
}

TEST(LogTest, LinesOfConcurrentCallersDoNotInterleave) {
  // Long enough that a record written in pieces would have a fair chance of being interrupted by
  // another thread.
  const std::string body(2000, 'x');
  constexpr int kThreads = 8, kLines = 50;
  std::string out = CaptureLog([&] {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kLines; ++i) LogInfo(std::to_string(t) + body);
      });
    }
    for (std::thread& th : threads) th.join();
  });
  std::istringstream lines(out);
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    ++count;
    // "[INFO] " takes 7 characters, the thread number 1 and the body 2000, so 2008 in all. Ten or
    // more threads would give two-digit numbers and break this.
    ASSERT_EQ(line.size(), 7 + 1 + body.size()) << line.substr(0, 40);
    EXPECT_EQ(line.rfind("[INFO] ", 0), 0u);
    EXPECT_EQ(line.substr(8), body);
  }
  // 8 threads with 50 lines each make 400; a lost line would show here.
  EXPECT_EQ(count, kThreads * kLines);
}

}  // namespace
}  // namespace util
