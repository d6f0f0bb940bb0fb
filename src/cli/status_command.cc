#include "cli/commands.h"

namespace vesk {

int run_status_command(const Args&) { return command_not_built("status"); }

}  // namespace vesk
