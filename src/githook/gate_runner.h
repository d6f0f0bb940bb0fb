// Runs the `git:` entries of one hook, one after another, for `githook` and `ci`.
// A hook exists to block: every doubt (an entry that cannot run, a child that cannot
// start) fails the run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/records.h"
#include "platform/warnings.h"

namespace vesk {

// The entries, in declaration order, whose `on` list names the hook and that are usable.
// The problems of entries that name the hook but are not usable are appended to `problems`.
std::vector<const GitHook*> select_hook_entries(const std::vector<GitHook>& entries, std::string_view hook,
                                                std::vector<std::string>& problems);

// The runner's own lines (each entry as it starts, failures, refusals) go to `warn` as
// they arise, between the entries' own output.

// The entries of the hook as git runs them: refuses when a declared check cannot run,
// warns about shared names, reads standard input once for "pre-push".
std::uint32_t run_githook_entries(const std::string& working_dir, const std::vector<GitHook>& entries,
                                  std::string_view hook, const std::vector<std::string>& git_args,
                                  const WarningSink& warn);

// Runs the selected entries with git's arguments after their own. A required entry that
// fails ends the run with its code; otherwise the first failing code is the result.
// With `input`, every child reads its own copy of those bytes; without, this process's stdin.
std::uint32_t run_git_entries(const std::string& working_dir, const std::vector<const GitHook*>& selected,
                              std::string_view hook, const std::vector<std::string>& git_args,
                              const std::optional<std::string>& input, const WarningSink& warn);

// The entries of one hook as `ci` certifies them, with the arguments and input it built.
std::uint32_t run_ci_hook_gates(const std::string& working_dir, const std::vector<GitHook>& entries,
                                std::string_view hook, const std::vector<std::string>& args,
                                const std::optional<std::string>& input, const WarningSink& warn);

}  // namespace vesk
