// Whether git runs the hook scripts that `init --git` installs: `core.hooksPath`, as
// git reads it from every configuration, can send git to another directory.
#pragma once

#include <optional>
#include <string>

#include "platform/result.h"

namespace vesk {

// core.hooksPath set to a directory other than the one `init --git` installs into.
struct HooksPathDiversion {
  std::string value;      // as configured
  std::string scope;      // the configuration that sets it, as git names it: local, global, system, ...
  std::string directory;  // where git looks for hooks: the value resolved
  std::string hooks_dir;  // where `init --git` installs
};

// Asks git for core.hooksPath in the repository that holds `start`. None when it is
// unset, names the install directory, or there is no repository; an error when git
// cannot be asked.
Result<std::optional<HooksPathDiversion>> find_hooks_path_diversion(const std::string& start);

// "core.hooksPath is set to ..., so git ... never runs the scripts in ...": what happens.
std::string hooks_path_situation(const HooksPathDiversion& diversion);

// The two ways out: unset the setting, or call `vesk githook <hook>` from the scripts there.
std::string hooks_path_ways_out(const HooksPathDiversion& diversion);

// Why the hook scripts this program installed may not run.
struct UnrunHooksFinding {
  std::string situation;                // what happens, or that git could not be asked
  std::optional<std::string> ways_out;  // none when git could not be asked
};

// Said only when this program's scripts are installed in the repository that holds
// `start`, or `hooks_wanted` (declared hooks wait for them), and git does not run them,
// or cannot be asked whether it does.
std::optional<UnrunHooksFinding> check_installed_hooks_run(const std::string& start, bool hooks_wanted = false);

// The advice to run `vesk init --git`, which installs nothing while core.hooksPath sends
// git elsewhere, as `unrun` found.
std::string init_git_advice(const std::optional<UnrunHooksFinding>& unrun);

}  // namespace vesk
