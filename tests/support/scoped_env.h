// Environment variables set for one scope.
//
//   testsupport::ScopedEnv proxy("HTTPS_PROXY", "http://127.0.0.1:1");
//   testsupport::ScopedEnv no_proxy("NO_PROXY", nullptr);  // unset until the end of the scope
#ifndef TESTS_SUPPORT_SCOPED_ENV_H_
#define TESTS_SUPPORT_SCOPED_ENV_H_

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// Sets `name` to `value` (unsets it for nullopt or nullptr) and restores the old value, or its
// absence, when destroyed. Not thread-safe: the environment is process-wide.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ScopedEnv(std::string name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Unsets every variable of `names`, then sets those of `values`, for one scope.
class ScopedEnvSet {
 public:
  ScopedEnvSet(const std::vector<std::string>& names,
               const std::map<std::string, std::string>& values);
  ~ScopedEnvSet();
  ScopedEnvSet(const ScopedEnvSet&) = delete;
  ScopedEnvSet& operator=(const ScopedEnvSet&) = delete;

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace testsupport

#endif  // TESTS_SUPPORT_SCOPED_ENV_H_
