// `vesk allow <guard-name> [--session <sid>]`: a person lets the next call that a
// configured guard refuses in a session through, once. An agent cannot run it: the
// built-in guard refuses the command on the hook path.

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "cli/args.h"
#include "cli/commands.h"
#include "cli/config_load.h"
#include "cli/session_option.h"
#include "config/layered.h"
#include "platform/exit_code.h"
#include "platform/stdio.h"
#include "platform/text.h"
#include "state/holds.h"
#include "state/state_dir.h"

namespace vesk {
namespace {

struct AllowArgs {
  std::optional<std::string> guard;
  std::optional<std::string> session;
};

Result<AllowArgs> parse_allow_args(const Args& args) {
  AllowArgs parsed;
  ArgReader reader(args);
  while (reader.more()) {
    const std::string& arg = reader.take();
    if (arg == "--session") {
      if (auto read = reader.value_into(arg, parsed.session); !read) return fail(read.error());
    } else if (arg.starts_with("--") || parsed.guard) {
      return fail(unexpected_argument(arg));
    } else {
      parsed.guard = arg;
    }
  }
  if (!parsed.guard) return fail("usage: vesk allow <guard-name> [--session <sid>]");
  return parsed;
}

// The names `allow` can grant: the configuration's own guards. Neither a profile's
// guards nor the built-in guard can be granted.
std::vector<std::string> known_guard_names(const std::string& session_dir) {
  ConfigLoad load = load_command_config(session_dir);
  std::vector<std::string> names;
  if (load.kind != ConfigLoad::Kind::Ok && load.kind != ConfigLoad::Kind::Degraded) return names;
  for (const Guard& guard : load.config.guards) names.push_back(guard.name);
  return names;
}

}  // namespace

int run_allow_command(const Args& args) {
  auto parsed = parse_allow_args(args);
  if (!parsed) {
    print_error(parsed.error());
    return kExitFailed;
  }
  auto session = resolve_writer_session(parsed->session);
  if (!session) {
    print_error(session.error());
    return kExitFailed;
  }
  // The session's own directory, which the hooks use too, wherever this runs.
  auto found = find_command_session_directory(*session);
  if (!found) {
    print_error(found.error());
    return kExitFailed;
  }
  const std::optional<std::string>& session_dir = *found;
  auto state = session_dir ? resolve_state_dir(*session_dir) : std::nullopt;
  if (!state) {
    print_error(no_state_directory_text("no state directory. Set VESK_STATE_DIR or HOME."));
    return kExitFailed;
  }
  const std::string& guard = *parsed->guard;
  std::vector<std::string> names = known_guard_names(*session_dir);
  if (std::find(names.begin(), names.end(), guard) == names.end()) {
    const std::string listed = names.empty() ? std::string("(none)") : join_text(names, ", ");
    print_error(format_text("no guard named `{}`. The guards are: {}.",
                            {escape_control_characters(guard), escape_control_characters(listed)}));
    return kExitFailed;
  }
  if (auto written = write_allow_grant(*state, *session, guard); !written) {
    print_error(format_text("cannot write the allowance: {}", {written.error()}));
    return kExitFailed;
  }
  write_stdout(format_text("the next call `{}` would refuse is allowed, once.\n", {escape_control_characters(guard)}));
  return kExitOk;
}

}  // namespace vesk
