/*
 * Routes `vesk init --github` to command_not_built, whose result is the exit code.
 */
#include "cli/commands.h"

namespace vesk {

int run_init_github() { return command_not_built("init --github"); }

}  // namespace vesk
