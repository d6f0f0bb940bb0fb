// The `--session <sid>` option of the commands that act on one session.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cli/commands.h"
#include "platform/result.h"
#include "state/state_dir.h"

namespace vesk {

// Reads arguments that may only be `--session <sid>` (repeatable, the last wins); any
// other argument fails, named back by `name_other` (unexpected_argument or unknown_option).
Result<std::optional<std::string>> read_session_option(const Args& args,
                                                       std::string (*name_other)(std::string_view word));

// The session of a command: --session, else VESK_SESSION_ID, else each adapter's variable.
std::optional<std::string> resolve_cli_session(const std::optional<std::string>& session_option);
std::string no_session_error();

// The directory whose state root and configuration a command uses for a session, wherever
// the command runs (the agent's shell may have left the directory the hooks run for):
// of the directories the session's hooks recorded, the nearest at or above the working
// directory, else the one they used last, said on stderr; without a record, the nearest
// directory at or above the working directory whose state root already holds the
// session; else the working directory. Absent when that cannot be read.
std::optional<std::string> find_command_session_directory(const std::optional<std::string>& session);

// The state root of that directory.
std::optional<StateDir> resolve_command_state_dir(const std::optional<std::string>& session);

// Why a command has no state root: root's advice under another account's HOME, else
// `usual`.
std::string no_state_directory_text(std::string_view usual);

// The session of a command that writes session state, resolved as above. Fails with
// no_session_error() when there is none, and with a message naming the id and where it
// came from when the hook would refuse it: what is written for such an id never acts.
Result<std::string> resolve_writer_session(const std::optional<std::string>& session_option);

}  // namespace vesk
