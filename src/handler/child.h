// The rules every command that a handler or a hook agent starts runs under: an
// environment built from an allow-list, a PATH without the working directory, and an
// exit awaited until a deadline, after which the child and its group are killed.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/process.h"

namespace vesk {

// An environment under construction; setting a name again replaces its value.
class ChildEnvironment {
 public:
  void set(std::string_view name, std::string_view value);
  // Copies the variable from this process when it is set and valid UTF-8.
  void pass_through(const std::string& name);
  std::vector<std::string> entries() const;

 private:
  std::vector<std::pair<std::string, std::string>> variables_;
};

// HOME, LANG, LC_ALL, LC_CTYPE, TERM, TZ and USER, each when set and valid UTF-8.
ChildEnvironment allow_listed_environment();

// This process's PATH without entries that are empty, relative, or at or under the
// working directory, as written or once their links are resolved: a repository
// cannot put its own programs first.
std::string build_child_path(const std::string& cwd);

// One command run under a deadline: its output is read until the read deadline, which
// starts once the reader runs, and its exit awaited until the exit deadline.
struct DeadlineSpec {
  ChildSpec launch;
  std::optional<std::string> input;  // fed to standard input (piped for it) when present
  std::size_t output_cap = 0;
  Clock::duration read_time{};
  std::optional<Clock::time_point> exit_deadline;  // absent: the read deadline
  std::size_t errors_excerpt = 0;                  // bytes of piped standard error kept
};

enum class DeadlineEnd {
  Finished,       // the output ended and the child exited (or its status could not be had)
  KilledReading,  // the output was still open at the read deadline; nothing was kept
  KilledWaiting,  // the output ended, but the child was still running at the exit deadline
};

struct DeadlineRun {
  DeadlineEnd end = DeadlineEnd::Finished;
  CapturedOutput output;
  std::optional<ExitStatus> status;  // absent when none could be obtained
  std::string errors;                // the first bytes of standard error, when piped
};

// Starts the child, feeds its input, reads its output and awaits its exit; a child
// still running at a deadline is killed with its group. Writes nothing: the caller
// words each end. Fails with the error text when the child cannot start, be fed or
// be read.
Result<DeadlineRun> run_under_deadline(const DeadlineSpec& spec);

// The warning for a child killed at its exit deadline (`KilledWaiting`), by the name
// the caller knows it by.
std::string outlived_warning(std::string_view name);

}  // namespace vesk
