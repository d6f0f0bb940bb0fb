/*
 * Answers the run command through command_not_built, ignoring its arguments.
 */
#include "cli/commands.h"

namespace vesk {

int run_agent_command(const Args&) { return command_not_built("run"); }

}  // namespace vesk
