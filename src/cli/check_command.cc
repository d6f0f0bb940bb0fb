#include "cli/commands.h"

namespace vesk {

int run_check_command(const Args&) { return command_not_built("check"); }

}  // namespace vesk
