// The exit codes of this program: every command answers with one of them.
#pragma once

namespace vesk {

enum ExitCode : int {
  kExitOk = 0,
  // A command failed, or a git hook's gate stops git.
  kExitFailed = 1,
  // A host hook refuses the call or the stop (a guard, a hold, a blocking handler, a hook
  // agent's verdict); a fault of the program itself never answers it.
  kExitRefused = 2,
};

}  // namespace vesk
