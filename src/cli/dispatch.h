// The command dispatcher: the first argument picks the command.
#pragma once

#include "cli/commands.h"

namespace vesk {

// Returns the process exit status (0 to 255).
int dispatch_command(const Args& args);

}  // namespace vesk
