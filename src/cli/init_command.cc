// `vesk init`: registers the agent hooks in the host's settings file, or hands over to
// the git hook scripts (--git) or the workflow files (--github).
#include <optional>
#include <string>
#include <vector>

#include "cli/args.h"
#include "cli/commands.h"
#include "cli/config_load.h"
#include "config/layered.h"
#include "githook/git_hooks.h"
#include "githook/hooks_path.h"
#include "host/adapter.h"
#include "init/host_settings.h"
#include "platform/accounts.h"
#include "platform/env.h"
#include "platform/exit_code.h"
#include "platform/files.h"
#include "platform/stdio.h"
#include "platform/text.h"
#include "workflow/workflow.h"

namespace vesk {
namespace {

// The default agent hook command; --command with exactly this value counts as not custom.
constexpr std::string_view kDefaultCommand = "vesk hook";

// Flags parsed from the words after `init`; --git and --github choose a mode, and --host and
// --command apply only to agent hooks.
struct InitOptions {
  bool git = false;
  bool github = false;
  bool uninstall = false;
  std::optional<std::string> host;
  std::optional<std::string> command;
};

// Any unknown word fails the parse, and --host or --command without a value fails through the
// reader's error.
Result<InitOptions> parse_init_options(const Args& args) {
  InitOptions options;
  ArgReader reader(args);
  while (reader.more()) {
    const std::string& arg = reader.take();
    if (arg == "--git") {
      options.git = true;
    } else if (arg == "--github") {
      options.github = true;
    } else if (arg == "--uninstall") {
      options.uninstall = true;
    } else if (arg == "--host") {
      if (auto read = reader.value_into(arg, options.host); !read) return fail(read.error());
    } else if (arg == "--command") {
      if (auto read = reader.value_into(arg, options.command); !read) return fail(read.error());
    } else {
      return fail(unexpected_argument(arg));
    }
  }
  return options;
}

// An explicit `--command "vesk hook"` is treated like no --command, so it is accepted together
// with --git or --github.
bool custom_command(const InitOptions& options) { return options.command && *options.command != kDefaultCommand; }

// Reports the removed hook names, or that none were installed; both outcomes exit 0.
int uninstall_in(const std::string& working_dir) {
  auto removed = uninstall_git_hooks(working_dir);
  if (!removed) return fail_command("cannot remove the hooks: " + removed.error());
  if (removed->empty()) {
    write_stdout("no vesk git hooks were installed\n");
  } else {
    write_stdout("removed: " + join_text(*removed, ", ") + "\n");
  }
  return kExitOk;
}

// A gate is set up from the whole configuration or not at all: from the user layer alone,
// the repository's gates would be missing, and its files called stale.
int refuse_partial_config(std::string_view declared, std::string_view done) {
  return fail_command(format_text(
      ".vesk/vesk.yml could not be read, so the {} it declares are unknown, and vesk {} nothing. Fix it, then run "
      "this again.",
      {declared, done}));
}

// Declaring nothing is not an error, so this exits 0.
int nothing_to_install() {
  write_stdout("the config declares no git entries. Nothing to install.\n");
  return kExitOk;
}

// `init --git`: writes the git hook scripts the configuration declares, or removes them.
int run_init_git(bool uninstall) {
  // Uninstall runs before the config is loaded, so hooks can be removed even when the config is
  // broken or missing.
  auto working_dir = current_directory();
  if (!working_dir) return fail_command("cannot resolve the working directory");
  if (uninstall) return uninstall_in(*working_dir);

  ConfigLoad load = load_command_config(*working_dir);
  // An Absent config declares no entries, so there is nothing to install and the command exits 0.
  if (load.kind == ConfigLoad::Kind::Absent) return nothing_to_install();
  if (load.kind == ConfigLoad::Kind::Broken) return fail_command(load.message);
  if (load.kind == ConfigLoad::Kind::Degraded) return refuse_partial_config("git entries", "installed");
  const std::vector<GitHook>& entries = load.config.git;
  if (entries.empty()) return nothing_to_install();

  // Every entry is validated and every problem printed before the command fails, so one run shows
  // all of them.
  bool usable = true;
  for (const auto& entry : entries) {
    for (const auto& problem : validate_git_entry(entry)) {
      print_error(problem);
      usable = false;
    }
  }
  if (!usable) return kExitFailed;

  // Scripts that git never runs would only look like gates.
  auto diversion = find_hooks_path_diversion(*working_dir);
  // The result is an error when core.hooksPath cannot be read, and otherwise an optional that is
  // set only when git hooks are diverted.
  if (!diversion) return fail_command("cannot write the hooks: cannot read core.hooksPath: " + diversion.error());
  if (*diversion) {
    return fail_command(hooks_path_situation(**diversion) + " vesk installed nothing. " +
                        hooks_path_ways_out(**diversion));
  }

  Warnings warnings;
  // Warnings are written whether or not the install succeeded, before any failure is reported.
  auto written = install_git_hooks(*working_dir, entries, kDefaultGitHookInvocation, warnings);
  write_warnings(warnings);
  if (!written) return fail_command("cannot write the hooks: " + written.error());
  write_stdout("installed: " + join_text(*written, ", ") + "\n");
  return kExitOk;
}

// A user-layer workflow writes a file that the repository alone cannot reproduce. Only
// said when the repository has a configuration of its own that could declare it instead.
void warn_user_scoped_workflows(const Config& config) {
  auto cwd = current_directory();
  // No warning is given without a working directory or a repo config file to move the workflow
  // into.
  if (!cwd || !file_status(join_path(*cwd, ".vesk/vesk.yml"), true)) return;
  for (const Workflow& workflow : config.github) {
    if (!workflow.user_scoped) continue;
    write_stderr(format_text(
        "vesk: the workflow `{}` comes from your user config, so the file it writes is not reproducible from this "
        "repo alone, and a teammate's `vesk check` will call it an orphan. Declare it in the repo's config "
        "instead.\n",
        {escape_control_characters(workflow.name)}));
  }
}

// Prints each problem; true when there was any.
bool print_problems(const std::vector<std::string>& problems) {
  // Returns true when there were problems, so a caller can fold the result into a running flag.
  for (const std::string& problem : problems) print_error(problem);
  return !problems.empty();
}

// `init --github`: writes the workflow files the configuration declares, after every
// git entry and workflow passed its checks.
int run_init_github() {
  auto cwd = current_directory();
  if (!cwd) return fail_command("cannot resolve the working directory");

  ConfigLoad load = load_command_config(*cwd);
  // An Absent load is not refused here; it goes on to the checks and the empty-workflow case
  // below.
  if (load.kind == ConfigLoad::Kind::Broken) return fail_command(load.message);
  if (load.kind == ConfigLoad::Kind::Degraded) return refuse_partial_config("workflows", "generated");
  const Config& config = load.config;

  warn_user_scoped_workflows(config);

  bool any_problem = false;
  // print_problems is called first in the `||`, so every entry is validated and printed even after
  // an earlier failure.
  for (const GitHook& entry : config.git) any_problem = print_problems(validate_git_entry(entry)) || any_problem;

  // Git entry problems still fail the command when there are no workflows to write.
  if (config.github.empty()) {
    if (any_problem) return kExitFailed;
    write_stdout("the config declares no workflows. Nothing to generate.\n");
    return kExitOk;
  }

  for (const Workflow& workflow : config.github) {
    any_problem = print_problems(validate_workflow(workflow, config.git)) || any_problem;
    // Expression warnings are printed but do not set any_problem, so they never stop the write.
    print_problems(warn_workflow_expressions(workflow, config.git));
  }
  if (any_problem) return kExitFailed;

  // Files are written only when no git entry or workflow had a problem.
  auto written = write_workflow_files(*cwd, config.github, config.git);
  if (!written) return fail_command(format_text("cannot write the workflows: {}", {written.error()}));
  write_stdout(format_text("generated: {}\n", {join_text(*written, ", ")}));
  return kExitOk;
}

}  // namespace

// --git is tested before --github, so with both given only the git hooks are handled. On the
// --github path --host is not checked and is ignored.
int run_init_command(const Args& args) {
  auto options = parse_init_options(args);
  if (!options) return fail_command(options.error());

  if (options->git) {
    if (custom_command(*options)) {
      return fail_command(
          "--command applies to the agent hooks, not to --git. A git hook always calls this binary by its own "
          "absolute path.");
    }
    // Only a --command or --host given with --git is refused; --uninstall is passed on.
    if (options->host) return fail_command("--host applies to the agent hooks, not to --git");
    return run_init_git(options->uninstall);
  }
  if (options->github) {
    if (custom_command(*options)) {
      return fail_command(
          "--command applies to the agent hooks, not to --github. A workflow step runs what the config declares.");
    }
    return run_init_github();
  }

  // With no --host, the Claude Code adapter is the one registered.
  const Adapter* adapter = &claude_code_adapter();
  if (options->host) {
    adapter = nullptr;
    // The loop keeps scanning after a match, so if two adapters shared a name the later one would
    // win.
    for (const auto& candidate : all_adapters()) {
      if (*options->host == candidate.name) adapter = &candidate;
    }
    if (adapter == nullptr) {
      return fail_command(format_text("unknown host `{}` (implemented: {})", {*options->host, list_adapter_names()}));
    }
  }
  // Hosts that call `vesk hook` themselves have no settings to edit, so init stops with an error.
  if (!adapter->registers_hooks) {
    return fail_command(format_text(
        "the `{}` host does not register hooks. A host that calls `vesk hook` itself needs no settings file.",
        {adapter->name}));
  }

  auto working_dir = current_directory();
  if (!working_dir) return fail_command("cannot resolve the working directory");
  // In another account's HOME itself the settings are that account's host directory, not
  // a project's: root leaves them alone.
  if (auto home = env_text("HOME"); home && !home->empty()) {
    auto owner = foreign_base_owner(*home);
    // Paths that cannot be canonicalised are compared as given, so init refuses when the working
    // directory is that foreign HOME itself.
    if (owner && canonical_path(*home).value_or(*home) == canonical_path(*working_dir).value_or(*working_dir)) {
      return fail_command(foreign_base_advice(*home, *owner));
    }
  }

  // An empty `--command ""` is passed on as an empty command; only an absent --command falls back
  // to the default.
  std::string_view command = options->command ? std::string_view(*options->command) : kDefaultCommand;
  Warnings warnings;
  // Only registration collects warnings; unregistering takes none.
  auto edit = options->uninstall ? unregister_host_hooks(*adapter, *working_dir, command)
                                 : register_host_hooks(*adapter, *working_dir, command, warnings);
  write_warnings(warnings);
  if (!edit) return fail_command(edit.error());
  // An unchanged settings file still exits 0, with a message that names the file.
  if (*edit == SettingsEdit::Unchanged) {
    write_stdout(format_text("already up to date: {}\n", {adapter->settings_path}));
  } else {
    write_stdout(format_text("vesk hooks {} {}\n",
                             {options->uninstall ? "removed from" : "registered in", adapter->settings_path}));
  }
  return kExitOk;
}

}  // namespace vesk
