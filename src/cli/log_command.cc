#include "cli/commands.h"

namespace vesk {

int run_log_command(const Args&) { return command_not_built("log"); }

}  // namespace vesk
