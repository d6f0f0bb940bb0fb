// `vesk check`: validates the configuration and names what is wrong with it, in one of
// three modes (the effective configuration, the user's guards and handlers, or the
// declared workflows against their committed files). It changes no file.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands.h"
#include "cli/config_checks.h"
#include "cli/config_load.h"
#include "config/layered.h"
#include "config/user_files.h"
#include "githook/git_hooks.h"
#include "guard/validate.h"
#include "handler/handlers.h"
#include "handler/trust.h"
#include "platform/env.h"
#include "platform/exit_code.h"
#include "platform/stdio.h"
#include "platform/text.h"
#include "workflow/workflow.h"

namespace vesk {
namespace {

// The repository layer as messages name it.
constexpr std::string_view kRepoLayerLabel = ".vesk/vesk.yml";

enum class CheckMode { Plain, Handlers, Github };

Result<CheckMode> choose_check_mode(const Args& args) {
  for (const std::string& arg : args)
    if (arg == "--handlers") return CheckMode::Handlers;
  for (const std::string& arg : args)
    if (arg == "--github") return CheckMode::Github;
  for (const std::string& arg : args) {
    if (!arg.empty() && arg[0] == '-') {
      return fail(format_text("unexpected argument `{}` (check takes --handlers or --github)", {arg}));
    }
  }
  return CheckMode::Plain;
}

// Without a configuration, an installed hook script of this program refuses every run.
int report_absent_config(const std::string& cwd) {
  const std::vector<std::string> installed = list_stale_git_hooks(cwd, {});
  if (installed.empty()) {
    write_stdout(format_text("no config at {}. Nothing to validate.\n", {kRepoLayerLabel}));
    return kExitOk;
  }
  write_stderr(format_text("vesk: {} is missing or empty, and vesk's {} hook is installed, so it refuses every run. "
                           "Restore the config, or remove the hook with `vesk init --git --uninstall`.\n",
                           {kRepoLayerLabel, join_text(installed, ", ")}));
  return kExitFailed;
}

int run_plain_check() {
  const std::optional<std::string> cwd = current_directory();
  if (!cwd) return fail_command("cannot resolve the working directory");
  const ConfigLoad load = load_command_config(*cwd, user_handler_names);
  switch (load.kind) {
    case ConfigLoad::Kind::Broken:
      return fail_command(load.message);
    case ConfigLoad::Kind::Absent: {
      // The handlers file and the trusted record speak for themselves, configuration or not.
      const std::vector<std::string> faults = report_user_files({UserFile::Handlers, UserFile::Trusted}).faults;
      for (const std::string& fault : faults) print_error(fault);
      const int absent = report_absent_config(*cwd);
      return faults.empty() ? absent : kExitFailed;
    }
    case ConfigLoad::Kind::Ok:
    case ConfigLoad::Kind::Degraded:
      break;
  }
  const Config& config = load.config;
  // A degraded load has said why the repository layer is out; the hook runs without it
  // and every gate refuses, so the check fails whatever the user layer holds.
  const bool degraded = load.kind == ConfigLoad::Kind::Degraded;
  ConfigFindings findings = check_config(config, *cwd, !degraded);
  // The load has said why the user layer's commands are out; the handlers file and the
  // trusted record are named here.
  append_all(findings.problems, report_user_files({UserFile::Handlers, UserFile::Trusted}).faults);
  for (const std::string& warning : findings.warnings) print_error(warning);
  if (findings.problems.empty() && !degraded && !load.user_commands_dropped) {
    write_stdout(format_text("config ok: {} reminder(s), {} section(s), {} guard(s), cap {} bytes\n",
                             {std::to_string(config.reminders.size()), std::to_string(config.sections.size()),
                              std::to_string(config.guards.size()), std::to_string(config.max_inject_bytes)}));
    return kExitOk;
  }
  for (const std::string& problem : findings.problems) print_error(problem);
  return kExitFailed;
}

// The guards of the user's own layer file: true when they pass.
bool check_user_guards() {
  const std::optional<std::string> dir = get_user_config_dir();
  if (!dir) return true;
  auto loaded = load_config_file(join_path(*dir, "vesk.yml"));
  if (!loaded) {
    print_error(loaded.error());
    return false;
  }
  if (!*loaded) return true;
  const std::vector<Guard>& guards = (*loaded)->guards;
  bool passed = true;
  for (const std::string& fault : report_user_files({UserFile::Layer}).faults) {
    print_error(fault);
    passed = false;
  }
  for (const GuardFindings& guard : check_guards(guards)) {
    for (const std::string& problem : guard.problems) {
      write_stdout(format_text("FAIL {}\n", {escape_control_characters(problem)}));
      passed = false;
    }
    for (const std::string& lint : guard.lints) print_error(escape_control_characters(lint));
  }
  if (passed && !guards.empty()) write_stdout(format_text("ok   {} guard(s)\n", {std::to_string(guards.size())}));
  return passed;
}

// One list of handlers.yml, each handler's line opened by the list's label: true when
// it passes.
bool check_handler_list(const HandlerList& list) {
  const std::vector<Handler>& handlers = *list.handlers;
  const HandlerFindings findings = check_handlers(handlers);
  bool passed = findings.duplicate_names.empty();
  for (const std::string& name : findings.duplicate_names) {
    write_stdout(format_text("FAIL {}duplicate handler name `{}`\n", {list.label, escape_control_characters(name)}));
  }
  for (std::size_t i = 0; i < handlers.size(); ++i) {
    if (findings.problems[i].empty()) {
      write_stdout(format_text("ok   {}{} -> {}\n", {list.label, escape_control_characters(handlers[i].name),
                                                     escape_control_characters(join_text(handlers[i].events, " "))}));
      continue;
    }
    for (const std::string& problem : findings.problems[i]) {
      write_stdout(format_text("FAIL {}{}\n", {list.label, problem}));
    }
    passed = false;
  }
  return passed;
}

int run_handlers_check() {
  const bool guards_passed = check_user_guards();
  auto handlers = load_handlers_config();
  if (!handlers) return fail_command(handlers.error());
  const std::vector<HandlerList> lists = handler_lists(*handlers);
  if (lists.empty()) {
    write_stdout("no handlers declared\n");
    return guards_passed ? 0 : 1;
  }
  bool handlers_passed = true;
  for (const HandlerList& list : lists) handlers_passed = check_handler_list(list) && handlers_passed;
  Warnings warnings;
  const TrustAnswer trust = is_working_directory_trusted(warnings);
  write_warnings(warnings);
  if (!trust) {
    write_stdout(format_text("note: this directory is not trusted, so no handler runs here. Run `{}`.\n",
                             {trust.remedy}));
  }
  return guards_passed && handlers_passed && !trust.faulty ? 0 : 1;
}

int run_github_check() {
  const std::optional<std::string> cwd = current_directory();
  if (!cwd) return fail_command("cannot resolve the working directory");
  const ConfigLoad load = load_command_config(*cwd);
  if (load.kind == ConfigLoad::Kind::Broken) return fail_command(load.message);
  // An absent load carries the empty configuration. A degraded one compares the user
  // layer's workflows but fails: the repository's own were never read.
  const bool degraded = load.kind == ConfigLoad::Kind::Degraded;
  const Config& config = load.config;
  std::vector<std::string> problems = check_git_entries(config.git);
  append_all(problems, check_workflows(config.github, config.git));
  if (!problems.empty()) {
    for (const std::string& problem : problems) print_error(problem);
    return kExitFailed;
  }
  for (const std::string& warning : warn_workflows_expressions(config.github, config.git)) print_error(warning);
  // While the repository layer does not load, its declarations are unknown, so no
  // generated file can be called an orphan.
  const std::vector<std::string> orphans =
      degraded ? std::vector<std::string>{} : list_orphan_workflow_files(*cwd, config.github);
  if (config.github.empty() && orphans.empty()) {
    if (degraded) return kExitFailed;
    write_stdout("no workflows declared\n");
    return kExitOk;
  }
  bool failed = degraded;
  for (const Workflow& workflow : config.github) {
    switch (check_workflow_drift(workflow, config.git, *cwd)) {
      case WorkflowDrift::InSync:
        write_stdout(format_text("ok      {}\n", {workflow.name}));
        break;
      case WorkflowDrift::Missing:
        write_stdout(format_text("MISSING {} (run `vesk init --github`)\n", {workflow.name}));
        failed = true;
        break;
      case WorkflowDrift::Drifted:
        write_stdout(format_text("DRIFTED {} (run `vesk init --github`)\n", {workflow.name}));
        failed = true;
        break;
      case WorkflowDrift::Linked:
        write_stdout(format_text("LINKED  {} ({}: remove the link, then run `vesk init --github`)\n",
                                 {workflow.name, linked_workflow_reason(workflow, *cwd)}));
        failed = true;
        break;
    }
  }
  for (const std::string& orphan : orphans) {
    write_stdout(format_text("ORPHAN  {} (generated by vesk, declared by nothing)\n", {orphan}));
    failed = true;
  }
  return failed ? 1 : 0;
}

}  // namespace

int run_check_command(const Args& args) {
  auto mode = choose_check_mode(args);
  if (!mode) return fail_command(mode.error());
  switch (*mode) {
    case CheckMode::Handlers:
      return run_handlers_check();
    case CheckMode::Github:
      return run_github_check();
    case CheckMode::Plain:
      break;
  }
  return run_plain_check();
}

}  // namespace vesk
