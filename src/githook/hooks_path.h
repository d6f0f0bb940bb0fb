// Whether git runs the hook scripts that `init --git` installs: `core.hooksPath`, as
// git reads it from every configuration, can send git to another directory, and the
// hooks directory itself can be a link to a folder that is not this clone's own.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace vesk {

// One place that sets core.hooksPath, as `git config --show-origin` names it.
struct HooksPathOrigin {
  std::string kind;  // "file", "command line", "blob", ...
  std::string file;  // for a file: its absolute path; empty otherwise
  std::string name;  // for a blob: which one
};

// Where git looks for hook scripts when a command runs in one directory, and where the
// scripts of `init --git` stand when that differs from it.
struct HooksPathDiversion {
  bool configured = true;  // core.hooksPath sets the directory; false: git looks elsewhere all the same
  std::string value;       // as configured: the value git uses, the last one it reads
  std::string scope;       // the configuration that sets it, as git names it: local, global, system, ...
  std::string directory;   // where git looks for hooks, as git answers it
  std::string hooks_dir;   // where `init --git` installs
  // Every place that sets it, in the order git reads them, each file once: unsetting the
  // last leaves an earlier one in force.
  std::vector<HooksPathOrigin> origins;
  // Set when git's answer depends on the directory it runs in (an include that matches
  // the path the user took to the top of the work tree, and no other): from `diverted_in`
  // git looks in `directory`, from `other_in` in `other_directory`. Both places as the
  // shell names them.
  struct Split {
    std::string diverted_in;
    std::string other_in;
    std::string other_directory;
    bool diverted_at_top = true;
  };
  std::optional<Split> split;
};

// Asks git where it looks for hook scripts in the repository that holds `start`, run as
// the user's git runs: from `start`, with the user's environment and PWD, and, when
// `start` is below the top of the work tree, from the top as well, reached through the
// path the user took. None when git looks where `init --git` installs from both, or there
// is no repository; an error when git cannot be asked.
Result<std::optional<HooksPathDiversion>> find_hooks_path_diversion(const std::string& start);

// The hooks directory `init --git` writes to (find_git_hooks_dir), when the directory
// itself is a symbolic link: to a folder a repository tracks, or one that many clones
// share, which this clone does not own. Links higher up its path do not count.
struct LinkedHooksFolder {
  std::string hooks_dir;
  std::string target;  // where the link leads, links resolved; the link's own text when it leads nowhere
  bool leads_nowhere = false;
};

std::optional<LinkedHooksFolder> find_linked_hooks_folder(const std::string& hooks_dir);

// "<hooks dir> is a symbolic link to ..., so vesk writes no scripts through it.": what happens.
std::string linked_hooks_situation(const LinkedHooksFolder& folder);

// The two ways on: call `vesk githook <hook>` from the scripts there, or replace the link
// with a folder of this clone's own and run `vesk init --git`.
std::string linked_hooks_ways_out(const LinkedHooksFolder& folder);

// "core.hooksPath is set to ..., so git ... never runs the scripts in ...": what happens.
std::string hooks_path_situation(const HooksPathDiversion& diversion);

// The two ways out: unset the setting in every file that sets it (and then, with
// `then_install`, run `vesk init --git`), or call `vesk githook <hook>` from the
// scripts there.
std::string hooks_path_ways_out(const HooksPathDiversion& diversion, bool then_install = false);

// True when the script's text has a command line that calls `vesk githook <hook>`: the
// word vesk (or a path ending in /vesk), then githook, then the hook, before any word
// that begins with "#". The hook is its own name, or the script's own name as a
// dispatcher shared by every hook spells it ("$(basename "$0")" or "${0##*/}", quoted
// or not).
bool script_calls_vesk_githook(std::string_view text, std::string_view hook);

// A declared hook's script in the directory git runs instead, as git meets it.
enum class HooksPathScriptState {
  Reached,     // git runs it, and it calls `vesk githook <hook>`
  Skipped,     // it calls `vesk githook <hook>`, and git does not run it
  Unreadable,  // this account cannot read it
  NotCalling,  // absent, or it does not call `vesk githook <hook>`
};

struct HooksPathScript {
  std::string hook;
  std::string path;
  HooksPathScriptState state = HooksPathScriptState::NotCalling;
  // "<path> calls ..., and ...": what happens, with the fix for a skipped script.
  std::string text;
};

// Why the hook scripts this program installed may not run.
struct UnrunHooksFinding {
  std::string situation;                // what happens, or that git could not be asked
  std::optional<std::string> ways_out;  // none when git could not be asked
  // While git runs another directory's scripts, or those of a linked hooks folder: each
  // declared hook's script there.
  std::vector<HooksPathScript> scripts;

  std::vector<std::string> hooks_in(HooksPathScriptState state) const;
};

// Said only when this program's scripts are installed in the repository that holds
// `start`, or hooks are declared, and git does not run the scripts `init --git`
// installs, or cannot be asked whether it does, or the hooks directory is a link.
std::optional<UnrunHooksFinding> check_installed_hooks_run(const std::string& start,
                                                           const std::vector<std::string>& declared_hooks);

// "The config declares the hook ..., and no script there calls `vesk githook ...`, ...":
// the declared hooks that run none of their entries while git looks elsewhere.
std::string uncalled_hooks_text(const std::vector<std::string>& hooks);

}  // namespace vesk
