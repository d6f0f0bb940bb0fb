#include "cli/commands.h"

namespace vesk {

int run_githook_command(const Args&) { return command_not_built("githook"); }

}  // namespace vesk
