// The git hook scripts that `init --git` writes into a clone's hooks directory, the
// checks of one `git:` entry, and the inspections `check` and `githook` use.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/records.h"
#include "platform/git_dir.h"  // git_common_dir, for the callers of this header
#include "platform/result.h"
#include "platform/warnings.h"

namespace vesk {

// The hooks this program installs, in the order of uninstalling and of every listing.
inline constexpr std::array<std::string_view, 8> kKnownGitHooks = {
    "pre-commit", "prepare-commit-msg", "commit-msg",    "post-commit",
    "pre-push",   "post-checkout",      "post-merge",    "pre-rebase",
};

// The second line of every script this program writes; it alone marks the script as ours.
inline constexpr std::string_view kHookScriptMarker =
    "# Installed by vesk. Edit .vesk/vesk.yml, then run `vesk init --git`.";

// The invocation that `init --git` hands to its scripts.
inline constexpr std::string_view kDefaultGitHookInvocation = "vesk githook";

// True when the text is one of kKnownGitHooks, byte for byte.
bool is_known_git_hook(std::string_view name);

// kKnownGitHooks joined by ", ", as messages list them.
std::string known_git_hooks_text();

// An `on` item without its optional "git:" prefix.
std::string_view strip_git_hook_prefix(std::string_view item);

// Every problem of one entry, in order; empty when the entry is usable.
std::vector<std::string> validate_git_entry(const GitHook& entry);

// The problems of every entry, entry by entry.
std::vector<std::string> check_git_entries(const std::vector<GitHook>& entries);

// The distinct known hooks that the entries' `on` lists name, in order of first appearance.
std::vector<std::string> list_git_entry_hooks(const std::vector<GitHook>& entries);

// The directory in which git looks for hook scripts, from a start directory: the hooks of
// the repository git finds there (a linked work tree's are its main repository's). Outside
// a repository, and below a ".git" file that names no git directory, there is none, and
// the error says why, as `init --git` prints it.
Result<std::string> find_git_hooks_dir(const std::string& start);

// True when the file's second line is kHookScriptMarker, read as bytes whatever their
// encoding. Unreadable files are foreign.
bool is_vesk_hook_script(const std::string& path);

// The invocation a script runs: a leading "vesk " becomes the absolute path of the running
// executable when it can be told.
std::string resolve_git_hook_invocation(std::string_view invocation);

// The invocation with a leading "vesk " replaced by the given executable path, written as
// one shell word; any other invocation unchanged.
std::string git_hook_invocation_with(std::string_view invocation, std::string_view executable);

// The whole text of the script for one hook, with the invocation written as given.
std::string git_hook_script_text(std::string_view hook, std::string_view invocation);

// Writes the scripts for every hook the entries name; a foreign hook is kept as "<hook>.local",
// with a warning that says so. Answers the hook names written, in order. Writes nothing
// while a foreign hook's kept name is taken, or while a hook holds the marker line off
// its second line (an edited script of this program).
Result<std::vector<std::string>> install_git_hooks(const std::string& start,
                                                   const std::vector<GitHook>& entries,
                                                   std::string_view invocation, Warnings& warnings);

// Removes this program's scripts and restores kept hooks. Answers what was removed, in order.
// Removes nothing while a hook holds an edited script of this program.
Result<std::vector<std::string>> uninstall_git_hooks(const std::string& start);

// Known hooks that carry a script of this program although no entry names them.
std::vector<std::string> list_stale_git_hooks(const std::string& start, const std::vector<GitHook>& entries);

// Known hooks that carry a script of this program, in kKnownGitHooks order.
std::vector<std::string> list_installed_git_hooks(const std::string& start);

// Hooks the entries name whose script is absent, not written by this program, not
// executable (git skips such a script), not the text `init --git` writes, or calling a
// vesk that is gone.
std::vector<std::string> list_missing_git_hooks(const std::string& start, const std::vector<GitHook>& entries);

// A declared hook's script of this program that git skips, or runs without the declared
// checks: no execute bit, not the text `init --git` writes, or calling a vesk that is gone.
// `vesk init --git` mends each.
struct UnworkingGitHookScript {
  std::string status;  // how `doctor` heads it: "NOT RUN", or "DAMAGED" when it may run anything
  std::string text;    // what is wrong, as a sentence
};

std::vector<UnworkingGitHookScript> list_unworking_git_hook_scripts(const std::string& start,
                                                                    const std::vector<GitHook>& entries);

// "vesk's script for the hook ... is not executable, so git skips it ...", without a full stop.
std::string unexecutable_git_hooks_text(const std::vector<std::string>& hooks);

// The installed scripts against the entries, as problems: declared hooks that are not
// installed, whose script git skips for want of an execute bit, whose script is not what
// `init --git` writes or calls a vesk that is gone, or whose script is an edited one of
// this program; scripts of this program whose hook no entry names (only when the entries
// are all there are: a layer that did not read would make its hooks look stale). While
// core.hooksPath sends git elsewhere, only the declared hooks whose script there does not
// call `vesk githook <hook>`.
std::vector<std::string> check_installed_git_hooks(const std::string& start, const std::vector<GitHook>& entries,
                                                   bool all_entries_read);

}  // namespace vesk
