// Black-box harness: runs the real vesk binary in a throwaway world (its own HOME,
// working directory and state root, and an environment with nothing of the caller's).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vesk::test {

// The sanitizer build runs every process several times slower: wall-clock bounds get
// more room there, and the stress tests send fewer events (they hunt memory errors
// there; the release build carries the full load).
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSlowBuild = true;
#else
inline constexpr bool kSlowBuild = false;
#endif
inline constexpr std::chrono::milliseconds kTimingSlack{kSlowBuild ? 6000 : 1000};
inline constexpr std::size_t stress_count(std::size_t count) { return kSlowBuild ? (count + 9) / 10 : count; }

// An ordinary account to run as. As root the tests drop to `kOrdinaryUid`, which no entry in
// /etc/passwd names; otherwise the caller's own ids stand.
struct Account {
  uid_t uid;
  gid_t gid;
};
inline constexpr uid_t kOrdinaryUid = 61001;
inline constexpr uid_t kOtherUid = 61002;
// The account the tests act as: the caller when it is not root, or kOrdinaryUid.
Account ordinary_account();
// Whether the tests can act as a second account (they run as root).
bool can_switch_accounts();

// What a started process is given before exec: who it runs as and its umask.
struct Identity {
  std::optional<Account> account;  // nullopt: the caller's own
  std::optional<mode_t> umask;     // nullopt: inherited
};

struct RunResult {
  std::string out;
  std::string err;
  int code = -1;  // exit status, or 128 + signal number
};

class World {
 public:
  World();
  ~World();
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  std::string root;   // temporary directory holding everything below
  std::string home;   // $HOME
  std::string work;   // the working directory of every run
  std::string state;  // $VESK_STATE_DIR

  // Environment overrides for later runs; nullopt unsets the variable.
  std::map<std::string, std::optional<std::string>> env;
  // Later runs of vesk start with SIGCHLD ignored: the disposition survives exec, and
  // some supervisors leave it so for the programs they start.
  bool sigchld_ignored = false;
  // Who later runs (vesk and exec alike) act as, and with which umask.
  Identity identity;

  // Hands the whole world (root, home, work, state) to `account` and runs everything as it
  // from then on. As root this is how a test meets the system as an ordinary user would.
  void become(const Account& account);

  // Paths that do not start with '/' are taken below `work`.
  std::string path(const std::string& p) const;
  void write(const std::string& p, const std::string& content, mode_t mode = 0644);
  std::string read(const std::string& p) const;
  // A symbolic link at `p` (parents created) pointing at `target`, which is taken as written.
  void symlink(const std::string& target, const std::string& p);
  // A named pipe at `p` (parents created).
  void fifo(const std::string& p);
  bool exists(const std::string& p) const;

  // Runs vesk with the arguments, feeding `input` on standard input.
  RunResult run(const std::vector<std::string>& args, const std::string& input = "") const;
  // Runs vesk with a pseudo-terminal as standard input, as a person at a shell would.
  RunResult run_at_terminal(const std::vector<std::string>& args) const;
  // Runs `vesk hook` with the payload.
  RunResult hook(const std::string& payload) const { return run({"hook"}, payload); }
  // Runs any program (git, sh) in the working directory with the world's environment.
  RunResult exec(const std::vector<std::string>& argv, const std::string& input = "") const;

  // The environment a run sees.
  std::vector<std::string> environment() const;
};

// Runs argv with the environment in cwd; stdin comes from `input`.
RunResult run_process(const std::vector<std::string>& argv, const std::vector<std::string>& envp,
                      const std::string& cwd, const std::string& input, bool sigchld_ignored = false,
                      const Identity& identity = {});
// The same with a pseudo-terminal as standard input (nothing is typed into it).
RunResult run_process_at_terminal(const std::vector<std::string>& argv, const std::vector<std::string>& envp,
                                  const std::string& cwd, const Identity& identity = {});

std::string vesk_binary();

// Occurrences of `needle` in `text`, none overlapping.
inline std::size_t count_of(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
  return n;
}

// The words as execve takes them, null-terminated; they must outlive the result.
inline std::vector<char*> exec_words(std::vector<std::string>& words) {
  std::vector<char*> out;
  for (auto& word : words) out.push_back(word.data());
  out.push_back(nullptr);
  return out;
}

// `argv` run as the first process of a PID namespace of its own, with its own /proc: a
// process in a container that shares the home directory, whose id means nothing here.
// Killing the returned argv's process ends the namespace.
std::vector<std::string> in_pid_namespace(const std::vector<std::string>& argv);
// Whether this system lets the tests make a PID namespace; the reason when it does not.
std::optional<std::string> pid_namespace_unavailable();

// A process holding an exclusive lock (flock) on the file at `path` until it is ended,
// as a writer or a claiming hook does while it works; in a PID namespace of its own
// when asked. The constructor waits until the lock is held.
class LockHolder {
 public:
  LockHolder(const std::string& path, bool own_pid_namespace);
  ~LockHolder() { end(); }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;
  bool holds() const { return holds_; }
  // Kills the holder (and its namespace) and waits until the kernel has dropped the lock.
  void end();

 private:
  std::string path_;
  pid_t pid_ = -1;
  bool holds_ = false;
};

// The id of a process that has ended and been reaped: no process has it now. Seen from
// here, the id of a live process in another PID namespace can look just like it.
pid_t ended_process_id();

// Alive, and not a zombie waiting to be reaped by its new parent.
bool process_alive(pid_t pid);
// Whether the process is gone within `limit`, looking every 10 ms.
bool gone_within(pid_t pid, std::chrono::milliseconds limit);

}  // namespace vesk::test
