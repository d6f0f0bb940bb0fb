#include "cli/commands.h"

namespace vesk {

int run_allow_command(const Args&) { return command_not_built("allow"); }

}  // namespace vesk
