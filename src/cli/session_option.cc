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
  std::string source;
};

std::optional<FoundSession> find_cli_session(const std::optional<std::string>& session_option) {
  if (session_option) return FoundSession{*session_option, "--session"};
  auto usable = [](std::string name) -> std::optional<FoundSession> {
    auto value = env_text(name.c_str());
    if (value && !value->empty()) return FoundSession{std::move(*value), std::move(name)};
    return std::nullopt;
  };
  if (auto found = usable("VESK_SESSION_ID")) return found;
  for (const auto& adapter : all_adapters()) {
    if (auto found = usable(std::string(adapter.session_var))) return found;
  }
  return std::nullopt;
}

}  // namespace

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

std::optional<std::string> find_command_session_directory(const std::optional<std::string>& session) {
  std::optional<std::string> cwd = current_directory();
  if (!cwd || !session) return cwd;
  // What the hook recorded beats any state root that only a command wrote.
  if (auto recorded = find_recorded_session_directory(*cwd, *session)) {
    if (!path_starts_with(*cwd, *recorded)) {
      write_stderr(format_text("vesk: the session `{}` runs in {}, which is not this directory or one above it; "
                               "using its state and configuration there.\n",
                               {*session, escape_control_characters(*recorded)}));
    }
    return recorded;
  }
  if (auto home = find_session_home(*cwd, *session)) return home;
  return cwd;
}

std::optional<StateDir> resolve_command_state_dir(const std::optional<std::string>& session) {
  auto directory = find_command_session_directory(session);
  if (!directory) return std::nullopt;
  return resolve_state_dir(*directory);
}

Result<std::string> resolve_writer_session(const std::optional<std::string>& session_option) {
  auto found = find_cli_session(session_option);
  if (!found) return fail(no_session_error());
  if (!is_safe_session_id(found->id)) {
    return fail(format_text(
        "the session id `{}` (from {}) breaks the session id rule: 1 to 128 ASCII letters, digits, `-`, `.` or "
        "`_`, and not `.` or `..`. The hook refuses such an id, so nothing is written for it.",
        {escape_control_characters(found->id), found->source}));
  }
  return std::move(found->id);
}

std::string no_state_directory_text(std::string_view usual) {
  return foreign_state_base().value_or(std::string(usual));
}

}  // namespace vesk
