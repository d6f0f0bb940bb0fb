#include "cli/commands.h"

namespace vesk {

int run_docs_command(const Args&) { return command_not_built("docs"); }

}  // namespace vesk
