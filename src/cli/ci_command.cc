#include "cli/commands.h"

namespace vesk {

int run_ci_command(const Args&) { return command_not_built("ci"); }

}  // namespace vesk
