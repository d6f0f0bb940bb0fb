// `vesk profile`: show the active profile, list the declared ones, or select one for a
// session. An agent (standard input not a terminal) may select only what the
// configuration's `transitions.agent_may_set` allows.
#include <algorithm>
#include <optional>
#include <string>

#include "cli/args.h"
#include "cli/commands.h"
#include "cli/config_load.h"
#include "cli/session_option.h"
#include "config/layered.h"
#include "config/profiles.h"
#include "platform/env.h"
#include "platform/exit_code.h"
#include "platform/files.h"
#include "platform/stdio.h"
#include "platform/text.h"
#include "state/markers.h"
#include "state/state_dir.h"

namespace vesk {
namespace {

struct ProfileRequest {
  const Config& config;
  std::optional<std::string> session_dir;
  std::string repo_config_dir;
  std::optional<std::string> session_option;
  std::optional<std::string> name;
};

bool agent_may_set(const Config& config, std::string_view name) {
  if (!config.transitions) return false;
  const auto& allowed = config.transitions->agent_may_set;
  return std::find(allowed.begin(), allowed.end(), name) != allowed.end();
}

int show_profile(const ProfileRequest& request) {
  auto state = request.session_dir ? resolve_state_dir(*request.session_dir) : std::nullopt;
  if (!state) return fail_command(no_state_directory_text("no state directory"));
  std::optional<std::string> session_profile;
  if (auto session = resolve_cli_session(request.session_option)) session_profile = read_session_profile(*state, *session);
  // The same resolution as the hook road, so this is what the next event will use.
  Warnings warnings;
  auto active = resolve_active_profile(env_text("VESK_PROFILE"), session_profile, request.repo_config_dir,
                                       request.config, warnings);
  // A name no profile declares (or one dropped at load) leaves the base configuration
  // in force, which the hook says too.
  if (active) check_profile_declared(request.config, *active, warnings);
  write_warnings(warnings);
  write_stdout(active ? escape_control_characters(*active) + "\n" : "(none)\n");
  return kExitOk;
}

int list_profiles(const ProfileRequest& request) {
  if (request.config.profiles.empty()) {
    write_stdout("(no profiles declared in .vesk/vesk.yml)\n");
    return kExitOk;
  }
  std::string text;
  for (const auto& [name, profile] : request.config.profiles) {
    text += format_text("{}\t{}\n", {escape_control_characters(name), agent_may_set(request.config, name) ? "agent or human" : "human only"});
  }
  write_stdout(text);
  return kExitOk;
}

int set_profile(const ProfileRequest& request) {
  if (!request.name) return fail_command("usage: vesk profile set <name> [--session <sid>]");
  const std::string& name = *request.name;
  if (!request.config.profiles.contains(name)) {
    return fail_command(format_text("unknown profile `{}`", {escape_control_characters(name)}));
  }
  auto session = resolve_writer_session(request.session_option);
  if (!session) return fail_command(session.error());
  // A person at a terminal may pick any profile; an agent only the allowed ones.
  if (!stdin_is_terminal() && !agent_may_set(request.config, name)) {
    return fail_command(format_text(
        "profile `{}` is human-only. Add it to transitions.agent_may_set to allow an agent switch.",
        {escape_control_characters(name)}));
  }
  auto state = request.session_dir ? resolve_state_dir(*request.session_dir) : std::nullopt;
  if (!state) return fail_command(no_state_directory_text("no state directory"));
  auto written = set_session_profile(*state, *session, name);
  if (!written) return fail_command(format_text("cannot write the profile: {}", {written.error()}));
  if (*written) {
    write_stdout(format_text("profile set to `{}`; the next flush re-primes the sections\n",
                             {escape_control_characters(name)}));
  } else {
    write_stdout(format_text("profile is already `{}`\n", {escape_control_characters(name)}));
  }
  return kExitOk;
}

// The arguments after the subcommand: `--session <sid>` and at most one name.
struct ProfileArguments {
  std::optional<std::string> session_option;
  std::optional<std::string> name;
};

Result<ProfileArguments> read_profile_arguments(const Args& args) {
  ProfileArguments read;
  ArgReader reader(args);
  if (reader.more()) reader.take();  // the subcommand, read by the caller
  while (reader.more()) {
    const std::string& arg = reader.take();
    if (arg == "--session") {
      if (auto value = reader.value_into(arg, read.session_option); !value) return fail(value.error());
    } else if (arg.starts_with("--") || read.name) {
      return fail(unknown_option(arg));
    } else {
      read.name = arg;
    }
  }
  return read;
}

}  // namespace

int run_profile_command(const Args& args) {
  // The configuration is the session's: that of the directory the hooks use for it,
  // wherever the agent's shell has gone since.
  auto arguments = read_profile_arguments(args);
  const std::optional<std::string> session =
      resolve_cli_session(arguments ? arguments->session_option : std::nullopt);
  auto found = find_command_session_directory(session);
  if (!found) return fail_command(found.error());
  const std::optional<std::string>& session_dir = *found;
  const std::string working_dir = session_dir.value_or(".");
  ConfigLoad load = load_command_config(working_dir);
  if (load.kind == ConfigLoad::Kind::Broken) {
    write_stderr(format_text("vesk: the config is not valid: {}\n", {load.message}));
    return kExitFailed;
  }
  if (!arguments) return fail_command(arguments.error());

  ProfileRequest request{load.config, session_dir, join_path(working_dir, ".vesk"),
                         std::move(arguments->session_option), std::move(arguments->name)};
  std::string_view subcommand = args.empty() ? "show" : std::string_view(args[0]);
  if (subcommand == "show") return show_profile(request);
  if (subcommand == "list") return list_profiles(request);
  if (subcommand == "set") return set_profile(request);
  return fail_command(format_text("unknown profile command `{}` (available: show, list, set)", {subcommand}));
}

}  // namespace vesk
