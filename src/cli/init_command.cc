#include "cli/commands.h"

namespace vesk {

int run_init_command(const Args&) { return command_not_built("init"); }

}  // namespace vesk
