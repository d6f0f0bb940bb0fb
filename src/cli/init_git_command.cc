/*
 * Routes `vesk init --git` to command_not_built, ignoring its bool.
 */
#include "cli/commands.h"

namespace vesk {

int run_init_git(bool) { return command_not_built("init --git"); }

}  // namespace vesk
