// The rules every command that a handler or a hook agent starts runs under: an
// environment built from an allow-list, a PATH without the working directory, and an
// exit awaited until a deadline, after which the child and its group are killed.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/process.h"

namespace vesk {

// An environment under construction; setting a name again replaces its value.
class ChildEnvironment {
 public:
  void set(std::string_view name, std::string_view value);
  // Copies the variable from this process when it is set and valid UTF-8.
  void pass_through(const std::string& name);
  std::vector<std::string> entries() const;

 private:
  std::vector<std::pair<std::string, std::string>> variables_;
};

// HOME, LANG, LC_ALL, LC_CTYPE, TERM, TZ and USER, each when set and valid UTF-8.
ChildEnvironment allow_listed_environment();

// This process's PATH without entries that are empty, relative, or at or under the
// working directory, as written or once their links are resolved: a repository
// cannot put its own programs first.
std::string build_child_path(const std::string& cwd);

// The warning for a child killed at its exit deadline (`KilledWaiting`), by the name
// the caller knows it by.
std::string outlived_warning(std::string_view name);

}  // namespace vesk
