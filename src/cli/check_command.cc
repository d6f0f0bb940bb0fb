// `vesk check`: validates the configuration and names what is wrong with it, in one of
// three modes (the effective configuration, the user's guards and handlers, or the
// declared workflows against their committed files). It changes no file.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands.h"
#include "cli/config_load.h"
#include "config/layered.h"
#include "config/records.h"
#include "config/sections.h"
#include "githook/git_hooks.h"
#include "githook/hooks_path.h"
#include "guard/validate.h"
#include "handler/handlers.h"
#include "handler/trust.h"
#include "platform/env.h"
#include "platform/exit_code.h"
#include "platform/files.h"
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

void append_all(std::vector<std::string>& out, std::vector<std::string> more) {
  for (std::string& text : more) out.push_back(std::move(text));
}

// A name that would break the file names of its state markers.
bool is_unusable_entry_name(std::string_view name) {
  return name.empty() || name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos;
}

bool has_zero_unit(const Every& every) {
  return (every.tool_calls && *every.tool_calls == 0) || (every.prompts && *every.prompts == 0);
}

bool has_no_unit(const Every& every) { return !every.tool_calls && !every.prompts; }

template <class Entry>
bool names_entry(const std::vector<Entry>& entries, std::string_view name) {
  for (const Entry& entry : entries)
    if (entry.name == name) return true;
  return false;
}

// Reminders and sections share one name space; `names` carries it from one to the other.
void check_reminders(const Config& config, std::set<std::string>& names, std::vector<std::string>& problems) {
  for (const Reminder& reminder : config.reminders) {
    if (!names.insert(reminder.name).second) problems.push_back(format_text("duplicate name `{}`", {reminder.name}));
    if (is_unusable_entry_name(reminder.name)) {
      problems.push_back(format_text("reminder name `{}` must not be empty or hold / or \\", {reminder.name}));
    }
    if (has_no_unit(reminder.every)) {
      problems.push_back(format_text("reminder `{}` has no cadence", {reminder.name}));
    } else if (has_zero_unit(reminder.every)) {
      problems.push_back(format_text("reminder `{}` has a zero cadence", {reminder.name}));
    }
    if (trim_white_space(reminder.text).empty()) {
      problems.push_back(format_text("reminder `{}` has no text", {reminder.name}));
    }
  }
}

void check_sections(const Config& config, const std::string& repo_config_dir, std::set<std::string>& names,
                    std::vector<std::string>& problems) {
  for (const Section& section : config.sections) {
    if (!names.insert(section.name).second) problems.push_back(format_text("duplicate name `{}`", {section.name}));
    if (is_unusable_entry_name(section.name)) {
      problems.push_back(format_text("section name `{}` must not be empty or hold / or \\", {section.name}));
    }
    if (has_zero_unit(section.refresh)) problems.push_back(format_text("section `{}` has a zero cadence", {section.name}));
    if (auto body = read_section_file(section, repo_config_dir); !body) problems.push_back(body.error());
    auto path = resolve_section_path(section, repo_config_dir);
    if (!path) {
      problems.push_back(path.error());
      continue;
    }
    const std::optional<FileStatus> status = file_status(*path, true);
    if (!status || status->kind != FileKind::Regular) {
      problems.push_back(format_text("section `{}`: {} not found", {section.name, *path}));
      continue;
    }
    // What a flush would deliver: the tag line, then the body.
    const std::uint64_t size = format_text("[vesk:{}]\n", {section.name}).size() + status->size;
    if (size > config.max_inject_bytes) {
      problems.push_back(format_text("section `{}`: the body plus its header is {} bytes, over the {}-byte cap",
                                     {section.name, std::to_string(size), std::to_string(config.max_inject_bytes)}));
    }
  }
}

void check_profile(const std::string& name, const Profile& profile, const Config& config,
                   std::vector<std::string>& problems) {
  for (const std::string& disabled : profile.disable) {
    if (!names_entry(config.reminders, disabled) && !names_entry(config.sections, disabled)) {
      problems.push_back(format_text("profile `{}`: disable `{}` names no base reminder or section", {name, disabled}));
    }
  }
  std::map<std::string, std::string_view> first_kind;
  auto meet = [&](const std::string& entry, std::string_view kind) {
    auto [it, inserted] = first_kind.emplace(entry, kind);
    if (!inserted && it->second != kind) {
      problems.push_back(
          format_text("profile `{}`: `{}` is both a {} and a {}; names are one keyspace", {name, entry, it->second, kind}));
    }
  };
  for (const Reminder& reminder : profile.reminders) meet(reminder.name, "reminder");
  for (const Section& section : profile.sections) meet(section.name, "section");
  if (profile.base) {
    for (const Reminder& reminder : profile.reminders) {
      if (names_entry(config.sections, reminder.name)) {
        problems.push_back(format_text("profile `{}`: reminder `{}` collides with a base section; names are one keyspace",
                                       {name, reminder.name}));
      }
    }
    for (const Section& section : profile.sections) {
      if (names_entry(config.reminders, section.name)) {
        problems.push_back(format_text("profile `{}`: section `{}` collides with a base reminder; names are one keyspace",
                                       {name, section.name}));
      }
    }
  }
  for (const Guard& guard : profile.guards) append_all(problems, validate_guard(guard));
}

template <class Entry>
void check_duplicate_names(const std::vector<Entry>& entries, std::string_view kind, std::vector<std::string>& problems) {
  std::set<std::string_view> seen;
  for (const Entry& entry : entries) {
    if (!seen.insert(entry.name).second) problems.push_back(format_text("duplicate {} name `{}`", {kind, entry.name}));
  }
}

bool holds_white_space(std::string_view text) {
  for (char32_t c : decode_utf8(text))
    if (is_white_space(c)) return true;
  return false;
}

void check_review_names(const std::vector<std::string>& reviews, std::vector<std::string>& problems) {
  std::set<std::string> remembered;
  for (const std::string& review : reviews) {
    if (trim_white_space(review).empty()) {
      problems.push_back("a review name is empty. Name the review a change must pass.");
      continue;
    }
    if (holds_white_space(review)) {
      problems.push_back(format_text(
          "the review name `{}` holds whitespace. A gate reads one name to a line, so a name with a newline becomes "
          "two requirements.",
          {review}));
    }
    if (!remembered.insert(review).second) {
      problems.push_back(format_text("the review `{}` is declared twice. Remove one, or name the second review.", {review}));
    }
  }
}

// What the committed workflow files and the installed hook scripts say against the
// configuration: drift, orphans and hooks that are declared but not installed.
void check_installed_files(const Config& config, const std::string& cwd, std::vector<std::string>& problems) {
  for (const Workflow& workflow : config.github) {
    switch (check_workflow_drift(workflow, config.git, cwd)) {
      case WorkflowDrift::InSync:
        break;
      case WorkflowDrift::Missing:
        problems.push_back(
            format_text("the workflow `{}` is declared but not generated. Run `vesk init --github`.", {workflow.name}));
        break;
      case WorkflowDrift::Drifted:
        problems.push_back(
            format_text("the workflow `{}` differs from the config. Run `vesk init --github`.", {workflow.name}));
        break;
    }
  }
  for (const std::string& orphan : list_orphan_workflow_files(cwd, config.github)) {
    problems.push_back(
        format_text("{} was generated by vesk and the config declares nothing for it. Remove it, or declare it.", {orphan}));
  }
  const std::vector<std::string> missing = list_missing_git_hooks(cwd, config.git);
  if (!missing.empty()) {
    const bool one = missing.size() == 1;
    problems.push_back(format_text("the config declares the {} {}, which {} not installed, so nothing runs on {}. Run "
                                   "`vesk init --git`.",
                                   {one ? "hook" : "hooks", join_text(missing, ", "), one ? "is" : "are",
                                    one ? "it" : "them"}));
  }
  // Scripts that git never runs look like gates and are none.
  if (!list_installed_git_hooks(cwd).empty()) {
    auto diversion = find_hooks_path_diversion(cwd);
    if (!diversion) {
      problems.push_back("cannot tell whether git runs vesk's hook scripts: " + diversion.error());
    } else if (*diversion) {
      problems.push_back(hooks_path_situation(**diversion) + " " + hooks_path_ways_out(**diversion));
    }
  }
}

// The problems of every git entry and every workflow, as `init --git` and
// `init --github` would refuse them.
std::vector<std::string> collect_git_problems(const Config& config) {
  std::vector<std::string> problems;
  for (const Workflow& workflow : config.github) append_all(problems, validate_workflow(workflow, config.git));
  for (const GitHook& entry : config.git) append_all(problems, validate_git_entry(entry));
  return problems;
}

// Every problem of the configuration, in the order they are printed; lints of the
// guard patterns and GitHub expressions in workflow commands go to `warnings`.
std::vector<std::string> collect_config_problems(const Config& config, const std::string& cwd,
                                                 std::vector<std::string>& warnings) {
  std::vector<std::string> problems;
  if (config.max_inject_bytes == 0) problems.push_back("max_inject_bytes is 0, so every flush is empty");
  std::set<std::string> names;
  check_reminders(config, names, problems);
  check_sections(config, join_path(cwd, ".vesk"), names, problems);
  append_all(problems, list_removed_profile_keys(cwd));
  check_installed_files(config, cwd, problems);
  for (const Guard& guard : config.guards) {
    append_all(problems, validate_guard(guard));
    append_all(warnings, lint_guard_patterns(guard));
  }
  for (const Workflow& workflow : config.github) append_all(warnings, warn_workflow_expressions(workflow, config.git));
  for (const auto& [name, profile] : config.profiles) check_profile(name, profile, config, problems);
  if (config.default_profile && !config.profiles.contains(*config.default_profile)) {
    problems.push_back(format_text("default_profile `{}` names no profile", {*config.default_profile}));
  }
  if (config.transitions) {
    for (const std::string& name : config.transitions->agent_may_set) {
      if (!config.profiles.contains(name)) {
        problems.push_back(format_text("transitions.agent_may_set `{}` names no profile", {name}));
      }
    }
  }
  check_duplicate_names(config.guards, "guard", problems);
  check_duplicate_names(config.git, "git entry", problems);
  check_duplicate_names(config.github, "workflow", problems);
  append_all(problems, collect_git_problems(config));
  if (config.reviews) check_review_names(*config.reviews, problems);
  return problems;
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
    case ConfigLoad::Kind::Absent:
      return report_absent_config(*cwd);
    case ConfigLoad::Kind::Ok:
    case ConfigLoad::Kind::Degraded:
      break;
  }
  const Config& config = load.config;
  std::vector<std::string> warnings;
  const std::vector<std::string> problems = collect_config_problems(config, *cwd, warnings);
  for (const std::string& warning : warnings) print_error(warning);
  if (problems.empty()) {
    write_stdout(format_text("config ok: {} reminder(s), {} section(s), {} guard(s), cap {} bytes\n",
                             {std::to_string(config.reminders.size()), std::to_string(config.sections.size()),
                              std::to_string(config.guards.size()), std::to_string(config.max_inject_bytes)}));
    return kExitOk;
  }
  for (const std::string& problem : problems) print_error(problem);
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
  for (const Guard& guard : guards) {
    for (const std::string& problem : validate_guard(guard)) {
      write_stdout(format_text("FAIL {}\n", {problem}));
      passed = false;
    }
    for (const std::string& lint : lint_guard_patterns(guard)) print_error(lint);
  }
  if (passed && !guards.empty()) write_stdout(format_text("ok   {} guard(s)\n", {std::to_string(guards.size())}));
  return passed;
}

int run_handlers_check() {
  const bool guards_passed = check_user_guards();
  auto handlers = load_handlers_config();
  if (!handlers) return fail_command(handlers.error());
  if (handlers->handlers.empty()) {
    write_stdout("no handlers declared\n");
    return guards_passed ? 0 : 1;
  }
  bool handlers_passed = true;
  std::set<std::string_view> seen;
  for (const Handler& handler : handlers->handlers) {
    if (!seen.insert(handler.name).second) {
      write_stdout(format_text("FAIL duplicate handler name `{}`\n", {handler.name}));
      handlers_passed = false;
    }
  }
  for (const Handler& handler : handlers->handlers) {
    const std::vector<std::string> problems = validate_handler(handler);
    if (problems.empty()) {
      write_stdout(format_text("ok   {} -> {}\n", {handler.name, join_text(handler.events, " ")}));
      continue;
    }
    for (const std::string& problem : problems) write_stdout(format_text("FAIL {}\n", {problem}));
    handlers_passed = false;
  }
  const std::optional<std::string> cwd = current_directory();
  Warnings warnings;
  const bool trusted = cwd && is_directory_trusted(*cwd, warnings);
  write_warnings(warnings);
  if (!trusted) {
    write_stdout("note: this directory is not trusted, so no handler runs here. Run `vesk trust`.\n");
  }
  return guards_passed && handlers_passed ? 0 : 1;
}

int run_github_check() {
  const std::optional<std::string> cwd = current_directory();
  if (!cwd) return fail_command("cannot resolve the working directory");
  const ConfigLoad load = load_command_config(*cwd);
  if (load.kind == ConfigLoad::Kind::Broken) return fail_command(load.message);
  // An absent load carries the empty configuration.
  const Config& config = load.config;
  std::vector<std::string> problems;
  for (const GitHook& entry : config.git) append_all(problems, validate_git_entry(entry));
  for (const Workflow& workflow : config.github) append_all(problems, validate_workflow(workflow, config.git));
  if (!problems.empty()) {
    for (const std::string& problem : problems) print_error(problem);
    return kExitFailed;
  }
  for (const Workflow& workflow : config.github) {
    for (const std::string& warning : warn_workflow_expressions(workflow, config.git)) print_error(warning);
  }
  const std::vector<std::string> orphans = list_orphan_workflow_files(*cwd, config.github);
  if (config.github.empty() && orphans.empty()) {
    write_stdout("no workflows declared\n");
    return kExitOk;
  }
  bool failed = false;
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
