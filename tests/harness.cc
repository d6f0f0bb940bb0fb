/*
 * Gives black-box tests a throwaway directory tree and a way to run the vesk binary, or any
 * program, inside it while collecting standard output, standard error and the exit status. World
 * makes the tree and builds each run's environment from fixed defaults plus its `env` overrides,
 * then hands that and its `identity` to run_process or run_process_at_terminal. Both end in
 * run_with_stdin, which forks, redirects the three standard streams, optionally drops to another
 * account, and execs while the parent drains both pipes. The remaining helpers probe whether a
 * process lives, whether a file is flock-ed and whether PID namespaces work. As root, vesk_binary
 * runs the build from a copy that every account can reach.
 */
#include "harness.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/file.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace vesk::test {

namespace fs = std::filesystem;

namespace {

// Whether every account may run the file: it and each directory above it open to others.
bool reachable_by_every_account(const fs::path& file) {
  std::error_code ec;
  // Resolving links first makes the walk check the real directories; a missing file sets `ec` and
  // answers false.
  const fs::path canonical = fs::canonical(file, ec);
  if (ec) return false;
  struct stat st;
  // Only the others-execute bit counts: a binary with mode 0750 fails here even when its group
  // could run it.
  if (::stat(canonical.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) return false;
  // Walks upward one directory at a time; for /root/vesk/build/vesk it checks build, vesk, /root
  // and /, and a /root with mode 0700 answers false.
  for (fs::path dir = canonical.parent_path();; dir = dir.parent_path()) {
    if (::stat(dir.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) return false;
    // The root directory is checked before this stop, so the loop always ends there or earlier.
    if (dir == dir.root_path()) return true;
  }
}

// A copy of the binary in a directory every account can enter, removed when the tests end.
struct ReachableCopy {
  std::string dir;
  std::string binary;
  explicit ReachableCopy(const std::string& original) {
    // mkdtemp fills in the XXXXXX in place, which is why the buffer is passed writable.
    std::string templ = (fs::temp_directory_path() / "vesk-bin-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    // mkdtemp creates the directory with mode 0700, so it is opened to 0755 next or other accounts
    // could not enter it.
    dir = templ;
    ::chmod(dir.c_str(), 0755);
    binary = dir + "/vesk";
    // copy_file throws if the copy fails, so a half-made copy is never returned.
    fs::copy_file(original, binary);
    ::chmod(binary.c_str(), 0755);
  }
  // Errors are swallowed into `ec` so that a failed removal at exit cannot throw.
  ~ReachableCopy() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

}  // namespace

// As root, the tests run the binary as other accounts too: a build below a directory they
// cannot enter (a clone in /root, or in a `mktemp -d` folder) is run from a copy.
std::string vesk_binary() {
  // The environment variable, when set, replaces the path built in as VESK_BINARY.
  std::string original = VESK_BINARY;
  if (const char* override_path = std::getenv("VESK_TEST_BINARY")) original = override_path;
  // Without root the tests never switch accounts, so the path as given is enough.
  if (::geteuid() != 0 || reachable_by_every_account(original)) return original;
  // A function-local static: the copy is made on the first call, reused by every later one, and
  // removed when the program exits.
  static const ReachableCopy copy(original);
  return copy.binary;
}

World::World() {
  std::string templ = (fs::temp_directory_path() / "vesk-test-XXXXXX").string();
  if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  // Canonical form makes every derived path match what a child sees from getcwd when the temporary
  // directory lies behind a link.
  root = fs::canonical(templ).string();
  home = root + "/home";
  work = root + "/work";
  // The state directory is named but not created, leaving its creation to the program under test.
  state = root + "/state";
  fs::create_directories(home);
  fs::create_directories(work);
}

World::~World() {
  std::error_code ec;
  // Make everything writable again so that removal cannot fail on a test's modes.
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // chmod follows links, so links are skipped to keep targets outside the tree untouched.
    if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0755);
  }
  // The error_code overload means the destructor never throws, even when removal fails.
  fs::remove_all(root, ec);
}

// Relative paths land under `work`: "a/b" becomes work + "/a/b".
std::string World::path(const std::string& p) const { return p.starts_with("/") ? p : work + "/" + p; }

void World::write(const std::string& p, const std::string& content, mode_t mode) {
  std::string full = path(p);
  fs::create_directories(fs::path(full).parent_path());
  // trunc replaces any earlier content instead of appending.
  std::ofstream file(full, std::ios::binary | std::ios::trunc);
  file << content;
  // The mode is applied only after the content is written and closed, so a mode without write
  // bits, such as 0444, still gets its content, and the umask does not narrow it.
  file.close();
  ::chmod(full.c_str(), mode);
}

void World::symlink(const std::string& target, const std::string& p) {
  std::string full = path(p);
  fs::create_directories(fs::path(full).parent_path());
  // The target is stored as written, without being resolved; create_symlink throws if `p` already
  // exists.
  fs::create_symlink(target, full);
}

void World::fifo(const std::string& p) {
  std::string full = path(p);
  fs::create_directories(fs::path(full).parent_path());
  // The requested 0644 is narrowed by the process umask.
  if (::mkfifo(full.c_str(), 0644) != 0) throw std::runtime_error("mkfifo failed: " + full);
}

std::string World::read(const std::string& p) const {
  // A missing file leaves the stream unopened, and the copy below then yields an empty string.
  std::ifstream file(path(p), std::ios::binary);
  std::stringstream buffer;
  buffer << file.rdbuf();
  return buffer.str();
}

bool World::exists(const std::string& p) const {
  struct stat st;
  // lstat, not stat, so a dangling link still counts as existing.
  return ::lstat(path(p).c_str(), &st) == 0;
}

std::vector<std::string> World::environment() const {
  // A std::map keeps the names sorted, so the order of the produced environment is stable.
  std::map<std::string, std::optional<std::string>> vars = {
      {"PATH", "/usr/local/bin:/usr/bin:/bin"},
      {"HOME", home},
      {"VESK_STATE_DIR", state},
      {"LANG", "C.UTF-8"},
  };
  // An override replaces a default or adds a name; a nullopt value marks the name for removal,
  // e.g. {"HOME", nullopt} drops HOME.
  for (const auto& [name, value] : env) vars[name] = value;
  std::vector<std::string> out;
  for (const auto& [name, value] : vars) {
    // Only names whose value survived are emitted, as NAME=value.
    if (value) out.push_back(name + "=" + *value);
  }
  return out;
}

RunResult World::run(const std::vector<std::string>& args, const std::string& input) const {
  std::vector<std::string> argv = {vesk_binary()};
  argv.insert(argv.end(), args.begin(), args.end());
  // Only runs of vesk carry `sigchld_ignored`; exec always passes false.
  return run_process(argv, environment(), work, input, sigchld_ignored, identity);
}

RunResult World::run_at_terminal(const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {vesk_binary()};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_process_at_terminal(argv, environment(), work, identity);
}

RunResult World::exec(const std::vector<std::string>& argv, const std::string& input) const {
  return run_process(argv, environment(), work, input, false, identity);
}

Account ordinary_account() {
  // Without root no switch is possible, so the caller's effective ids stand.
  if (::geteuid() != 0) return {::geteuid(), ::getegid()};
  // The group id reuses the number kOrdinaryUid.
  return {kOrdinaryUid, kOrdinaryUid};
}

bool can_switch_accounts() { return ::geteuid() == 0; }

void World::become(const Account& account) {
  std::error_code ec;
  if (::geteuid() == 0) {
    ::chown(root.c_str(), account.uid, account.gid);
    // Iteration errors go into `ec` and end the walk instead of throwing.
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      ::lchown(it->path().c_str(), account.uid, account.gid);
    }
  }
  // Each later run, exec and run alike, drops to this account before exec.
  identity.account = account;
}

namespace {

// Declared here with defaults because the terminal runner below calls it before its definition.
RunResult run_with_stdin(const std::vector<std::string>& argv, const std::vector<std::string>& envp,
                         const std::string& cwd, int in_fd, bool sigchld_ignored = false,
                         const Identity& identity = {});

}  // namespace

RunResult run_process_at_terminal(const std::vector<std::string>& argv, const std::vector<std::string>& envp,
                                  const std::string& cwd, const Identity& identity) {
  int master = -1, slave = -1;
  // Nothing is ever typed into the terminal; the slave end only serves as standard input.
  if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  ::fcntl(slave, F_SETFD, FD_CLOEXEC);
  // run_with_stdin closes the slave; the master stays open until the child has ended, so the
  // terminal is not hung up during the run.
  RunResult result = run_with_stdin(argv, envp, cwd, slave, false, identity);
  ::close(master);
  return result;
}

RunResult run_process(const std::vector<std::string>& argv, const std::vector<std::string>& envp,
                      const std::string& cwd, const std::string& input, bool sigchld_ignored,
                      const Identity& identity) {
  // Standard input comes from an unlinked temporary file, so any size works.
  char in_name[] = "/tmp/vesk-stdin-XXXXXX";
  // A regular file rather than a pipe lets input of any size sit there fully, with no deadlock
  // while the parent reads the outputs.
  int in_fd = ::mkstemp(in_name);
  // The name is unlinked right after creation, so the file disappears once its last descriptor
  // closes.
  if (in_fd < 0) throw std::runtime_error("mkstemp failed");
  ::unlink(in_name);
  // write may accept less than asked, so the loop continues from `off` until every byte is
  // written.
  for (std::size_t off = 0; off < input.size();) {
    ssize_t n = ::write(in_fd, input.data() + off, input.size() - off);
    if (n <= 0) throw std::runtime_error("write stdin file failed");
    off += static_cast<std::size_t>(n);
  }
  ::lseek(in_fd, 0, SEEK_SET);
  // The descriptor was rewound so the child reads from the first byte; run_with_stdin takes
  // ownership of it and closes it.
  return run_with_stdin(argv, envp, cwd, in_fd, sigchld_ignored, identity);
}

namespace {

// Runs argv with `in_fd` as standard input (closed here) and collects both outputs.
RunResult run_with_stdin(const std::vector<std::string>& argv, const std::vector<std::string>& envp,
                         const std::string& cwd, int in_fd, bool sigchld_ignored,
                         const Identity& identity) {

  int out_pipe[2], err_pipe[2];
  // O_CLOEXEC keeps the read ends out of the child; dup2 clears the flag on the copies made at
  // descriptors 1 and 2.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  // The pointers refer to strings in argv and envp and are built before fork, so the child uses
  // its own copy of them.
  std::vector<char*> c_argv, c_envp;
  for (const auto& a : argv) c_argv.push_back(const_cast<char*>(a.c_str()));
  c_argv.push_back(nullptr);
  for (const auto& e : envp) c_envp.push_back(const_cast<char*>(e.c_str()));
  c_envp.push_back(nullptr);

  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::dup2(in_fd, 0);
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    if (identity.umask) ::umask(*identity.umask);
    // Groups and gid are dropped before the uid, since after setresuid the process could no longer
    // change them; exit code 125 marks this step failing, 126 chdir and 127 exec.
    if (identity.account && ::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setresgid(identity.account->gid, identity.account->gid,
                                                     identity.account->gid) != 0 ||
         ::setresuid(identity.account->uid, identity.account->uid, identity.account->uid) != 0)) {
      ::_exit(125);
    }
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    // An ignored disposition survives execve, so the program starts with SIGCHLD already ignored.
    if (sigchld_ignored) ::signal(SIGCHLD, SIG_IGN);
    ::execve(c_argv[0], c_argv.data(), c_envp.data());
    ::_exit(127);
  }
  ::close(in_fd);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);

  RunResult result;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_count = 2;
  char buffer[65536];
  while (open_count > 0) {
    // A poll interrupted by a signal is retried; any other failure stops collecting output.
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // A hang-up also sets revents; the read then returns 0 and the stream is closed.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  int status = 0;
  // Retries while a signal interrupts the wait.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child killed by SIGKILL (9) gives 128 + 9 = 137.
  result.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace

bool process_alive(pid_t pid) {
  // kill with signal 0 only probes; an id that cannot be signalled, including for lack of
  // permission, counts as not alive.
  if (pid <= 0 || ::kill(pid, 0) != 0) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  auto close = line.rfind(')');
  // The state letter sits two characters after the last ')', which is searched from the end
  // because the command name may itself contain ')'; an unreadable or short line counts as alive.
  return close == std::string::npos || line.size() < close + 3 || line[close + 2] != 'Z';
}

bool gone_within(pid_t pid, std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (process_alive(pid) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Checked once more after the deadline, so the answer reflects the final state.
  return !process_alive(pid);
}

std::vector<std::string> in_pid_namespace(const std::vector<std::string>& argv) {
  // --fork makes argv's program process 1 of the new namespace, --kill-child ends it when unshare
  // dies, and --mount-proc gives it a /proc of its own.
  std::vector<std::string> wrapped{"/usr/bin/unshare", "--pid", "--fork", "--kill-child", "--mount-proc"};
  wrapped.insert(wrapped.end(), argv.begin(), argv.end());
  return wrapped;
}

namespace {

// Whether some process holds a lock on the file.
bool lock_is_held(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // A successful probe takes the lock for a moment and releases it by closing; a missing file
  // answers false.
  const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

}  // namespace

LockHolder::LockHolder(const std::string& path, bool own_pid_namespace) : path_(path) {
  // --nonblock makes flock fail at once rather than wait when the lock is already taken.
  std::vector<std::string> argv{"/usr/bin/flock", "--nonblock", path, "/bin/sleep", "600"};
  if (own_pid_namespace) argv = in_pid_namespace(argv);
  pid_ = ::fork();
  // Its own process group lets end() kill the holder and everything it started with one signal to
  // -pid_.
  if (pid_ == 0) {
    ::setpgid(0, 0);
    std::vector<char*> args;
    for (auto& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  // Waits up to five times the slack: 5 s, or 30 s in the sanitizer build.
  const auto until = std::chrono::steady_clock::now() + kTimingSlack * 5;
  // holds_ is set on every try; if fork failed, pid_ is negative, the loop never runs, and holds_
  // stays false.
  while (pid_ > 0 && !(holds_ = lock_is_held(path)) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void LockHolder::end() {
  // Makes end safe to call twice, including from the destructor after an explicit call.
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
  holds_ = false;
  // The holder's children die a moment after it.
  const auto until = std::chrono::steady_clock::now() + kTimingSlack * 5;
  // Returns once the kernel has released the lock, or after the same bound as the constructor.
  while (lock_is_held(path_) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

pid_t ended_process_id() {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  // After the reap the id is free, though the kernel may hand it out again later.
  return pid;
}

std::optional<std::string> pid_namespace_unavailable() {
  // The lambda runs once; every later call returns the cached answer.
  static const std::optional<std::string> reason = []() -> std::optional<std::string> {
    if (::access("/usr/bin/unshare", X_OK) != 0) return "no /usr/bin/unshare";
    // A shell printing its own $$ as 1 proves it ran as the first process of a new namespace.
    RunResult r = run_process(in_pid_namespace({"/bin/sh", "-c", "echo $$"}), {"PATH=/usr/bin:/bin"}, "/", "");
    if (r.code != 0 || r.out != "1\n") return "this system does not let the tests make a PID namespace: " + r.err;
    return std::nullopt;
  }();
  return reason;
}

}  // namespace vesk::test
