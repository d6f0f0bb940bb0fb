#include "cli/commands.h"

namespace vesk {

int run_trust_command(const Args&) { return command_not_built("trust"); }

}  // namespace vesk
