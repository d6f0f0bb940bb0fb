#include "cli/commands.h"

namespace vesk {

int run_remind_command(const Args&) { return command_not_built("remind"); }

}  // namespace vesk
