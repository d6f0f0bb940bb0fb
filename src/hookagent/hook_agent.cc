/*
 * Runs a hook agent as up to two child processes under the same deadline: an optional context
 * command, whose output becomes the runner's stdin, and then the runner, whose output must carry a
 * verdict. run_with_deadline builds the environment and launch request for each child and turns
 * the process result into an AgentRun. run_hook_agent checks each run in a fixed order (failed
 * launch, read cap, nonzero exit, missing or failing verdict) and refuses at the first problem it
 * finds. It returns kExitOk only for a runner that exited 0 with a pass verdict.
 */
#include "hookagent/hook_agent.h"

#include <signal.h>
#include <string.h>

#include <algorithm>

#include "handler/child.h"
#include "hookagent/verdict.h"
#include "platform/env.h"
#include "platform/exit_code.h"
#include "platform/process.h"
#include "platform/text.h"

namespace vesk {
namespace {

using std::chrono::milliseconds;

// The per-child stdout read cap, 1 MiB. Runner output that reaches it is refused outright.
constexpr std::size_t kOutputReadCap = 1048576;
// A stricter limit for context output, checked on the size after the read, so context between 200
// KiB and the read cap is refused too.
constexpr std::size_t kMaxContextBytes = 204800;
// Deadlines beyond this are as good as none, and stay clear of clock overflow.
constexpr milliseconds kLongestDeadline = std::chrono::hours(24 * 365 * 10);

std::string fresh_session_id() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // Clamped at zero so a clock set before the epoch cannot put a minus sign in the id.
  auto nanos = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());
  return format_text("agent-{}-{}", {std::to_string(current_process_id()), std::to_string(nanos)});
}

std::vector<std::string> runner_command(const Agent& agent) {
  // A configured runner replaces the default entirely. The default reads the context from stdin
  // through "-".
  if (!agent.runner.empty()) return agent.runner;
  return {"plosk", "run", agent.name, "--context-file", "-"};
}

// How a command that failed ended, for "the runner for `x` {}, so the run is refused".
std::string how_it_ended(const AgentRun& run) {
  // A zero signal means the process exited normally, so its code is reported. sigabbrev_np gives
  // the name without its prefix, or null for an unnamed signal, which falls back to the number.
  if (run.signal == 0) return "exited " + std::to_string(run.exit_code);
  const char* name = ::sigabbrev_np(run.signal);
  return name ? format_text("was ended by SIG{}", {name}) : format_text("was ended by signal {}", {std::to_string(run.signal)});
}

}  // namespace

std::string format_deadline(milliseconds deadline) {
  auto ms = deadline.count();
  // Below one second the milliseconds are shown as they are: 250 gives "250ms" and 0 gives "0ms".
  if (ms < 1000) return std::to_string(ms) + "ms";
  std::string text = std::to_string(ms / 1000);
  // The remainder is padded to three digits, then trailing zeros are dropped. So 1010 gives "010",
  // then "01", then "1.01s", and 1001 gives "1.001s".
  if (auto fraction = ms % 1000; fraction != 0) {
    std::string digits = std::to_string(fraction);
    digits.insert(0, 3 - digits.size(), '0');
    digits.erase(digits.find_last_not_of('0') + 1);
    text += "." + digits;
  }
  return text + "s";
}

Result<AgentRun> run_with_deadline(const std::vector<std::string>& argv, const std::optional<std::string>& input,
                                   const std::string& cwd, milliseconds deadline,
                                   const EnvironmentPairs& extra_environment) {
  if (argv.empty()) return fail("an empty command");
  ChildEnvironment environment = allow_listed_environment();
  // The extra variables are set after PATH, so they can replace it.
  environment.set("PATH", build_child_path(cwd));
  for (const auto& [name, value] : extra_environment) environment.set(name, value);

  DeadlineRequest request;
  request.launch.argv = argv;
  request.launch.working_directory = cwd;
  request.launch.environment = environment.entries();
  // Without input, stdin is the null device, so the child never reads the caller's stdin.
  request.launch.input = input ? ChildStream::Pipe : ChildStream::Null;
  request.launch.output = ChildStream::Pipe;
  request.launch.errors = ChildStream::Inherit;
  request.launch.own_process_group = true;
  // A bare program name is looked up on the child's PATH, which holds nothing of the repository.
  request.launch.search_path = true;
  request.input = input;
  request.output_cap = kOutputReadCap;
  request.read_time = deadline;

  auto ran = run_under_deadline(request);
  if (!ran) return fail(ran.error());
  // A kill while reading is an error with no run. A kill after the output ended still returns the
  // run, flagged as outlived.
  if (ran->end == DeadlineEnd::KilledReading) {
    return fail(format_text("it exceeded its {} deadline", {format_deadline(deadline)}));
  }
  AgentRun run;
  run.output = to_utf8_lossy(ran->output.bytes);
  // A missing status or missing code counts as exit 1, so a child ended by a signal never looks
  // like success.
  run.exit_code = ran->status && ran->status->code ? *ran->status->code : 1;
  run.signal = ran->status ? ran->status->signal : 0;
  run.capped = ran->closed_at_cap;
  run.outlived = ran->end == DeadlineEnd::KilledWaiting;
  return run;
}

int run_hook_agent(const Agent& agent, const std::string& cwd, const WarningSink& warn) {
  // The name as the messages show it.
  const std::string name = escape_control_characters(agent.name);
  // Clamps the configured timeout to about ten years, so converting it to milliseconds cannot
  // overflow.
  milliseconds deadline(std::min<std::uint64_t>(agent.timeout_ms, static_cast<std::uint64_t>(kLongestDeadline.count())));

  std::optional<std::string> context;
  if (!agent.context.empty()) {
    auto ran = run_with_deadline(agent.context, std::nullopt, cwd, deadline, {});
    // The outlived warning comes before the other checks, because an outlived run can still pass
    // them.
    if (ran && ran->outlived) warn(outlived_warning(agent.context[0]));
    if (!ran) {
      warn(format_text("vesk: the context command for `{}` did not run: {}\n", {name, ran.error()}));
      return kExitRefused;
    }
    // Past the read cap the pipe was closed, and the command ended by that whatever its
    // status says: the cap is the cause.
    const bool over_the_cap = ran->capped || ran->output.size() > kMaxContextBytes;
    // A capped read refuses as over the cap, whatever the exit status. Output that is only over
    // 200 KiB is blamed on the cap when the exit was 0; for example, 300 KiB with exit 3 reports
    // "exited 3" instead.
    if (ran->capped || (ran->exit_code == 0 && over_the_cap)) {
      warn(format_text("vesk: the context for `{}` is over the {}-byte cap.\n",
                       {name, std::to_string(kMaxContextBytes)}));
      return kExitRefused;
    }
    if (ran->exit_code != 0) {
      warn(format_text("vesk: the context command for `{}` {}, so the run is refused.\n", {name, how_it_ended(*ran)}));
      return kExitRefused;
    }
    // The context is set only after every check passes. With no context command, the runner's
    // stdin stays the null device.
    context = std::move(ran->output);
  }

  EnvironmentPairs extra{{"VESK_SESSION_ID", fresh_session_id()}};
  if (agent.profile) extra.emplace_back("VESK_PROFILE", *agent.profile);
  for (const auto& variable : agent.env_passthrough) {
    // Empty names and names holding '=' are skipped, since they cannot form a NAME=value entry.
    // Unset variables are skipped as well.
    if (variable.empty() || variable.find('=') != std::string::npos) continue;
    if (auto value = env_text(variable.c_str())) extra.emplace_back(variable, *value);
  }

  const std::vector<std::string> runner = runner_command(agent);
  auto ran = run_with_deadline(runner, context, cwd, deadline, extra);
  if (ran && ran->outlived) warn(outlived_warning(runner[0]));
  if (!ran) {
    warn(format_text("vesk: the runner for `{}` did not run: {}\n", {name, ran.error()}));
    return kExitRefused;
  }
  // A capped runner output is refused, because the decisive verdict line could lie past the cap.
  if (ran->capped) {
    warn(format_text("vesk: the output from `{}` hit the read cap, so the verdict cannot be trusted.\n", {name}));
    return kExitRefused;
  }
  // The exit status is checked before the verdict, so a pass printed by a failing runner still
  // refuses.
  if (ran->exit_code != 0) {
    warn(format_text("vesk: the runner for `{}` {}, so the run is refused.\n", {name, how_it_ended(*ran)}));
    return kExitRefused;
  }
  auto verdict = parse_agent_verdict(ran->output);
  if (!verdict) {
    warn(format_text("vesk: `{}` returned no verdict, so the run is refused.\n", {name}));
    return kExitRefused;
  }
  if (!verdict->pass) {
    std::string reason = verdict->reason.empty() ? "the agent refused the change" : verdict->reason;
    warn(format_text("vesk: `{}` refused: {}\n", {name, reason}));
    return kExitRefused;
  }
  return kExitOk;
}

}  // namespace vesk
