#include "cli/commands.h"

namespace vesk {

int run_profile_command(const Args&) { return command_not_built("profile"); }

}  // namespace vesk
