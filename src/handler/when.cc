/*
 * Tests a handler's `when` predicates against a directory: a path that must exist there, a
 * directory prefix, a branch prefix read from the repository's HEAD, and required environment
 * values.
 */
#include "handler/when.h"

#include "platform/env.h"
#include "platform/files.h"
#include "platform/git_dir.h"

namespace vesk {

std::optional<std::string> read_current_branch(const std::string& dir) {
  auto dot_git = read_dot_git(dir);
  if (!dot_git) return std::nullopt;
  auto head = read_git_head(dot_git->git_dir);
  if (!head) return std::nullopt;
  auto ref = head_symbolic_ref(*head);
  if (!ref) return std::nullopt;
  constexpr std::string_view kHeads = "refs/heads/";
  // A ref outside refs/heads/ is returned whole, so a branch prefix is tested against that full
  // name.
  if (ref->starts_with(kHeads)) ref->erase(0, kHeads.size());
  return ref;
}

bool when_matches(const std::optional<When>& when, const std::string& cwd) {
  if (!when) return true;
  if (when->file_exists && !file_status(join_path(cwd, *when->file_exists), false)) return false;
  if (when->cwd_prefix && !path_starts_with(cwd, *when->cwd_prefix)) return false;
  if (when->branch_prefix) {
    auto branch = read_current_branch(cwd);
    if (!branch || !branch->starts_with(*when->branch_prefix)) return false;
  }
  for (const auto& [name, value] : when->env) {
    // A name holding a NUL would be cut short by c_str(), so the predicate fails rather than test
    // another variable.
    if (name.find('\0') != std::string::npos) return false;
    auto actual = env_text(name.c_str());
    if (!actual || *actual != value) return false;
  }
  return true;
}

}  // namespace vesk
