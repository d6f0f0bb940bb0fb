// Hook agents: `vesk run <agent>` runs the agent's context command, hands its output
// to the runner, and turns the runner's verdict into an exit code. It fails closed:
// only a pass verdict from a runner that exited 0 admits.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/records.h"
#include "platform/result.h"
#include "platform/warnings.h"

namespace vesk {

// One command run under a deadline: its output as UTF-8 text (invalid sequences
// replaced), its exit code (1 when a signal ended it or no status came), the signal that
// ended it, and whether the output reached the read cap (its pipe was closed there, so
// the command's own end says nothing more).
struct AgentRun {
  std::string output;
  int exit_code = 1;
  int signal = 0;
  bool capped = false;
  bool outlived = false;  // the output ended, but the command was killed at the deadline
};

using EnvironmentPairs = std::vector<std::pair<std::string, std::string>>;

// Runs the command with the allow-listed environment, the filtered PATH and then the
// extra variables (which may replace PATH), the input on stdin (the null device when
// absent) and stderr inherited. The deadline covers the read and the exit.
Result<AgentRun> run_with_deadline(const std::vector<std::string>& argv, const std::optional<std::string>& input,
                                   const std::string& cwd, std::chrono::milliseconds deadline,
                                   const EnvironmentPairs& extra_environment);

// A deadline in the short notation: "600s", "1.5s", "250ms".
std::string format_deadline(std::chrono::milliseconds deadline);

// Runs the agent in the directory and returns 0 (admit) or 2 (refuse). Its messages go
// to `warn` as they arise, between what its commands write on the inherited stderr.
int run_hook_agent(const Agent& agent, const std::string& cwd, const WarningSink& warn);

}  // namespace vesk
