#include "cli/commands.h"

namespace vesk {

int run_reviews_command(const Args&) { return command_not_built("reviews"); }

}  // namespace vesk
