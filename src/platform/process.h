// The one child-process runner: handlers, hook agents and git entries all start and
// await their commands here.
//
// A child gets piped, null or inherited standard streams, an explicit environment
// (or, for git entries, this process's own), and optionally its own process group so
// that a kill reaches everything it started. Its output is drained by a reader thread
// that hands the bytes over a channel, and a piped standard error is drained alongside
// (its first bytes kept), so that a child never blocks on either; its input can be fed
// by a writer thread. Both threads are detached and own everything they touch, so a
// caller may abandon them after killing a child that does not let go of its pipes.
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

// What the reader thread hands over: the bytes read, and whether the cap cut them.
struct CapturedOutput {
  std::string bytes;
  bool capped = false;
};

// The receiving end of a reader thread's one message.
class OutputReceiver {
 public:
  struct Channel;
  explicit OutputReceiver(std::shared_ptr<Channel> channel) : channel_(std::move(channel)) {}
  // Waits for the message until the deadline; absent when none came by then.
  std::optional<CapturedOutput> receive_until(Clock::time_point deadline);

 private:
  std::shared_ptr<Channel> channel_;
};

enum class WaitEnd { Exited, DeadlinePassed, QueryFailed };

struct WaitResult {
  WaitEnd end = WaitEnd::QueryFailed;
  ExitStatus status;  // only for Exited
};

class Child {
 public:
  struct ErrorPipe;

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

  // Hands the standard-output pipe to a detached reader thread that reads in
  // 8192-byte reads until end of file, a failed read, or `cap` bytes (then cut to
  // exactly `cap` and marked capped), sends one message and closes the pipe. The same
  // thread drains standard error until it ends.
  Result<OutputReceiver> read_output(std::size_t cap);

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

  // Polls the exit every 2 ms until it comes or the deadline passes.
  WaitResult wait_until(Clock::time_point deadline);

  // Waits for the exit without a time limit; absent when the wait fails.
  std::optional<ExitStatus> wait();

  // SIGKILL to the child's process group (when it has its own) and to the child,
  // closes its standard input, and reaps it; absent when the wait fails.
  std::optional<ExitStatus> kill_and_reap();

 private:
  Child() = default;
  void close_pipes();
  std::optional<ExitStatus> record(int raw_status);

  pid_t pid_ = -1;
  bool own_group_ = false;
  bool reaped_ = false;
  int input_fd_ = -1;
  int output_fd_ = -1;
  std::shared_ptr<ErrorPipe> errors_;  // shared with the reader thread
  // Waits until `fd` is ready for `events` or the deadline passes.
  Status await_ready(int fd, short events, Clock::time_point deadline);
};

// One command run under a deadline: its output is read until the read deadline, which
// starts once the reader runs, and its exit awaited until the exit deadline.
struct DeadlineRequest {
  ChildSpec launch;
  std::optional<std::string> input;  // fed to standard input (piped for it) when present
  std::size_t output_cap = 0;
  Clock::duration read_time{};
  std::optional<Clock::time_point> exit_deadline;  // absent: the read deadline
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
  std::string errors;                // the kept start of standard error, when piped
};

// Starts the child, feeds its input, reads its output and awaits its exit; a child
// still running at a deadline is killed with its group. Writes nothing: the caller
// words each end. Fails with the error text when the child cannot start, be fed or
// be read.
Result<DeadlineRun> run_under_deadline(const DeadlineRequest& request);

}  // namespace vesk
