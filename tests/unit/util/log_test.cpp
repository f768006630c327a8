/*
 * Checks the shape of log lines on stderr and that lines from parallel threads stay whole. Both
 * tests log inside a CaptureStderr callback and examine the text it returns.
 */
#include "util/log.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/capture_stderr.h"

namespace util {
namespace {

using testsupport::CaptureStderr;

TEST(LogTest, OneBracketedLinePerCall) {
  std::string out = CaptureStderr([] {
    Log(LogLevel::kTrace, "t");
    LogDebug("d");
    LogInfo("configuring vastrel provider");
    LogWarning("w");
    LogError("multi\nline");
    LogInfo("");
  });
  // A newline inside a message passes through unescaped, and an empty message still leaves the
  // space after the bracket.
  EXPECT_EQ(out,
            "[TRACE] t\n[DEBUG] d\n[INFO] configuring vastrel provider\n[WARNING] w\n"
            "[ERROR] multi\nline\n[INFO] \n");
}

TEST(LogTest, LinesOfConcurrentCallersDoNotInterleave) {
  const std::string body(2000, 'x');
  constexpr int kThreads = 8, kLines = 50;
  std::string out = CaptureStderr([&] {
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
    // 7 bytes of "[INFO] ", one thread digit and 2000 of body make 2008. The digit stays one byte
    // only while kThreads is at most 10.
    ASSERT_EQ(line.size(), 7 + 1 + body.size()) << line.substr(0, 40);
    EXPECT_EQ(line.rfind("[INFO] ", 0), 0u);
    EXPECT_EQ(line.substr(8), body);
  }
  EXPECT_EQ(count, kThreads * kLines);
}

}  // namespace
}  // namespace util
