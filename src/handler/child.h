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

struct ChildEnd {
  std::optional<ExitStatus> status;  // absent when no status could be obtained
  bool killed = false;
};

// Polls the child's exit every 2 ms until the deadline; a child still running then is
// killed with its group, with a message naming it.
ChildEnd wait_child_with_deadline(Child& child, Clock::time_point deadline, std::string_view display_name);

}  // namespace vesk
