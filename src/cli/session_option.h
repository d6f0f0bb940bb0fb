// The `--session <sid>` option of the commands that act on one session.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cli/commands.h"
#include "platform/result.h"

namespace vesk {

// Reads arguments that may only be `--session <sid>` (repeatable, the last wins); any
// other argument fails with `other_argument` ("... `{}`") filled with it.
Result<std::optional<std::string>> read_session_option(const Args& args, std::string_view other_argument);

}  // namespace vesk
