// `vesk doctor`: what is live in this clone: configuration, state root, host hook
// registration, guards, handlers and trust. Every fault is a report line.
#include <algorithm>
#include <optional>
#include <string>

#include "cli/commands.h"
#include "cli/config_load.h"
#include "config/layered.h"
#include "config/user_files.h"
#include "githook/git_hooks.h"
#include "githook/hooks_path.h"
#include "guard/validate.h"
#include "handler/handlers.h"
#include "handler/trust.h"
#include "host/adapter.h"
#include "init/host_settings.h"
#include "platform/env.h"
#include "platform/exit_code.h"
#include "platform/files.h"
#include "platform/stdio.h"
#include "platform/text.h"
#include "state/state_dir.h"

namespace vesk {
namespace {

// Reduces the load to a single "config:" line whose wording depends on which of the four load
// kinds came back.
std::string config_line(const ConfigLoad& load) {
  // Deferred in a lambda so the counts are formatted only for the kinds that show them, Ok and
  // Degraded.
  auto counts = [&] {
    return format_text("{} reminder(s), {} section(s)", {std::to_string(load.config.reminders.size()),
                                                         std::to_string(load.config.sections.size())});
  };
  switch (load.kind) {
    case ConfigLoad::Kind::Absent:
      return "config:  absent (.vesk/vesk.yml)\n";
    case ConfigLoad::Kind::Ok:
      return format_text("config:  ok ({})\n", {counts()});
    case ConfigLoad::Kind::Degraded:
      return format_text(
          "config:  DEGRADED \u2014 the repo config did not parse; the user config alone is live ({})\n", {counts()});
    // Broken shows the load's own message in place of counts.
    case ConfigLoad::Kind::Broken:
      return format_text("config:  BROKEN \u2014 {}\n", {load.message});
  }
  // Reached only if kind holds none of the four named values; the report then simply has no config
  // line.
  return {};
}

// `given_back` is set when the root lies behind directories another account owns: the
// command that gives them back is named, and doctor fails.
std::string state_lines(bool& given_back) {
  // With no resolvable root, a base owned by another account gets its own advice line; otherwise
  // the fallback tells which environment variables would give a root.
  auto state = resolve_state_dir();
  if (!state) {
    if (auto advice = foreign_state_base()) return format_text("state:   NONE \u2014 {}\n", {*advice});
    return "state:   UNRESOLVABLE (set VESK_STATE_DIR or HOME)\n";
  }
  std::string text = format_text("state:   {}\n", {state->path});
  // Counting, arming and stop holds all write here: a root that cannot be written
  // loses every count, however healthy the path looks.
  if (auto writable = check_directory_writable(state->path); !writable) {
    // Asked only when the root is not writable; a returned command means the cause is ownership,
    // and that command is shown to the user.
    const std::optional<std::string> give_back = state_root_give_back(state->path);
    // Set to true only here, so a writable root never makes doctor fail through this flag.
    given_back = give_back.has_value();
    text += format_text("         NOT WRITABLE ({}): counts are lost, and no hold can refuse a stop{}\n",
                        {writable.error(), give_back ? format_text(" (run `{}`)", {*give_back}) : ""});
  }
  // The marker is checked even on an unwritable root, so both lines can appear together.
  if (has_degraded_marker(*state)) text += "         DEGRADED marker present (a session found a broken config)\n";
  return text;
}

// Reports whether the adapter's hook events are registered anywhere the host reads settings: the
// user's HOME, the repo file and the local file. The union of their events is compared against the
// events the adapter needs.
std::string hooks_line(const Adapter& adapter, const std::string& working_dir) {
  struct Candidate {
    std::string_view label;
    std::string path;
  };
  std::vector<Candidate> candidates;
  // An empty HOME would name the working directory's own settings as the user's.
  auto home = env_text("HOME");
  // The user candidate is skipped when HOME is unset or empty, so the report then covers only the
  // repo and local files.
  if (home && !home->empty()) candidates.push_back({"user", join_path(*home, adapter.user_settings_path)});
  candidates.push_back({"repo", join_path(working_dir, adapter.repo_settings_path)});
  candidates.push_back({"local", join_path(working_dir, adapter.settings_path)});

  std::vector<std::string> sources;
  std::vector<std::string> registered;
  // A file with no registered events contributes neither a source label nor events, so a missing
  // or empty file is silently passed over.
  for (const auto& candidate : candidates) {
    std::vector<std::string> events = read_registered_events(candidate.path);
    if (events.empty()) continue;
    // Each source is labelled with its own event count, for example "user (3)"; the counts may
    // overlap, because the same event can be registered in several files.
    sources.push_back(format_text("{} ({})", {candidate.label, std::to_string(events.size())}));
    for (auto& event : events) {
      // Events are deduplicated across files, so an event registered in both the user and repo
      // files counts once.
      if (std::find(registered.begin(), registered.end(), event) == registered.end()) {
        registered.push_back(std::move(event));
      }
    }
  }
  // Only when no candidate file registered any event at all.
  if (registered.empty()) return "hooks:   NOT registered (run `vesk init`)\n";

  // Lists every adapter event that no file registers, in the adapter's own order.
  std::vector<std::string> missing;
  for (std::string_view name : adapter.event_names) {
    if (std::find(registered.begin(), registered.end(), name) == registered.end()) missing.emplace_back(name);
  }
  if (!missing.empty()) {
    return format_text("hooks:   PARTIAL ({}); missing {}\n", {join_text(sources, " + "), join_text(missing, ", ")});
  }
  // The number shown is the count of distinct registered events, which may include events outside
  // adapter.event_names.
  return format_text("hooks:   registered ({}), all {} events\n",
                     {join_text(sources, " + "), std::to_string(registered.size())});
}

// Said only when git does not run the declared checks through this program's git hook
// scripts: core.hooksPath sends it elsewhere, where each declared hook's script is named
// as reached by vesk, skipped by git or not calling vesk; or a declared hook's script is
// one git skips or that runs no check.
std::string git_hook_lines(const std::string& working_dir, const std::vector<GitHook>& entries) {
  // Returns an empty string when git runs the declared checks as expected, so a healthy clone gets
  // no "git:" line.
  std::vector<std::string> lines;
  const std::vector<std::string> declared = list_git_entry_hooks(entries);
  const std::optional<UnrunHooksFinding> unrun = check_installed_hooks_run(working_dir, declared);
  const bool installed = !list_installed_git_hooks(working_dir).empty();
  // This branch handles a core.hooksPath diversion that carries a way out; every other finding
  // falls through to the per-script check below.
  if (unrun && unrun->ways_out) {
    // True when every script under the diverted path is one vesk reaches; an empty script list
    // also counts here, because 0 equals 0.
    const bool all_reached = unrun->hooks_in(HooksPathScriptState::Reached).size() == unrun->scripts.size();
    // The situation gets a "NOT RUN — " prefix unless at least one script exists and all of them
    // are reached.
    lines.push_back((all_reached && !unrun->scripts.empty() ? "" : "NOT RUN \u2014 ") + unrun->situation);
    for (const HooksPathScript& script : unrun->scripts) {
      lines.push_back(format_text("{} {}: {}", {script.state == HooksPathScriptState::Reached ? "ok " : "BAD",
                                                 script.hook, script.text}));
    }
    // The way out is shown only when some script does not call vesk, or when there is no script at
    // all; fully reached scripts need no remedy.
    if (!unrun->hooks_in(HooksPathScriptState::NotCalling).empty() || unrun->scripts.empty()) {
      lines.push_back(*unrun->ways_out);
    }
  } else {
    // A finding without a way out is reported only when vesk hooks are installed in this clone;
    // otherwise it is dropped.
    if (unrun && installed) lines.push_back(unrun->situation);
    for (const UnworkingGitHookScript& script : list_unworking_git_hook_scripts(working_dir, entries)) {
      // Each unworking script adds two lines: its status and text, then the reinstall command.
      lines.insert(lines.end(), {script.status + " \u2014 " + script.text, "Run `vesk init --git`."});
    }
  }
  std::string text;
  // Only the first line carries the "git:" label; the following lines are indented to the same
  // column.
  for (const std::string& line : lines) text += (text.empty() ? "git:     " : "         ") + line + "\n";
  return text;
}

// Absent and Broken loads leave no configured guard active, so guards are not listed or checked in
// those cases.
std::string guard_lines(const ConfigLoad& load) {
  if (load.kind == ConfigLoad::Kind::Absent || load.kind == ConfigLoad::Kind::Broken) {
    return "guards:  NONE ACTIVE \u2014 the config did not load\n"
           "         Every configured refusal is off until the config parses; the built-in `vesk-privileged` guard "
           "stays active.\n";
  }
  const auto& guards = load.config.guards;
  // An empty guard list from an Ok or Degraded load still notes the built-in guard and how a bad
  // user config disarms the others.
  if (guards.empty()) {
    return "guards:  none active\n"
           "         (the built-in `vesk-privileged` guard stays active; a broken or unreadable user config disarms "
           "every configured guard)\n";
  }
  std::string text = format_text("guards:  {} active\n", {std::to_string(guards.size())});
  // findings is indexed in parallel with guards, so findings[i] belongs to guards[i].
  const std::vector<GuardFindings> findings = check_guards(guards);
  for (std::size_t i = 0; i < guards.size(); ++i) {
    const Guard& guard = guards[i];
    const std::vector<std::string>& problems = findings[i].problems;
    // Guard names, tools, fields and problems come from config files, so control characters are
    // escaped before they reach the terminal.
    text += format_text("  {} {} on {} ({})\n",
                        {problems.empty() ? "ok " : "BAD", escape_control_characters(guard.name),
                         escape_control_characters(guard.tool), escape_control_characters(guard.field)});
    for (const auto& problem : problems) text += format_text("      {}\n", {escape_control_characters(problem)});
  }
  return text;
}

// Trust is resolved first and its warnings go straight to standard error, ahead of the report,
// which is written to standard output only at the end.
std::string handler_lines() {
  Warnings warnings;
  const TrustAnswer trust = is_working_directory_trusted(warnings);
  write_warnings(warnings);
  auto handlers = load_handlers_config();
  // A handlers config that fails to load becomes the single handlers line, carrying its error.
  if (!handlers) return format_text("handlers: {}\n", {handlers.error()});
  const std::vector<HandlerList> lists = handler_lists(*handlers);
  // No lists at all reads as "none declared"; trust is then not shown.
  if (lists.empty()) return "handlers: none declared\n";
  std::size_t count = 0;
  // The declared count adds up handlers across every list.
  for (const HandlerList& list : lists) count += list.handlers->size();
  const std::string trusted =
      trust ? std::string("trusted") : format_text("NOT trusted (run `{}`)", {trust.remedy});
  std::string text =
      format_text("handlers: {} declared; this directory is {}\n", {std::to_string(count), trusted});
  for (const HandlerList& list : lists) {
    const std::vector<Handler>& handlers = *list.handlers;
    // problems is indexed per handler, so problems[i] marks handlers[i]; each line is the list
    // label, the handler name, then its events joined by spaces.
    const HandlerFindings findings = check_handlers(handlers);
    for (std::size_t i = 0; i < handlers.size(); ++i) {
      text += format_text("  {} {}{} -> {}\n", {findings.problems[i].empty() ? "ok " : "BAD", list.label,
                                                escape_control_characters(handlers[i].name),
                                                escape_control_characters(join_text(handlers[i].events, " "))});
    }
  }
  return text;
}

// Said only when another account can write a file that decides what runs as the caller,
// one of them cannot be read, or a default ACL lets another account write what is made
// beside it.
std::string user_file_lines(const UserFileReport& report) {
  std::string text;
  // Faults are listed before notes, and only the first line carries the "files:" label.
  for (const std::vector<std::string>* lines : {&report.faults, &report.notes}) {
    for (const std::string& line : *lines) text += (text.empty() ? "files:   " : "         ") + line + "\n";
  }
  return text;
}

}  // namespace

// Builds the whole report as one string and writes it at once. Warnings from loading and trust
// appear on standard error before it.
int run_doctor_command(const Args&) {
  auto working_dir = current_directory();
  if (!working_dir) return fail_command("cannot resolve the working directory");
  // user_handler_names goes to the load, unlike the other commands here, which pass none.
  ConfigLoad load = load_command_config(*working_dir, user_handler_names);
  std::string report = config_line(load);
  bool state_given_back = false;
  report += state_lines(state_given_back);
  // Only adapters that register hooks get a hooks line, one line per adapter.
  for (const auto& adapter : all_adapters()) {
    if (adapter.registers_hooks) report += hooks_line(adapter, *working_dir);
  }
  // The git lines are computed from load.config.git whatever kind the load came back as.
  report += git_hook_lines(*working_dir, load.config.git);
  report += guard_lines(load);
  report += handler_lines();
  const UserFileReport user_files = report_user_files({UserFile::Layer, UserFile::Handlers, UserFile::Trusted}, true);
  report += user_file_lines(user_files);
  write_stdout(report);
  // Exit fails on a user-file fault or a state root that must be given back; the other BAD,
  // DEGRADED or NOT lines still leave exit 0.
  return user_files.faults.empty() && !state_given_back ? kExitOk : kExitFailed;
}

}  // namespace vesk
