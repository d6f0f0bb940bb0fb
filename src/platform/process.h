// The one child-process runner: handlers, hook agents and git entries all start and
// await their commands here.
//
// A child gets piped, null or inherited standard streams and no other descriptor, an
// explicit environment (or, for git entries, this process's own), and optionally a
// session and process group of its own, without a controlling terminal, so that a kill
// reaches everything it started and the terminal can never stop it. A child in its own
// group is bounded by this process: it dies when this process dies, what it leaves in
// its group once it has exited is killed, and a stop signal to this process (see
// install_stop_signal_handlers) ends its group first. What such a child leaves behind
// when it exits is adopted by this process (a child subreaper), which reaps what of it
// ends and never waits for it. While a child is awaited its output and
// a piped standard error are read as they come (the first bytes of standard error
// kept), so that a child never blocks on either; its input can be fed by a writer
// thread, which is detached, blocks every signal and owns its pipe, so a caller may
// abandon it after killing a child that does not read.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.h"

namespace vesk {

using Clock = std::chrono::steady_clock;

enum class ChildStream { Null, Pipe, Inherit };

struct ChildSpec {
  std::vector<std::string> argv;  // argv[0] is the program
  std::string working_directory;  // empty: this process's own
  // NAME=value entries; nothing else reaches the child. Absent: this process's environment.
  std::optional<std::vector<std::string>> environment;
  ChildStream input = ChildStream::Null;
  ChildStream output = ChildStream::Pipe;
  ChildStream errors = ChildStream::Pipe;
  // With standard error piped: the bytes of it kept for a message, from its start. The
  // rest is read and dropped, so that a child that says much never fills the pipe.
  std::size_t errors_kept = 0;
  // Its own session and process group, bounded by this process as above: with no
  // controlling terminal, /dev/tty fails at once and no job-control signal can stop it.
  // Without one (git gates) the child stays in this process's group, the terminal's, and
  // gets its signals from there.
  bool own_process_group = true;
  // Look a program without "/" up on the PATH the child gets (this process's own when
  // the environment is inherited); empty entries are skipped.
  bool search_path = false;
};

// How a child ended: its exit code when it exited, else the signal that ended it.
struct ExitStatus {
  std::optional<int> code;
  int signal = 0;

  bool succeeded() const { return code && *code == 0; }
};

// A child's output as read: the bytes kept, and whether the output reached the cap.
struct CapturedOutput {
  std::string bytes;
  bool capped = false;
};

// This process's end of a child's output or error pipe.
struct ChildPipe;

enum class WaitEnd { Exited, DeadlinePassed, QueryFailed };

struct WaitResult {
  WaitEnd end = WaitEnd::QueryFailed;
  ExitStatus status;  // only for Exited
};

struct DeadlineRequest;
struct DeadlineRun;

// What a child that has exited left in its process group: nothing, only processes that
// wait (a `sleep`, a server), or one that is busy (running, waiting for a CPU, or in an
// exec) and so still on its way to finish its output or to leave the group; or unknown,
// where the group cannot be looked at.
enum class GroupLeft { Nothing, Idle, Busy, Unknown };

class Child {
 public:
  // Starts the child. Fails with the system's error text, or when a word of the
  // command or the environment holds a NUL byte.
  static Result<Child> start(const ChildSpec& launch);

  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // A child never reaped by its owner is killed and reaped here, so that none outlives it.
  ~Child();

  pid_t pid() const { return pid_; }
  bool has_input_pipe() const { return input_fd_ >= 0; }
  bool has_output_pipe() const { return output_fd_ >= 0; }

  // Hands the standard-input pipe to a detached writer thread that writes the bytes
  // (retrying interrupted writes, stopping quietly at any other failure) and closes it.
  Status feed_input(std::string bytes);

  // For a conversation with the child, question and answer over the same pipes: writes
  // all the bytes into the standard-input pipe, waiting for room until the deadline.
  // Both this and the read below drain standard error while they wait.
  Status write_input_until(std::string_view bytes, Clock::time_point deadline);

  // Appends what the standard-output pipe holds to `into`, waiting until some bytes come
  // or the deadline passes (an error then). Answers the count appended: 0 at end of file.
  Result<std::size_t> read_output_until(std::string& into, Clock::time_point deadline);

  // The kept start of standard error (ChildSpec::errors_kept), as far as the child has
  // written it: what was drained while it ran and what the pipe holds now, read without
  // blocking. Empty when there is no such pipe.
  std::string errors_so_far();

  // Sleeps until the exit comes or the deadline passes, draining standard error. Once
  // the child has exited, what is left in its own process group is killed before it is
  // reaped.
  WaitResult wait_until(Clock::time_point deadline);

  // Waits for the exit without a time limit, as wait_until; absent when the wait fails.
  std::optional<ExitStatus> wait();

  // SIGKILL to the child's process group (when it has its own) and to the child,
  // closes its standard input, and reaps it; absent when the wait fails.
  std::optional<ExitStatus> kill_and_reap();

 private:
  friend Result<DeadlineRun> run_under_deadline(const DeadlineRequest& request);
  enum class Woke { Exited, Output, Deadline, QueryFailed };

  Child() = default;
  // Sleeps until the child exits (only when `for_exit`), `output` brings bytes or ends,
  // or `until` passes, reading standard error as it comes. It sleeps on a pidfd of the
  // child; where the system refuses one, it asks every 2 ms instead.
  Woke watch(ChildPipe* output, bool for_exit, Clock::time_point until);
  // What is alive in the group of the exited child besides itself: a look at the
  // descendants of this process, which adopts the orphans below it, or where the kernel
  // does not list children, at every process.
  GroupLeft group_left() const;
  void close_pipes();
  // Waits (or only asks, without `block`) whether the child has exited, without reaping
  // it; absent when the query fails.
  std::optional<bool> has_exited(bool block);
  // Kills what is left in the group of a child that has exited, then reaps it.
  std::optional<ExitStatus> reap_exited();
  void forget();

  pid_t pid_ = -1;
  bool own_group_ = false;
  bool reaped_ = false;
  int input_fd_ = -1;
  int output_fd_ = -1;
  int pidfd_ = -1;  // readable once the child has exited; -1 where the system refuses one
  std::shared_ptr<ChildPipe> errors_;
  // Waits until `fd` is ready for `events` or the deadline passes.
  Status await_ready(int fd, short events, Clock::time_point deadline);
};

// One command run under a deadline: its output is read until the read deadline and its
// exit awaited until the exit deadline. Once the child has exited it is left unreaped,
// so that its group stays its own, and its output is read on: to the end, or, while
// something it started is still in its group, until a quiet spell passes without a new
// byte (50 ms, within the deadline; one spell where the group cannot be looked at). A
// process still running in the group at the end of a spell extends it, by 250 ms in all.
// Then what is left of its group is killed and the child reaped, and what reached the
// pipe by then is kept. A child that leaves nothing in its group is judged at once.
struct DeadlineRequest {
  ChildSpec launch;
  std::optional<std::string> input;  // fed to standard input (piped for it) when present
  std::size_t output_cap = 0;
  bool read_past_cap = false;  // read on to the end, dropping what exceeds the cap
  Clock::duration read_time{};
  std::optional<Clock::time_point> exit_deadline;  // absent: the read deadline
};

// How long the answer waits, once a child has exited, for what it left in its group: a
// quiet spell from the exit or from the last byte of output, stretched while a member is
// still running by a grace of its own. What passes past the end of a spell (a look at
// the group that took long) is charged to that grace, so a busy group holds the answer
// by the spell and the grace, and one look, at most. Nothing passes `limit`.
class ExitGrace {
 public:
  ExitGrace(Clock::time_point exited, Clock::time_point limit);
  Clock::time_point spell_end() const { return spell_end_; }
  // A new byte of output: the spell starts again.
  void output_came(Clock::time_point now);
  // At or past the end of the spell, with a member still running: stretches the spell;
  // false once the grace is spent or the limit reached.
  bool stretch(Clock::time_point now);

 private:
  Clock::time_point limit_;
  Clock::time_point spell_end_;
  Clock::duration grace_left_;
};

enum class DeadlineEnd {
  Finished,       // the child exited (or its status could not be had); its output ended or was taken
  KilledReading,  // the output was still open at the read deadline; nothing was kept
  KilledWaiting,  // the output ended, but the child was still running at the exit deadline
};

struct DeadlineRun {
  DeadlineEnd end = DeadlineEnd::Finished;
  CapturedOutput output;
  // The output reached the cap and its pipe was closed there, so a child still writing
  // was ended by that (SIGPIPE, a shell's 141, or a failed write), whatever its status.
  bool closed_at_cap = false;
  std::optional<ExitStatus> status;  // absent when none could be obtained
  std::string errors;                // the kept start of standard error, when piped
};

// Starts the child, feeds its input, reads its output and awaits its exit; a child
// still running at a deadline is killed with its group. Writes nothing: the caller
// words each end. Fails with the error text when the child cannot start, be fed or
// be read.
Result<DeadlineRun> run_under_deadline(const DeadlineRequest& request);

// SIGTERM, SIGINT and SIGHUP, unless this process was started with them ignored, kill
// the process group of every running child that has one, then end this process as the
// signal asks. Call once, before any child starts.
void install_stop_signal_handlers();

}  // namespace vesk
