/*
 * Runs one named git hook: the hook name is checked against the known hooks, then the
 * configuration is loaded. Anything but a fully live configuration, or a hook that is installed
 * but no longer declared, stops the run with exit 1 before any check runs. Otherwise the declared
 * entries for that hook run, and their code becomes the exit status.
 */
#include <algorithm>

#include "cli/commands.h"
#include "cli/config_load.h"
#include "config/layered.h"
#include "githook/gate_runner.h"
#include "githook/git_hooks.h"
#include "platform/env.h"
#include "platform/exit_code.h"
#include "platform/files.h"
#include "platform/stdio.h"
#include "platform/text.h"

namespace vesk {

namespace {

// Relative to the working directory; used to tell an empty repo config from a missing one.
constexpr std::string_view kRepoLayer = ".vesk/vesk.yml";

// A hook fails closed: any configuration but a live one ends the run with exit 1.
bool refuse_unless_live(const ConfigLoad& load, const std::string& working_dir, const std::string& hook) {
  // Returns true when the caller must stop with kExitFailed; each refusing kind has first printed
  // its own reason.
  switch (load.kind) {
    case ConfigLoad::Kind::Ok:
      return false;
    case ConfigLoad::Kind::Absent: {
      // An Absent load with the file present means the file declared nothing, so the message says
      // "is empty" rather than "is missing".
      const bool exists = file_status(join_path(working_dir, kRepoLayer), /*follow_links=*/true).has_value();
      write_stderr(format_text(
          "vesk: {}: {} {}, so no check ran. Restore it, or remove the hook with `vesk init --git --uninstall`.\n",
          {hook, kRepoLayer, exists ? "is empty" : "is missing"}));
      return true;
    }
    case ConfigLoad::Kind::Degraded:
      write_stderr(format_text(
          "vesk: {}: {} could not be read, so the checks it declares did not run. Fix the config, or remove the "
          "hook with `vesk init --git --uninstall`.\n",
          {hook, kRepoLayer}));
      return true;
    case ConfigLoad::Kind::Broken:
      // Broken carries its own message from the load, which is printed through print_error and not
      // as a "vesk: hook:" line.
      print_error(format_text("{}. Refusing to skip the {} checks.", {load.message, hook}));
      return true;
  }
  // Reached only if kind holds none of the four named values; that case also refuses.
  return true;
}

}  // namespace

int run_githook_command(const Args& args) {
  // The hook name is required; everything after it goes to the entries as git's own arguments.
  if (args.empty()) return fail_command("usage: vesk githook <hook-name> [args...]");
  const std::string& hook = args.front();
  // No entry can name another hook, so a misspelt one would run nothing and pass.
  if (!is_known_git_hook(hook)) {
    return fail_command(format_text("githook takes a hook vesk installs, not `{}`. The known hooks are {}.",
                                    {escape_control_characters(hook), known_git_hooks_text()}));
  }
  const std::vector<std::string> git_args(args.begin() + 1, args.end());
  auto working_dir = current_directory();
  if (!working_dir) return fail_command("cannot resolve the working directory");

  ConfigLoad load = load_command_config(*working_dir);
  if (refuse_unless_live(load, *working_dir, hook)) return kExitFailed;
  const std::vector<GitHook>& entries = load.config.git;

  // A hook still installed but dropped from the config would otherwise run no entries and pass, so
  // it fails here instead.
  auto stale = list_stale_git_hooks(*working_dir, entries);
  if (std::find(stale.begin(), stale.end(), hook) != stale.end()) {
    write_stderr(format_text(
        "vesk: {}: the hook is installed but the config declares no entry for it, so no check ran. Remove it with "
        "`vesk init --git --uninstall`, or restore the entry.\n",
        {hook}));
    return kExitFailed;
  }

  // Hook output goes to standard error through write_stderr.
  std::uint32_t code = run_githook_entries(*working_dir, entries, hook, git_args, write_stderr);
  // An exit status holds only 0 to 255, so any larger code becomes 1, which still fails the hook;
  // for example 256 would otherwise wrap to 0 and pass.
  return code <= 255 ? static_cast<int>(code) : 1;
}

}  // namespace vesk
