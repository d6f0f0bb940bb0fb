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

// The directory whose state root and configuration a command uses for a session: where
// the hook will look for it next, wherever the command runs (the agent's shell may have
// left the directory the hooks run for).
// - A session whose hook's host names the session's directory (Claude Code): the
//   directory its hook used last, while the session's state is there.
// - Else the nearest directory at or above the working directory whose state root holds
//   state that a hook of the session wrote, as the hook would take it for an event run
//   here; else the directory its hook used last.
// - A record of an older release, which names no host: of the recorded directories the
//   nearest at or above the working directory, else the one used last.
// - No record: the working directory, said on stderr where the roots differ by directory.
// A directory that is neither the working directory nor above it is said on stderr.
// Fails, saying so, when the working directory has been removed and no record names the
// session's directory; absent when the working directory cannot be read otherwise.
Result<std::optional<std::string>> find_command_session_directory(const std::optional<std::string>& session);

// The state root of that directory.
Result<std::optional<StateDir>> resolve_command_state_dir(const std::optional<std::string>& session);

// Why a command has no state root: root's advice under another account's HOME, else
// `usual`.
std::string no_state_directory_text(std::string_view usual);

// The session of a command that writes session state, resolved as above. Fails with
// no_session_error() when there is none, and with a message naming the id and where it
// came from when the hook would refuse it: what is written for such an id never acts.
Result<std::string> resolve_writer_session(const std::optional<std::string>& session_option);

}  // namespace vesk
