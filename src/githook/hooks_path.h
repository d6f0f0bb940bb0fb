// Whether git runs the hook scripts that `init --git` installs: `core.hooksPath`, as
// git reads it from every configuration, can send git to another directory.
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

// core.hooksPath set to a directory other than the one `init --git` installs into.
struct HooksPathDiversion {
  std::string value;      // as configured: the value git uses, the last one it reads
  std::string scope;      // the configuration that sets it, as git names it: local, global, system, ...
  std::string directory;  // where git looks for hooks: the value resolved
  std::string hooks_dir;  // where `init --git` installs
  // Every place that sets it, in the order git reads them, each file once: unsetting the
  // last leaves an earlier one in force.
  std::vector<HooksPathOrigin> origins;
};

// Asks git for core.hooksPath in the repository that holds `start`. None when it is
// unset, names the install directory, or there is no repository; an error when git
// cannot be asked.
Result<std::optional<HooksPathDiversion>> find_hooks_path_diversion(const std::string& start);

// "core.hooksPath is set to ..., so git ... never runs the scripts in ...": what happens.
std::string hooks_path_situation(const HooksPathDiversion& diversion);

// The two ways out: unset the setting in every file that sets it (and then, with
// `then_install`, run `vesk init --git`), or call `vesk githook <hook>` from the
// scripts there.
std::string hooks_path_ways_out(const HooksPathDiversion& diversion, bool then_install = false);

// True when the script's text has a command line that calls `vesk githook <hook>`: the
// word vesk (or a path ending in /vesk), then githook, then the hook, outside a comment.
bool script_calls_vesk_githook(std::string_view text, std::string_view hook);

// A declared hook's script in the directory core.hooksPath names, as git meets it.
enum class HooksPathScriptState {
  Reached,     // git runs it, and it calls `vesk githook <hook>`
  Skipped,     // it calls `vesk githook <hook>`, and git does not run it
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
  // While git runs another directory's scripts: each declared hook's script there.
  std::vector<HooksPathScript> scripts;

  std::vector<std::string> hooks_in(HooksPathScriptState state) const;
};

// Said only when this program's scripts are installed in the repository that holds
// `start`, or hooks are declared, and git does not run the scripts `init --git`
// installs, or cannot be asked whether it does.
std::optional<UnrunHooksFinding> check_installed_hooks_run(const std::string& start,
                                                           const std::vector<std::string>& declared_hooks);

// "The config declares the hook ..., and no script there calls `vesk githook ...`, ...":
// the declared hooks that run none of their entries while git looks elsewhere.
std::string uncalled_hooks_text(const std::vector<std::string>& hooks);

}  // namespace vesk
