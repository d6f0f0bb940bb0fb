/*
 * Works out which session a command acts on and which directory's state and configuration serve
 * it. find_cli_session looks at `--session` first, then VESK_SESSION_ID, then each adapter's
 * session variable in all_adapters order, treating an empty value as unset. resolve_cli_session
 * accepts whatever it finds, while resolve_writer_session also rejects ids the hook would refuse.
 * find_command_session_directory reads the session record and picks the directory the hook would
 * use, noting on stderr when that is not the working directory or one above it.
 * resolve_command_state_dir turns that directory into a StateDir.
 */
#include "cli/session_option.h"

#include "cli/args.h"
#include "host/adapter.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/stdio.h"
#include "platform/text.h"
#include "state/session_record.h"
#include "state/state_dir.h"

namespace vesk {
namespace {

// A session id and where it came from: "--session" or the variable's name.
struct FoundSession {
  std::string id;
  // Appears only in resolve_writer_session's refusals, to tell the user which source to correct.
  std::string source;
};

std::optional<FoundSession> find_cli_session(const std::optional<std::string>& session_option) {
  if (session_option) return FoundSession{*session_option, "--session"};
  auto usable = [](std::string name) -> std::optional<FoundSession> {
    auto value = env_text(name.c_str());
    // An empty variable is skipped like an unset one, so the search goes on to the next name.
    if (value && !value->empty()) return FoundSession{std::move(*value), std::move(name)};
    return std::nullopt;
  };
  if (auto found = usable("VESK_SESSION_ID")) return found;
  // When several hosts' variables are set, the adapter listed first in all_adapters wins.
  for (const auto& adapter : all_adapters()) {
    if (auto found = usable(std::string(adapter.session_var))) return found;
  }
  return std::nullopt;
}

}  // namespace

// Only `--session <sid>` pairs are read; any other word fails with the text name_other builds for
// it, such as unknown_option's.
Result<std::optional<std::string>> read_session_option(const Args& args,
                                                       std::string (*name_other)(std::string_view word)) {
  std::optional<std::string> session;
  ArgReader reader(args);
  while (reader.more()) {
    const std::string& word = reader.take();
    if (word != "--session") return fail(name_other(word));
    if (auto read = reader.value_into(word, session); !read) return fail(read.error());
  }
  return session;
}

std::optional<std::string> resolve_cli_session(const std::optional<std::string>& session_option) {
  auto found = find_cli_session(session_option);
  if (!found) return std::nullopt;
  return std::move(found->id);
}

// Names only adapters that register hooks, each as "<variable> for <host>", joined with commas.
std::string no_session_error() {
  std::vector<std::string> items;
  for (const auto& adapter : all_adapters()) {
    if (adapter.registers_hooks) {
      items.push_back(format_text("{} for {}", {adapter.session_var, adapter.name}));
    }
  }
  return format_text("no session. Pass --session, or set VESK_SESSION_ID or the host's variable ({}).",
                     {join_text(items, ", ")});
}

namespace {

constexpr std::string_view kRemovedWorkingDirectory = "the working directory has been removed";

// The host whose hook wrote the record last, when the record names one this release knows.
const Adapter* recording_host(const SessionRecord& record) {
  // A record naming no host yields null here; the caller reads that case separately, as a record
  // from an older release.
  if (!record.host) return nullptr;
  for (const auto& adapter : all_adapters()) {
    if (adapter.name == *record.host) return &adapter;
  }
  return nullptr;
}

void say_session_runs_elsewhere(std::string_view session, const std::string& directory) {
  write_stderr(format_text("vesk: the session `{}` runs in {}, which is not this directory or one above it; "
                           "using its state and configuration there.\n",
                           {session, escape_control_characters(directory)}));
}

// Where the hook will look for the session next, from a working directory that can be read.
std::string find_where_the_hook_looks(const std::string& cwd, const std::string& session,
                                      const SessionRecord& record) {
  const std::string* current = record.current();
  const Adapter* host = recording_host(record);
  std::optional<std::string> found;
  // For a host that exports a project directory variable, the live directory from the record is
  // used instead of the working directory.
  if (host && !host->project_dir_var.empty()) {
    // The host gives its hooks the session's directory, wherever the agent's shell is;
    // they keep to it while the session's state is there.
    found = find_live_current_directory(record, session);
  } else if (current && !record.host) {
    // Written by an older release, which named no host.
    found = find_recorded_session_directory(record, cwd);
  }
  // Fallback order: the session home found from the working directory, then the latest recorded
  // directory that still exists, then the working directory itself.
  if (!found) {
    // The hook follows the working directory, as it would for an event run here.
    if (auto home = find_hook_session_home(cwd, session, record)) return *home;
    const std::string* latest = record.latest_existing();
    if (!latest) {
      // Under one shared root every event reads this state; without records (a relative
      // root) whether a hook saw the session is not known here.
      if (!state_root_is_shared() && session_records_dir()) {
        write_stderr(format_text(current ? "vesk: every directory the session `{}` ran in is gone; this acts on its "
                                           "state for {}, which its hooks read only if they run in that directory.\n"
                                         : "vesk: no hook has seen the session `{}` yet; this acts on its state for "
                                           "{}, which its hooks read only if they run in that directory.\n",
                                 {session, escape_control_characters(cwd)}));
      }
      return cwd;
    }
    found = *latest;
  }
  // path_starts_with holds when the working directory is the found one or below it; only otherwise
  // is the user told that another directory is used.
  if (!path_starts_with(cwd, *found)) say_session_runs_elsewhere(session, *found);
  return *found;
}

}  // namespace

Result<std::optional<std::string>> find_command_session_directory(const std::optional<std::string>& session) {
  std::optional<std::string> cwd = current_directory();
  // Without a session, or with an id the hook would refuse, no record is read and the working
  // directory is used as it is.
  if (!session || !is_safe_session_id(*session)) {
    // Only a removed working directory is an error here; any other unreadable one returns an empty
    // optional.
    if (!cwd && current_directory_removed()) {
      return fail(format_text("{}. Run the command from an existing directory.", {kRemovedWorkingDirectory}));
    }
    return cwd;
  }
  const SessionRecord record = read_session_record(*session);
  if (cwd) return find_where_the_hook_looks(*cwd, *session, record);
  // An unreadable working directory that has not been removed gives no directory, which callers
  // report as no state directory.
  if (!current_directory_removed()) return std::optional<std::string>();
  const std::string* latest = record.latest_existing();
  // The message differs on whether the record ever held a current directory: every directory gone
  // versus the session never recorded.
  if (!latest) {
    return fail(format_text(record.current() ? "{}, and every directory the session `{}` ran in is gone. Run the "
                                               "command from an existing directory."
                                             : "{}, and no hook has recorded where the session `{}` runs. Run the "
                                               "command from an existing directory.",
                            {kRemovedWorkingDirectory, *session}));
  }
  write_stderr(format_text("vesk: {}; using the state and configuration of the session `{}` in {}, where it "
                           "runs.\n",
                           {kRemovedWorkingDirectory, *session, escape_control_characters(*latest)}));
  return *latest;
}

Result<std::optional<StateDir>> resolve_command_state_dir(const std::optional<std::string>& session) {
  auto directory = find_command_session_directory(session);
  if (!directory) return fail(directory.error());
  // No directory gives an empty optional StateDir rather than an error, left for the caller to
  // report.
  if (!*directory) return std::optional<StateDir>();
  return resolve_state_dir(**directory);
}

Result<std::string> resolve_writer_session(const std::optional<std::string>& session_option) {
  auto found = find_cli_session(session_option);
  if (!found) return fail(no_session_error());
  // The checks run in order (scratch prefix, then the records directory's name, then the general
  // id rule), so each refusal names its own cause.
  if (found->id.starts_with(kScratchPrefix)) {
    return fail(format_text("the session id `{}` (from {}) begins with `{}`, which names vesk's scratch files. The "
                            "hook refuses such an id, so nothing is written for it.",
                            {escape_control_characters(found->id), found->source, kScratchPrefix}));
  }
  if (names_session_records(found->id)) {
    return fail(format_text("the session id `{}` (from {}) names the directory of vesk's session records, which "
                            "VESK_STATE_DIR holds. The hook refuses such an id, so nothing is written for it.",
                            {found->id, found->source}));
  }
  if (!is_safe_session_id(found->id)) {
    return fail(format_text(
        "the session id `{}` (from {}) breaks the session id rule: 1 to 128 ASCII letters, digits, `-`, `.` or "
        "`_`, and not `.` or `..`. The hook refuses such an id, so nothing is written for it.",
        {escape_control_characters(found->id), found->source}));
  }
  return std::move(found->id);
}

std::string no_state_directory_text(std::string_view usual) {
  // A foreign state base, when there is one, replaces the usual text.
  return foreign_state_base().value_or(std::string(usual));
}

}  // namespace vesk
