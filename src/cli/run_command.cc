// `vesk run <agent>`: dispatch a declared hook agent and map its verdict to an exit code.
#include "cli/commands.h"
#include "cli/config_load.h"
#include "config/layered.h"
#include "handler/trust.h"
#include "hookagent/hook_agent.h"
#include "platform/env.h"
#include "platform/exit_code.h"
#include "platform/stdio.h"
#include "platform/text.h"

namespace vesk {

int run_agent_command(const Args& args) {
  const std::string* name = nullptr;
  // The first argument that is empty or does not begin with '-' names the agent. Option-like words
  // before it are skipped unchecked, and words after it are ignored.
  for (const auto& arg : args) {
    if (arg.empty() || !arg.starts_with('-')) {
      name = &arg;
      break;
    }
  }
  if (name == nullptr) {
    print_error("usage: vesk run <agent>");
    return kExitFailed;
  }
  // An unreadable working directory falls back to ".".
  std::string cwd = current_directory().value_or(".");

  ConfigLoad load = load_command_config(cwd);
  if (load.kind == ConfigLoad::Kind::Broken) {
    write_stderr(format_text("vesk: the config is not valid, so the agent did not run: {}\n", {load.message}));
    // A broken config returns the refusal code, not the failure code, so the agent's caller reads
    // it as a verdict.
    return kExitRefused;
  }
  const Agent* agent = nullptr;
  // With duplicate names, the first declared agent wins.
  for (const auto& candidate : load.config.agents) {
    if (candidate.name == *name) {
      agent = &candidate;
      break;
    }
  }
  if (agent == nullptr) {
    write_stderr(format_text(
        "vesk: no agent named `{}`. Declare it under `agents:` in $HOME/.config/vesk/vesk.yml.\n",
        {escape_control_characters(*name)}));
    return kExitRefused;
  }
  Warnings warnings;
  // Trust warnings are written before the verdict, whether or not the directory is trusted.
  const TrustAnswer trust = is_directory_trusted(cwd, warnings);
  write_warnings(warnings);
  if (!trust) {
    write_stderr(format_text("vesk: {} is not trusted, so `{}` did not run. Run `{}` from a terminal to allow it.\n",
                             {escape_control_characters(trust.directory), escape_control_characters(*name),
                              trust.remedy_from_anywhere}));
    return kExitRefused;
  }
  // The agent's own result becomes the exit code; its messages go to stderr.
  return run_hook_agent(*agent, cwd, write_stderr);
}

}  // namespace vesk
