#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

extern char** environ;

namespace vesk {
namespace {

constexpr std::size_t kReadSize = 8192;
constexpr auto kPollInterval = std::chrono::milliseconds(2);

std::string errno_text(int error_number) { return std::strerror(error_number); }

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

bool holds_nul(const std::string& text) { return text.find('\0') != std::string::npos; }

bool make_non_blocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ((flags & O_NONBLOCK) != 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0);
}

// The parts of a posix_spawn call, released whatever way start() leaves.
struct SpawnParts {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  int pipes[3][2] = {{-1, -1}, {-1, -1}, {-1, -1}};

  SpawnParts() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnParts() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    for (auto& pair : pipes) {
      close_fd(pair[0]);
      close_fd(pair[1]);
    }
  }
  SpawnParts(const SpawnParts&) = delete;
  SpawnParts& operator=(const SpawnParts&) = delete;
};

// Wires one standard stream of the child; for a pipe, `parent_end` is the end this
// process keeps (the write end for stdin, the read end for the others).
int add_stream(SpawnParts& parts, int target, ChildStream mode) {
  switch (mode) {
    case ChildStream::Inherit:
      return 0;
    case ChildStream::Null:
      return posix_spawn_file_actions_addopen(&parts.actions, target, "/dev/null",
                                              target == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
    case ChildStream::Pipe: {
      int* pair = parts.pipes[target];
      if (::pipe2(pair, O_CLOEXEC) != 0) return errno;
      int child_end = target == STDIN_FILENO ? pair[0] : pair[1];
      return posix_spawn_file_actions_adddup2(&parts.actions, child_end, target);
    }
  }
  return EINVAL;
}

// The PATH value the child will see.
std::string child_search_path(const ChildSpec& launch) {
  if (!launch.environment) {
    const char* value = std::getenv("PATH");
    return value ? value : "";
  }
  for (const auto& entry : *launch.environment) {
    if (entry.starts_with("PATH=")) return entry.substr(5);  // the first one, as getenv sees it
  }
  return "";
}

// The first executable regular file named `program` in the PATH entries; relative
// entries are taken from the child's working directory.
Result<std::string> find_program(const ChildSpec& launch, const std::string& program) {
  std::string path = child_search_path(launch);
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t next = path.find(':', pos);
    if (next == std::string::npos) next = path.size();
    std::string entry = path.substr(pos, next - pos);
    pos = next + 1;
    if (entry.empty()) continue;
    if (!entry.starts_with('/') && !launch.working_directory.empty()) entry = launch.working_directory + "/" + entry;
    std::string candidate = entry + "/" + program;
    struct stat st;
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return fail(errno_text(ENOENT));
}

}  // namespace

struct OutputReceiver::Channel {
  std::mutex mutex;
  std::condition_variable ready;
  std::optional<CapturedOutput> message;
};

// This process's end of a child's standard-error pipe, non-blocking. Whoever waits on
// the child reads it as bytes come, under the lock: the reader thread, or the calling
// thread in a conversation. The last owner closes it.
struct Child::ErrorPipe {
  std::mutex mutex;
  const int fd;
  const std::size_t keep;
  std::string kept;    // the first `keep` bytes; later ones are dropped
  bool ended = false;  // end of file, or a failed read

  ErrorPipe(int read_end, std::size_t keep_bytes) : fd(read_end), keep(keep_bytes) {}
  ~ErrorPipe() { ::close(fd); }
  ErrorPipe(const ErrorPipe&) = delete;
  ErrorPipe& operator=(const ErrorPipe&) = delete;

  // One read of what the pipe holds, with the lock held; false when nothing came.
  bool read_some() {
    if (ended) return false;
    char buffer[kReadSize];
    ssize_t n;
    do {
      n = ::read(fd, buffer, sizeof buffer);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && errno == EAGAIN) return false;
    if (n <= 0) {
      ended = true;
      return false;
    }
    kept.append(buffer, std::min(static_cast<std::size_t>(n), keep - kept.size()));
    return true;
  }
};

namespace {

// The reader thread: standard output until end of file, a failed read (no retry) or
// the cap, handed over in one message; standard error, when piped, alongside it until
// it ends too, so that a child saying much on either never blocks.
void read_child_pipes(int out_fd, std::size_t cap, OutputReceiver::Channel& channel, Child::ErrorPipe* errors) {
  CapturedOutput output;
  struct pollfd pipes[2] = {{out_fd, POLLIN, 0}, {errors ? errors->fd : -1, POLLIN, 0}};
  auto hand_over = [&] {
    if (output.bytes.size() >= cap) {
      output.bytes.resize(cap);
      output.capped = true;
    }
    {
      std::lock_guard lock(channel.mutex);
      channel.message = std::move(output);
    }
    channel.ready.notify_all();
    ::close(out_fd);
    pipes[0].fd = -1;
  };
  if (cap == 0) hand_over();
  char buffer[kReadSize];
  while (pipes[0].fd >= 0 || pipes[1].fd >= 0) {
    if (::poll(pipes, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (pipes[0].revents != 0) {
      ssize_t n = ::read(out_fd, buffer, sizeof buffer);
      if (n > 0) output.bytes.append(buffer, static_cast<std::size_t>(n));
      if (n <= 0 || output.bytes.size() >= cap) hand_over();
    }
    if (pipes[1].revents != 0) {
      std::lock_guard lock(errors->mutex);
      errors->read_some();
      if (errors->ended) pipes[1].fd = -1;
    }
  }
  if (pipes[0].fd >= 0) hand_over();
}

}  // namespace

std::optional<CapturedOutput> OutputReceiver::receive_until(Clock::time_point deadline) {
  std::unique_lock lock(channel_->mutex);
  if (!channel_->ready.wait_until(lock, deadline, [&] { return channel_->message.has_value(); })) {
    return std::nullopt;
  }
  return std::move(channel_->message);
}

Result<Child> Child::start(const ChildSpec& launch) {
  if (launch.argv.empty()) return fail("an empty command");
  for (const auto& word : launch.argv) {
    if (holds_nul(word)) return fail("a command word holds a NUL byte");
  }
  if (holds_nul(launch.working_directory)) return fail("the working directory holds a NUL byte");

  std::string program = launch.argv[0];
  if (launch.search_path && program.find('/') == std::string::npos) {
    auto found = find_program(launch, program);
    if (!found) return fail(found.error());
    program = std::move(*found);
  }

  std::vector<char*> argv;
  for (const auto& word : launch.argv) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);

  std::vector<char*> envp;
  char** environment = environ;
  if (launch.environment) {
    for (const auto& entry : *launch.environment) {
      if (holds_nul(entry)) return fail("an environment variable holds a NUL byte");
      envp.push_back(const_cast<char*>(entry.c_str()));
    }
    envp.push_back(nullptr);
    environment = envp.data();
  }

  SpawnParts parts;
  for (auto [target, mode] : {std::pair{STDIN_FILENO, launch.input}, std::pair{STDOUT_FILENO, launch.output},
                              std::pair{STDERR_FILENO, launch.errors}}) {
    if (int rc = add_stream(parts, target, mode); rc != 0) return fail(errno_text(rc));
  }
  // Standard error is read only as it comes, never waited on.
  if (int read_end = parts.pipes[STDERR_FILENO][0]; read_end >= 0 && !make_non_blocking(read_end)) {
    return fail(errno_text(errno));
  }
  if (!launch.working_directory.empty()) {
    if (int rc = posix_spawn_file_actions_addchdir_np(&parts.actions, launch.working_directory.c_str()); rc != 0) {
      return fail(errno_text(rc));
    }
  }

  // This process ignores SIGPIPE; a child must get the default back, or a writer
  // into a closed pipe would never end. Its signal mask starts empty.
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  sigset_t defaults, mask;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigemptyset(&mask);
  posix_spawnattr_setsigdefault(&parts.attributes, &defaults);
  posix_spawnattr_setsigmask(&parts.attributes, &mask);
  if (launch.own_process_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&parts.attributes, 0);
  }
  posix_spawnattr_setflags(&parts.attributes, flags);

  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), &parts.actions, &parts.attributes, argv.data(), environment);
  if (rc != 0) return fail(errno_text(rc));

  Child child;
  child.pid_ = pid;
  child.own_group_ = launch.own_process_group;
  std::swap(child.input_fd_, parts.pipes[STDIN_FILENO][1]);
  std::swap(child.output_fd_, parts.pipes[STDOUT_FILENO][0]);
  if (parts.pipes[STDERR_FILENO][0] >= 0) {
    child.errors_ = std::make_shared<ErrorPipe>(std::exchange(parts.pipes[STDERR_FILENO][0], -1), launch.errors_kept);
  }
  return child;
}

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      own_group_(other.own_group_),
      reaped_(other.reaped_),
      input_fd_(std::exchange(other.input_fd_, -1)),
      output_fd_(std::exchange(other.output_fd_, -1)),
      errors_(std::move(other.errors_)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    if (pid_ > 0 && !reaped_) kill_and_reap();
    close_pipes();
    pid_ = std::exchange(other.pid_, -1);
    own_group_ = other.own_group_;
    reaped_ = other.reaped_;
    input_fd_ = std::exchange(other.input_fd_, -1);
    output_fd_ = std::exchange(other.output_fd_, -1);
    errors_ = std::move(other.errors_);
  }
  return *this;
}

Child::~Child() {
  if (pid_ > 0 && !reaped_) kill_and_reap();
  close_pipes();
}

void Child::close_pipes() {
  close_fd(input_fd_);
  close_fd(output_fd_);
  errors_.reset();
}

std::optional<ExitStatus> Child::record(int raw_status) {
  reaped_ = true;
  ExitStatus status;
  if (WIFEXITED(raw_status)) {
    status.code = WEXITSTATUS(raw_status);
  } else if (WIFSIGNALED(raw_status)) {
    status.signal = WTERMSIG(raw_status);
  }
  return status;
}

Status Child::feed_input(std::string bytes) {
  if (input_fd_ < 0) return fail("the child was given no stdin pipe");
  int fd = input_fd_;
  try {
    std::thread([fd, bytes = std::move(bytes)] {
      std::string_view rest(bytes);
      while (!rest.empty()) {
        ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        rest.remove_prefix(static_cast<std::size_t>(n));
      }
      ::close(fd);
    }).detach();
  } catch (const std::system_error& error) {
    return fail(error.what());
  }
  input_fd_ = -1;  // the thread owns it now
  return {};
}

Result<OutputReceiver> Child::read_output(std::size_t cap) {
  if (output_fd_ < 0) return fail("the child was given no stdout pipe");
  auto channel = std::make_shared<OutputReceiver::Channel>();
  int fd = output_fd_;
  try {
    std::thread([fd, cap, channel, errors = errors_] { read_child_pipes(fd, cap, *channel, errors.get()); }).detach();
  } catch (const std::system_error& error) {
    return fail(error.what());
  }
  output_fd_ = -1;  // the thread owns it now
  return OutputReceiver(std::move(channel));
}

Status Child::await_ready(int fd, short events, Clock::time_point deadline) {
  while (true) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return fail("the deadline passed");
    struct pollfd entries[2] = {{fd, events, 0}, {-1, POLLIN, 0}};
    if (errors_) {
      std::lock_guard lock(errors_->mutex);
      if (!errors_->ended) entries[1].fd = errors_->fd;
    }
    int rc = ::poll(entries, 2, static_cast<int>(std::min<long long>(left.count(), 60000)));
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) return fail(errno_text(errno));
    if (entries[1].revents != 0) {
      std::lock_guard lock(errors_->mutex);
      errors_->read_some();
    }
    if (entries[0].revents != 0) return {};
  }
}

Status Child::write_input_until(std::string_view bytes, Clock::time_point deadline) {
  if (input_fd_ < 0) return fail("the child was given no stdin pipe");
  if (!make_non_blocking(input_fd_)) return fail(errno_text(errno));
  while (!bytes.empty()) {
    ssize_t n = ::write(input_fd_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return fail(errno_text(errno));
    if (auto ready = await_ready(input_fd_, POLLOUT, deadline); !ready) return ready;
  }
  return {};
}

Result<std::size_t> Child::read_output_until(std::string& into, Clock::time_point deadline) {
  if (output_fd_ < 0) return fail("the child was given no stdout pipe");
  if (!make_non_blocking(output_fd_)) return fail(errno_text(errno));
  char buffer[kReadSize];
  while (true) {
    ssize_t n = ::read(output_fd_, buffer, sizeof buffer);
    if (n >= 0) {
      into.append(buffer, static_cast<std::size_t>(n));
      return static_cast<std::size_t>(n);
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return fail(errno_text(errno));
    if (auto ready = await_ready(output_fd_, POLLIN, deadline); !ready) return fail(ready.error());
  }
}

std::string Child::errors_so_far() {
  if (!errors_) return "";
  std::lock_guard lock(errors_->mutex);
  while (errors_->kept.size() < errors_->keep && errors_->read_some()) {
  }
  return errors_->kept;
}

WaitResult Child::wait_until(Clock::time_point deadline) {
  while (true) {
    int raw = 0;
    pid_t rc = reaped_ ? -1 : ::waitpid(pid_, &raw, WNOHANG);
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) {
      reaped_ = true;
      return {WaitEnd::QueryFailed, {}};
    }
    if (rc > 0) return {WaitEnd::Exited, *record(raw)};
    if (Clock::now() >= deadline) return {WaitEnd::DeadlinePassed, {}};
    std::this_thread::sleep_for(kPollInterval);
  }
}

std::optional<ExitStatus> Child::wait() {
  if (reaped_) return std::nullopt;
  while (true) {
    int raw = 0;
    pid_t rc = ::waitpid(pid_, &raw, 0);
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) {
      reaped_ = true;  // nothing more can be learnt, and the pid must not be touched again
      return std::nullopt;
    }
    return record(raw);
  }
}

std::optional<ExitStatus> Child::kill_and_reap() {
  if (pid_ <= 0 || reaped_) return std::nullopt;
  // The pid cannot be reused before this process reaps it, so the group is still ours.
  if (own_group_) ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
  close_fd(input_fd_);
  return wait();
}

Result<DeadlineRun> run_under_deadline(const DeadlineRequest& request) {
  auto child = Child::start(request.launch);
  if (!child) return fail(child.error());
  if (request.input) {
    if (auto fed = child->feed_input(*request.input); !fed) return fail(fed.error());
  }
  // A reader that cannot start leaves the child unread: it is killed as never started.
  auto receiver = child->read_output(request.output_cap);
  if (!receiver) return fail(receiver.error());
  const auto read_deadline = Clock::now() + request.read_time;

  DeadlineRun run;
  auto output = receiver->receive_until(read_deadline);
  if (!output) {
    child->kill_and_reap();
    run.end = DeadlineEnd::KilledReading;
    return run;
  }
  run.output = std::move(*output);
  WaitResult waited = child->wait_until(request.exit_deadline.value_or(read_deadline));
  switch (waited.end) {
    case WaitEnd::Exited:
      run.status = waited.status;
      break;
    case WaitEnd::QueryFailed:
      break;
    case WaitEnd::DeadlinePassed:
      run.status = child->kill_and_reap();
      run.end = DeadlineEnd::KilledWaiting;
      break;
  }
  run.errors = child->errors_so_far();
  return run;
}

}  // namespace vesk
