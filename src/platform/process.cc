#include "platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

extern char** environ;

namespace vesk {
namespace {

constexpr std::size_t kReadSize = 8192;
// Where the system refuses a pidfd, the exit is asked this often instead.
constexpr auto kPollInterval = std::chrono::milliseconds(2);
// How long the output of a child that has exited may stay silent before what is left in
// its group is killed. A process the child started last (a `tee` it logs through, a
// daemon on its way out of the group through setsid) only needs to be scheduled and to
// finish a write or an exec, a few milliseconds even on a busy machine; 50 ms leaves ten
// times that, and is a tenth of the 500 ms a prompt gives all its handlers. Only a child
// that leaves something in its group pays it.
constexpr auto kQuietSpell = std::chrono::milliseconds(50);
// How much longer, in all, processes still running in that group may hold the answer:
// one on its way out of the group or to the end of its output is done long before
// (a few milliseconds, or tens on a loaded machine), while a busy job left behind (a
// `make &`, a warm-up loop) never is, and costs this much and no more.
constexpr auto kBusyGrace = std::chrono::milliseconds(250);
// While something in the group is running it is looked at again after 1, 2, 4... ms, up
// to this, so that the answer follows soon after it is done.
constexpr auto kLongestRecheck = std::chrono::milliseconds(16);
// A look at the group may cost at most this share of the wait between looks: the
// next one waits that many times as long as the last one took.
constexpr int kLookCostFactor = 20;
constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};

std::string errno_text(int error_number) { return std::strerror(error_number); }

// `from` plus `by`, or the end of time where the sum would not fit.
Clock::time_point later(Clock::time_point from, Clock::duration by) {
  if (by <= Clock::duration::zero()) return from;
  return from > Clock::time_point::max() - by ? Clock::time_point::max() : from + by;
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

bool holds_nul(const std::string& text) { return text.find('\0') != std::string::npos; }

bool make_non_blocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ((flags & O_NONBLOCK) != 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0);
}

// The process groups of the running children that have one, for the stop-signal
// handler. The pid of a child is its group's id (and its session's), and it stays ours
// until the child is reaped, so a group is forgotten before its child is reaped. Children run one at a
// time, with at most a conversation beside them; a child that finds no free slot still
// dies with this process.
std::array<std::atomic<pid_t>, 8> running_groups;

void remember_group(pid_t group) {
  for (auto& slot : running_groups) {
    pid_t empty = 0;
    if (slot.compare_exchange_strong(empty, group)) return;
  }
}

void forget_group(pid_t group) {
  for (auto& slot : running_groups) {
    pid_t known = group;
    if (slot.compare_exchange_strong(known, 0)) return;
  }
}

extern "C" void end_children_then_this_process(int signal_number) {
  for (auto& slot : running_groups) {
    if (pid_t group = slot.load(); group > 0) {
      // The child first: one killed before it made its group starts nothing in it.
      ::kill(group, SIGKILL);
      ::kill(-group, SIGKILL);
    }
  }
  struct sigaction fallback = {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(signal_number, &fallback, nullptr);
  ::raise(signal_number);
  sigset_t just_this;
  sigemptyset(&just_this);
  sigaddset(&just_this, signal_number);
  ::pthread_sigmask(SIG_UNBLOCK, &just_this, nullptr);
  ::_exit(128 + signal_number);
}

// Runs `body` on a detached thread that blocks every signal, so that the stop-signal
// handler only ever interrupts the thread that starts and reaps children.
template <class Body>
void start_detached_thread(Body body) {
  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  try {
    std::thread(std::move(body)).detach();
  } catch (...) {
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    throw;
  }
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

// The pipes of a child being started, closed whatever way start() leaves.
struct StartPipes {
  int streams[3][2] = {{-1, -1}, {-1, -1}, {-1, -1}};
  int report[2] = {-1, -1};  // the child writes why it could not run its program

  StartPipes() = default;
  ~StartPipes() {
    for (auto& pair : streams) {
      close_fd(pair[0]);
      close_fd(pair[1]);
    }
    close_fd(report[0]);
    close_fd(report[1]);
  }
  StartPipes(const StartPipes&) = delete;
  StartPipes& operator=(const StartPipes&) = delete;
};

// Everything the child needs between fork and exec, prepared beforehand: it may only
// make system calls there.
struct ExecPlan {
  const char* program;
  char* const* argv;
  char* const* envp;
  const char* working_directory;  // null: this process's own
  ChildStream modes[3];
  const StartPipes* pipes;
  bool own_group;
  pid_t parent;
};

[[noreturn]] void fail_in_child(const ExecPlan& plan, int error) {
  ssize_t ignored = ::write(plan.pipes->report[1], &error, sizeof error);
  (void)ignored;
  ::_exit(127);
}

// Every descriptor from 3 up closes at exec, the report pipe with them.
void close_other_descriptors_at_exec() {
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  struct rlimit limit;
  rlim_t highest = 65536;
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    highest = std::min<rlim_t>(limit.rlim_cur, 1 << 20);
  }
  for (rlim_t fd = 3; fd < highest; ++fd) ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
}

// The child's side of start(), between fork and exec.
[[noreturn]] void become_program(const ExecPlan& plan) {
  if (plan.own_group) {
    // A session of its own makes its group, and leaves it without a controlling
    // terminal: it can never be stopped waiting on one (SIGTTIN, SIGTTOU), nor read the
    // user's answer away from the shell.
    if (::setsid() < 0) fail_in_child(plan, errno);
    // It dies with this process; a parent already gone has no say left.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail_in_child(plan, errno);
    if (::getppid() != plan.parent) ::_exit(127);
  }
  // This process ignores SIGPIPE; a child must get the default back, or a writer into a
  // closed pipe would never end. The stop signals this process catches go back to their
  // default; one it was started with ignored stays ignored, as for any program.
  struct sigaction fallback = {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(SIGPIPE, &fallback, nullptr);
  for (int signal_number : kStopSignals) {
    struct sigaction current = {};
    if (::sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) {
      ::sigaction(signal_number, &fallback, nullptr);
    }
  }
  for (int target = 0; target < 3; ++target) {
    switch (plan.modes[target]) {
      case ChildStream::Inherit:
        break;
      case ChildStream::Null: {
        int fd = ::open("/dev/null", target == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (fd < 0) fail_in_child(plan, errno);
        if (fd != target) {
          if (::dup2(fd, target) < 0) fail_in_child(plan, errno);
          ::close(fd);
        }
        break;
      }
      case ChildStream::Pipe: {
        int end = target == STDIN_FILENO ? plan.pipes->streams[target][0] : plan.pipes->streams[target][1];
        // The pipe was made close-on-exec; a copy is not, and an end that already is
        // the target only needs the flag cleared.
        if (end == target ? ::fcntl(end, F_SETFD, 0) != 0 : ::dup2(end, target) < 0) fail_in_child(plan, errno);
        break;
      }
    }
  }
  if (plan.working_directory && ::chdir(plan.working_directory) != 0) fail_in_child(plan, errno);
  close_other_descriptors_at_exec();
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(plan.program, plan.argv, plan.envp);
  fail_in_child(plan, errno);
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

// This process's end of a child's output or error pipe, non-blocking, read by whoever
// waits on the child as bytes come. Standard error is shared with a conversation's
// reads, so each read is made under the lock.
struct ChildPipe {
  std::mutex mutex;
  int fd;
  const std::size_t keep;
  const bool ends_at_keep;  // the output ends once `keep` bytes came, and the pipe is closed
  std::string kept;         // the first `keep` bytes; later ones are dropped
  std::size_t seen = 0;     // every byte read
  bool ended = false;       // end of file, a failed read, the cap, or taken by the caller
  bool closed_at_keep = false;

  ChildPipe(int read_end, std::size_t keep_bytes, bool end_at_keep)
      : fd(read_end), keep(keep_bytes), ends_at_keep(end_at_keep) {
    if (ends_at_keep && keep == 0) close_at_keep();
  }
  ~ChildPipe() { close_fd(fd); }
  ChildPipe(const ChildPipe&) = delete;
  ChildPipe& operator=(const ChildPipe&) = delete;

  // Nobody reads it any more: a writer into it now fails instead of waiting.
  void close_at_keep() {
    close_fd(fd);
    ended = true;
    closed_at_keep = true;
  }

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
    seen += static_cast<std::size_t>(n);
    if (ends_at_keep && seen >= keep) close_at_keep();
    return true;
  }

  // Ends the reading with what the pipe holds now: a writer that goes on cannot keep it
  // going.
  void take_held() {
    int held = 0;
    if (ended || ::ioctl(fd, FIONREAD, &held) != 0) held = 0;
    const std::size_t until = seen + static_cast<std::size_t>(std::max(held, 0));
    while (seen < until && read_some()) {
    }
    ended = true;
  }

  CapturedOutput captured() const { return {kept, seen >= keep}; }
};

namespace {

int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  // Close-on-exec by default. Some container profiles refuse the call.
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

// The state and process group of a process, from /proc/<pid>/stat.
struct ProcessState {
  char state = '?';
  pid_t group = 0;
};

std::optional<ProcessState> read_process_state(int proc_fd, const std::string& pid) {
  int fd = ::openat(proc_fd, (pid + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buffer[512];
  ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
  ::close(fd);
  if (n <= 0) return std::nullopt;
  buffer[n] = '\0';
  // The command name in parentheses may hold anything, ")" included.
  const char* close = std::strrchr(buffer, ')');
  ProcessState found;
  int group = 0;
  if (!close || std::sscanf(close + 1, " %c %*d %d", &found.state, &group) != 2) return std::nullopt;
  found.group = group;
  return found;
}

// What one process means for `group`: not in it (or a zombie), waiting, or on its way:
// running, waiting for a CPU, or in the kernel (an exec, a disk read).
GroupLeft member_kind(const ProcessState& process, pid_t group) {
  if (process.group != group || process.state == 'Z' || process.state == 'X') return GroupLeft::Nothing;
  return process.state == 'R' || process.state == 'D' ? GroupLeft::Busy : GroupLeft::Idle;
}

// Looks at every process on the machine for one in `group` other than `child`: the view
// that needs nothing of the kernel but /proc, at a cost that grows with the machine. A
// view without the child, which is there until it is reaped, is no view of this
// machine's processes (an empty file system over /proc in a sandbox).
GroupLeft scan_every_process(int proc_fd, pid_t group, pid_t child) {
  int listed = ::dup(proc_fd);
  DIR* all = listed < 0 ? nullptr : ::fdopendir(listed);
  if (!all) {
    close_fd(listed);
    return GroupLeft::Unknown;
  }
  const std::string child_pid = std::to_string(child);
  GroupLeft left = GroupLeft::Nothing;
  bool child_seen = false;
  while (const dirent* entry = ::readdir(all)) {
    if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
    if (entry->d_name == child_pid) {
      child_seen = true;
      continue;
    }
    if (auto process = read_process_state(proc_fd, entry->d_name)) left = std::max(left, member_kind(*process, group));
    if (left == GroupLeft::Busy) break;
  }
  ::closedir(all);
  return left == GroupLeft::Busy || child_seen ? left : GroupLeft::Unknown;
}

// Whether the orphans of this process's descendants come to it (a child subreaper)
// instead of to init: asked for before the first child with a group of its own starts.
std::atomic<bool> adopts_orphans{false};

void adopt_orphans() {
  static const bool adopted = ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0;
  adopts_orphans.store(adopted);
}

enum class Listed { Read, Gone, Failed };

// Appends the pids that the threads of `process` ("self" or a pid) list as their
// children. A process or a thread that has ended lists none; where the kernel keeps no
// such lists, this process's own cannot be read (`own`), and that fails.
Listed list_children(int proc_fd, const std::string& process, bool own, std::vector<pid_t>& into) {
  int tasks_fd = ::openat(proc_fd, (process + "/task").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (tasks_fd < 0) return !own && (errno == ENOENT || errno == ESRCH) ? Listed::Gone : Listed::Failed;
  DIR* tasks = ::fdopendir(tasks_fd);
  if (!tasks) {
    ::close(tasks_fd);
    return Listed::Failed;
  }
  Listed result = Listed::Read;
  std::string text;
  while (const dirent* entry = ::readdir(tasks)) {
    if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
    int fd = ::openat(::dirfd(tasks), (std::string(entry->d_name) + "/children").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      // A thread that ended on the way has no list; one that is there without one is
      // on a kernel that keeps none.
      const bool ended = (errno == ENOENT || errno == ESRCH) && ::faccessat(::dirfd(tasks), entry->d_name, F_OK, 0) != 0;
      if (!ended) result = Listed::Failed;
      continue;
    }
    text.clear();
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
      if (n > 0) text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (n < 0 && errno != ESRCH) result = Listed::Failed;
    const char* at = text.c_str();
    char* next = nullptr;
    for (long pid = std::strtol(at, &next, 10); next != at; pid = std::strtol(at, &next, 10)) {
      if (pid > 0) into.push_back(static_cast<pid_t>(pid));
      at = next;
    }
  }
  ::closedir(tasks);
  return result;
}

// Looks for a process in `group` other than `child` among the descendants of this
// process. With it a child subreaper, whatever a child of ours leaves behind stays below
// it, so these are all the processes that can be in the group of a child of ours, found
// at the cost of what the children made, not of what the machine holds. Absent when the
// lists cannot be read.
std::optional<GroupLeft> look_below_this_process(int proc_fd, pid_t group, pid_t child) {
  std::vector<pid_t> pending;
  if (list_children(proc_fd, "self", true, pending) != Listed::Read) return std::nullopt;
  // Lists without the child itself are no lists of this process's children.
  if (std::find(pending.begin(), pending.end(), child) == pending.end()) return std::nullopt;
  // A pid reused while the tree is walked must not lead it round in a circle.
  std::set<pid_t> seen;
  GroupLeft left = GroupLeft::Nothing;
  while (!pending.empty() && left != GroupLeft::Busy) {
    const pid_t pid = pending.back();
    pending.pop_back();
    if (!seen.insert(pid).second) continue;
    const std::string name = std::to_string(pid);
    if (pid != child) {
      if (auto process = read_process_state(proc_fd, name)) left = std::max(left, member_kind(*process, group));
    }
    if (list_children(proc_fd, name, false, pending) == Listed::Failed) return std::nullopt;
  }
  return left;
}

// Every child that start() made and nobody has reaped yet; a child is entered under the
// lock before any other thread can see its pid.
std::mutex started_mutex;
std::vector<pid_t> started_children;

void forget_started(pid_t pid) {
  std::lock_guard lock(started_mutex);
  std::erase(started_children, pid);
}

// Reaps the adopted orphans that have ended (the members of a killed group, a daemon
// that left one and ended since), which nobody else waits for, so that a long command
// does not gather zombies. It never waits, and never touches a child that start() made.
void reap_ended_orphans() {
  if (!adopts_orphans.load()) return;
  int proc_fd = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (proc_fd < 0) return;
  std::vector<pid_t> children;
  list_children(proc_fd, "self", true, children);
  ::close(proc_fd);
  std::lock_guard lock(started_mutex);
  for (pid_t pid : children) {
    if (std::find(started_children.begin(), started_children.end(), pid) != started_children.end()) continue;
    int raw = 0;
    while (::waitpid(pid, &raw, WNOHANG) < 0 && errno == EINTR) {
    }
  }
}

}  // namespace

void install_stop_signal_handlers() {
  for (int signal_number : kStopSignals) {
    struct sigaction current = {};
    // Started with it ignored (a background job, nohup): it stays ignored.
    if (::sigaction(signal_number, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
    struct sigaction action = {};
    action.sa_handler = end_children_then_this_process;
    sigfillset(&action.sa_mask);
    ::sigaction(signal_number, &action, nullptr);
  }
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

  StartPipes pipes;
  const ChildStream modes[3] = {launch.input, launch.output, launch.errors};
  for (int target = 0; target < 3; ++target) {
    if (modes[target] == ChildStream::Pipe && ::pipe2(pipes.streams[target], O_CLOEXEC) != 0) {
      return fail(errno_text(errno));
    }
  }
  if (::pipe2(pipes.report, O_CLOEXEC) != 0) return fail(errno_text(errno));
  // Standard error is read only as it comes, never waited on.
  if (int read_end = pipes.streams[STDERR_FILENO][0]; read_end >= 0 && !make_non_blocking(read_end)) {
    return fail(errno_text(errno));
  }

  const ExecPlan plan{program.c_str(),
                      argv.data(),
                      environment,
                      launch.working_directory.empty() ? nullptr : launch.working_directory.c_str(),
                      {modes[0], modes[1], modes[2]},
                      &pipes,
                      launch.own_process_group,
                      ::getpid()};
  // What a child in a group of its own leaves behind when it exits comes to this process,
  // where its group can be looked at.
  if (launch.own_process_group) adopt_orphans();
  // No signal is handled between the fork and the moment the child's group is known.
  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  pid_t pid;
  {
    std::lock_guard lock(started_mutex);
    pid = ::fork();
    if (pid == 0) become_program(plan);
    if (pid > 0) started_children.push_back(pid);
  }
  const int fork_error = errno;
  // The child makes its session, and with it its group, before it runs anything; until
  // then a kill of the child alone is enough.
  if (pid > 0 && launch.own_process_group) remember_group(pid);
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (pid < 0) return fail(errno_text(fork_error));

  // The report pipe closes at exec; an error number on it means the program never ran.
  close_fd(pipes.report[1]);
  int child_error = 0;
  ssize_t n;
  do {
    n = ::read(pipes.report[0], &child_error, sizeof child_error);
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(sizeof child_error)) {
    int raw = 0;
    while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
    }
    if (launch.own_process_group) forget_group(pid);
    forget_started(pid);
    return fail(errno_text(child_error));
  }

  Child child;
  child.pid_ = pid;
  child.own_group_ = launch.own_process_group;
  child.pidfd_ = open_pidfd(pid);
  std::swap(child.input_fd_, pipes.streams[STDIN_FILENO][1]);
  std::swap(child.output_fd_, pipes.streams[STDOUT_FILENO][0]);
  if (pipes.streams[STDERR_FILENO][0] >= 0) {
    child.errors_ =
        std::make_shared<ChildPipe>(std::exchange(pipes.streams[STDERR_FILENO][0], -1), launch.errors_kept, false);
  }
  return child;
}

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      own_group_(other.own_group_),
      reaped_(other.reaped_),
      input_fd_(std::exchange(other.input_fd_, -1)),
      output_fd_(std::exchange(other.output_fd_, -1)),
      pidfd_(std::exchange(other.pidfd_, -1)),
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
    pidfd_ = std::exchange(other.pidfd_, -1);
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
  close_fd(pidfd_);
  errors_.reset();
}

namespace {

ExitStatus decode_status(int raw_status) {
  ExitStatus status;
  if (WIFEXITED(raw_status)) {
    status.code = WEXITSTATUS(raw_status);
  } else if (WIFSIGNALED(raw_status)) {
    status.signal = WTERMSIG(raw_status);
  }
  return status;
}

}  // namespace

void Child::forget() {
  reaped_ = true;
  close_fd(pidfd_);
  if (own_group_) forget_group(pid_);
}

std::optional<bool> Child::has_exited(bool block) {
  if (reaped_) return std::nullopt;
  while (true) {
    siginfo_t info = {};
    int rc = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT | (block ? 0 : WNOHANG));
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) {
      forget();  // nothing more can be learnt, and the pid must not be touched again
      forget_started(pid_);
      return std::nullopt;
    }
    return info.si_pid != 0;
  }
}

GroupLeft Child::group_left() const {
  if (!own_group_) return GroupLeft::Nothing;
  int proc_fd = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (proc_fd < 0) return GroupLeft::Unknown;
  std::optional<GroupLeft> left;
  if (adopts_orphans.load()) left = look_below_this_process(proc_fd, pid_, pid_);
  if (!left) left = scan_every_process(proc_fd, pid_, pid_);
  ::close(proc_fd);
  return *left;
}

std::optional<ExitStatus> Child::reap_exited() {
  // The child is a zombie until reaped, so its group id cannot have been reused yet.
  if (own_group_) ::kill(-pid_, SIGKILL);
  forget();
  int raw = 0;
  pid_t rc;
  while ((rc = ::waitpid(pid_, &raw, 0)) < 0 && errno == EINTR) {
  }
  forget_started(pid_);
  reap_ended_orphans();
  if (rc < 0) return std::nullopt;
  return decode_status(raw);
}

Status Child::feed_input(std::string bytes) {
  if (input_fd_ < 0) return fail("the child was given no stdin pipe");
  int fd = input_fd_;
  try {
    start_detached_thread([fd, bytes = std::move(bytes)] {
      std::string_view rest(bytes);
      while (!rest.empty()) {
        ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        rest.remove_prefix(static_cast<std::size_t>(n));
      }
      ::close(fd);
    });
  } catch (const std::system_error& error) {
    return fail(error.what());
  }
  input_fd_ = -1;  // the thread owns it now
  return {};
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

Child::Woke Child::watch(ChildPipe* output, bool for_exit, Clock::time_point until) {
  while (true) {
    struct pollfd entries[3];
    int count = 0, output_at = -1, errors_at = -1, exit_at = -1;
    if (output && !output->ended) {
      output_at = count;
      entries[count++] = {output->fd, POLLIN, 0};
    }
    if (errors_) {
      std::lock_guard lock(errors_->mutex);
      if (!errors_->ended) {
        errors_at = count;
        entries[count++] = {errors_->fd, POLLIN, 0};
      }
    }
    if (for_exit && pidfd_ >= 0) {
      exit_at = count;
      entries[count++] = {pidfd_, POLLIN, 0};
    }
    auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
    left = std::clamp(left, std::chrono::milliseconds(0), std::chrono::milliseconds(60000));
    if (for_exit && pidfd_ < 0) left = std::min<std::chrono::milliseconds>(left, kPollInterval);
    int rc = ::poll(entries, static_cast<nfds_t>(count), static_cast<int>(left.count()));
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) return Woke::QueryFailed;
    if (errors_at >= 0 && entries[errors_at].revents != 0) {
      std::lock_guard lock(errors_->mutex);
      errors_->read_some();
    }
    bool output_moved = false;
    if (output_at >= 0 && entries[output_at].revents != 0) output_moved = output->read_some() || output->ended;
    if (for_exit && (exit_at < 0 || entries[exit_at].revents != 0)) {
      auto exited = has_exited(false);
      if (!exited) return Woke::QueryFailed;
      if (*exited) return Woke::Exited;
    }
    if (output_moved) return Woke::Output;
    if (Clock::now() >= until) return Woke::Deadline;
  }
}

WaitResult Child::wait_until(Clock::time_point deadline) {
  while (true) {
    switch (watch(nullptr, true, deadline)) {
      case Woke::Exited:
        if (auto status = reap_exited()) return {WaitEnd::Exited, *status};
        return {WaitEnd::QueryFailed, {}};
      case Woke::Deadline:
        return {WaitEnd::DeadlinePassed, {}};
      case Woke::QueryFailed:
        return {WaitEnd::QueryFailed, {}};
      case Woke::Output:
        break;
    }
  }
}

std::optional<ExitStatus> Child::wait() {
  auto exited = has_exited(true);
  if (!exited || !*exited) return std::nullopt;
  return reap_exited();
}

std::optional<ExitStatus> Child::kill_and_reap() {
  if (pid_ <= 0 || reaped_) return std::nullopt;
  // The pid cannot be reused before this process reaps it, so the group is still ours.
  if (own_group_) ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
  close_fd(input_fd_);
  return wait();
}

ExitGrace::ExitGrace(Clock::time_point exited, Clock::time_point limit)
    : limit_(limit), spell_end_(std::min(later(exited, kQuietSpell), limit)), grace_left_(kBusyGrace) {}

void ExitGrace::output_came(Clock::time_point now) { spell_end_ = std::min(later(now, kQuietSpell), limit_); }

bool ExitGrace::stretch(Clock::time_point now) {
  if (now >= limit_) return false;
  grace_left_ -= std::max(now - spell_end_, Clock::duration::zero());
  if (grace_left_ <= Clock::duration::zero()) return false;
  const Clock::duration extension = std::min<Clock::duration>(kQuietSpell, grace_left_);
  grace_left_ -= extension;
  spell_end_ = std::min(later(now, extension), limit_);
  return true;
}

Result<DeadlineRun> run_under_deadline(const DeadlineRequest& request) {
  auto child = Child::start(request.launch);
  if (!child) return fail(child.error());
  if (request.input) {
    if (auto fed = child->feed_input(*request.input); !fed) return fail(fed.error());
  }
  if (child->output_fd_ < 0) return fail("the child was given no stdout pipe");
  if (!make_non_blocking(child->output_fd_)) return fail(errno_text(errno));
  ChildPipe output(std::exchange(child->output_fd_, -1), request.output_cap, !request.read_past_cap);
  const auto read_deadline = later(Clock::now(), request.read_time);
  const auto exit_deadline = request.exit_deadline.value_or(read_deadline);

  DeadlineRun run;
  auto finish = [&](DeadlineEnd end) {
    run.end = end;
    if (end != DeadlineEnd::KilledReading) run.output = output.captured();
    run.closed_at_cap = output.closed_at_keep;
    run.errors = child->errors_so_far();
    return run;
  };

  // Until the child exits: its output is read until the read deadline, and once that
  // has ended, its exit is awaited until the exit deadline.
  bool reading_at_exit = false;
  while (true) {
    const bool reading = !output.ended;
    const Child::Woke woke = child->watch(&output, true, reading ? read_deadline : exit_deadline);
    if (woke == Child::Woke::Output) continue;
    if (woke == Child::Woke::Exited) {
      reading_at_exit = !output.ended;
      break;
    }
    if (woke == Child::Woke::QueryFailed) {
      // Nothing more can be learnt of the child, and its pid must not be touched.
      output.take_held();
      return finish(DeadlineEnd::Finished);
    }
    if (reading) {
      child->kill_and_reap();
      return finish(DeadlineEnd::KilledReading);
    }
    run.status = child->kill_and_reap();
    return finish(DeadlineEnd::KilledWaiting);
  }

  // The child has exited and stays unreaped, so its group id cannot pass to another.
  // What it left in its group gets a quiet spell to finish its output, or to leave the
  // group, before it is killed; a new byte starts the spell again, within the deadline.
  // A process still running at the end of a spell (a tee or a setsid the scheduler has
  // not run yet, on a loaded machine) extends it, by kBusyGrace in all, what the looks
  // at the group took past a spell's end counted. Where the group cannot be looked at,
  // one spell is waited.
  const auto exited_at = Clock::now();
  GroupLeft left = child->group_left();
  if (left != GroupLeft::Nothing) {
    ExitGrace grace(exited_at, reading_at_exit ? read_deadline : exit_deadline);
    Clock::duration recheck = std::chrono::milliseconds(1);
    while (true) {
      auto now = Clock::now();
      if (now >= grace.spell_end() && (left != GroupLeft::Busy || !grace.stretch(now))) break;
      const auto until = left == GroupLeft::Busy ? std::min(grace.spell_end(), later(now, recheck)) : grace.spell_end();
      const Child::Woke woke = child->watch(&output, false, until);
      if (woke == Child::Woke::QueryFailed) break;
      if (woke == Child::Woke::Output && !output.ended) {
        grace.output_came(Clock::now());
        continue;
      }
      if (left == GroupLeft::Unknown) continue;
      const auto look_began = Clock::now();
      left = child->group_left();
      if (left == GroupLeft::Nothing) break;
      recheck = std::max<Clock::duration>(std::min<Clock::duration>(recheck * 2, kLongestRecheck),
                                          (Clock::now() - look_began) * kLookCostFactor);
    }
  }
  run.status = child->reap_exited();
  // What reached the pipe by the kill counts; a writer outside the group cannot keep
  // the reading going.
  output.take_held();
  return finish(DeadlineEnd::Finished);
}

}  // namespace vesk
