/*
 * Reads each variable into an optional, where nullopt means unset and an empty string means set
 * but empty, and writes it back in the same form. Both classes take their snapshot before their
 * first write and put it back in the destructor, so scopes that touch the same variable must end
 * in the reverse order of their start.
 */
#include "tests/support/scoped_env.h"

#include <cstdlib>

namespace testsupport {
namespace {

std::optional<std::string> Get(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

void Put(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

}  // namespace

// `name_` is declared before `old_`, so it already holds the moved name when Get reads it.
ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)), old_(Get(name_)) {
  Put(name_, value);
}

ScopedEnv::ScopedEnv(std::string name, const char* value)
    : ScopedEnv(std::move(name),
                value == nullptr ? std::nullopt : std::optional<std::string>(value)) {}

ScopedEnv::~ScopedEnv() { Put(name_, old_); }

ScopedEnvSet::ScopedEnvSet(const std::vector<std::string>& names,
                           const std::map<std::string, std::string>& values) {
  for (const std::string& n : names) saved_.emplace(n, Get(n));
  // A name that is in both lists keeps its first entry, as emplace does not overwrite.
  for (const auto& [n, v] : values) saved_.emplace(n, Get(n));
  for (const std::string& n : names) Put(n, std::nullopt);
  // Runs after the unsetting, so a name in both lists ends up set.
  for (const auto& [n, v] : values) Put(n, v);
}

ScopedEnvSet::~ScopedEnvSet() {
  for (const auto& [n, v] : saved_) Put(n, v);
}

}  // namespace testsupport
