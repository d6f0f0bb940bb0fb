#include "cli/commands.h"

namespace vesk {

int run_doctor_command(const Args&) { return command_not_built("doctor"); }

}  // namespace vesk
