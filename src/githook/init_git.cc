/*
 * Implements the command that installs or removes the git hooks declared in the layered config of
 * the working directory. run_init_git resolves the directory first; uninstalling needs no config,
 * while installing loads it, validates every git entry, refuses when core.hooksPath sends git
 * elsewhere, and only then writes the hook scripts. Each outcome is reported on standard output or
 * through fail_command, and the return value is the exit code.
 */
#include "cli/commands.h"
#include "config/layered.h"
#include "githook/git_hooks.h"
#include "githook/hooks_path.h"
#include "platform/env.h"
#include "platform/stdio.h"
#include "platform/text.h"

namespace vesk {

namespace {

int uninstall_in(const std::string& working_dir) {
  auto removed = uninstall_git_hooks(working_dir);
  if (!removed) return fail_command("cannot remove the hooks: " + removed.error());
  // An empty list is still success: no installed vesk hooks were found, so the command reports
  // that and returns 0.
  if (removed->empty()) {
    write_stdout("no vesk git hooks were installed\n");
  } else {
    write_stdout("removed: " + join_text(*removed, ", ") + "\n");
  }
  return 0;
}

int nothing_to_install() {
  write_stdout("the config declares no git entries. Nothing to install.\n");
  return 0;
}

}  // namespace

int run_init_git(bool uninstall) {
  auto working_dir = current_directory();
  if (!working_dir) return fail_command("cannot resolve the working directory");
  if (uninstall) return uninstall_in(*working_dir);

  ConfigLoad load = load_layered_config(*working_dir);
  // A missing config, like one with no git entries, is not an error and exits 0.
  if (load.kind == ConfigLoad::Kind::Absent) return nothing_to_install();
  if (load.kind == ConfigLoad::Kind::Broken) return fail_command(load.message);
  const std::vector<GitHook>& entries = load.config.git;
  if (entries.empty()) return nothing_to_install();

  bool usable = true;
  // Every entry is checked and every problem printed before giving up, so one run shows them all.
  for (const auto& entry : entries) {
    for (const auto& problem : validate_git_entry(entry)) {
      print_error(problem);
      usable = false;
    }
  }
  if (!usable) return 1;

  // Scripts that git never runs would only look like gates.
  auto diversion = find_hooks_path_diversion(*working_dir);
  if (!diversion) return fail_command("cannot write the hooks: cannot read core.hooksPath: " + diversion.error());
  if (*diversion) {
    return fail_command(hooks_path_situation(**diversion) + " vesk installed nothing. " +
                        hooks_path_ways_out(**diversion));
  }

  auto written = install_git_hooks(*working_dir, entries, DEFAULT_GIT_HOOK_INVOCATION);
  if (!written) return fail_command("cannot write the hooks: " + written.error());
  write_stdout("installed: " + join_text(*written, ", ") + "\n");
  return 0;
}

}  // namespace vesk
