// A command's last moments, seen from outside: what it printed through a process it
// started is still delivered after it exits, a daemon that left its group on purpose
// lives on, and the terminal can never stop a handler or a runner.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

namespace vesk::test {
namespace {

using namespace std::chrono_literals;

// A trusted working directory, with scripts in `root/bin`.
struct ExitWorld : World {
  ExitWorld() { write(home + "/.config/vesk/trusted", work + "\n", 0600); }

  std::string script(const std::string& name, const std::string& body, const std::string& shell = "/bin/sh") {
    std::string path = root + "/bin/" + name;
    write(path, "#!" + shell + "\n" + body + "\n", 0755);
    return path;
  }
  void handler(const std::string& keys) { write(home + "/.config/vesk/handlers.yml", "handlers:\n  - name: h\n" + keys); }
  void agent(const std::string& keys) { write(home + "/.config/vesk/vesk.yml", "agents:\n  - name: reviewer\n" + keys); }
};

std::string session_start(int session) {
  return R"({"vesk_event":"session_start","session_id":"s)" + std::to_string(session) + R"("})";
}
std::string stop(int session) {
  return R"({"vesk_event":"stop","session_id":"s)" + std::to_string(session) + R"("})";
}

// A script that logs the usual bash way, through a tee in its own process group: what it
// prints is still inside the tee when the script exits, and must reach vesk all the same.
// Each form runs `runs` times, so that losing the race now and then cannot pass unseen.
void expect_output_still_in_a_tee_is_kept(int runs) {
  const std::string logged = "exec > >(tee -a ../log)\n";
  {
    SCOPED_TRACE("a handler's context");
    ExitWorld world;
    world.handler("    events: [session_start]\n    every: {prompts: 1}\n    timeout_ms: 2000\n    command: [" +
                  world.script("h", logged + "echo 'branch main, 3 files changed'", "/bin/bash") + "]\n");
    for (int i = 0; i < runs; ++i) {
      RunResult r = world.hook(session_start(i));
      ASSERT_EQ(r.out, R"({"event":"session_start","context":"[vesk:handler:h]\nbranch main, 3 files changed"})"
                       "\n") << "run " << i;
      ASSERT_EQ(r.err, "");
    }
  }
  {
    SCOPED_TRACE("a blocking handler's failure text");
    ExitWorld world;
    world.handler("    events: [stop]\n    blocks: true\n    timeout_ms: 2000\n    command: [" +
                  world.script("h", logged + "echo '2 tests failed'; exit 1", "/bin/bash") + "]\n");
    for (int i = 0; i < runs; ++i) {
      RunResult r = world.hook(stop(i));
      ASSERT_EQ(r.err,
                "vesk: handler `h` failed. \nvesk: the handler `h` failed, so this is not done.\n\n"
                "[vesk:handler:h]\n2 tests failed\n")
          << "run " << i;
      ASSERT_EQ(r.code, 2);
    }
  }
  {
    SCOPED_TRACE("a runner's pass verdict");
    ExitWorld world;
    world.agent("    timeout_ms: 20000\n    runner: [" +
                world.script("runner", logged + "echo 'reviewing'; echo 'vesk-verdict: pass'", "/bin/bash") + "]\n");
    for (int i = 0; i < runs; ++i) {
      RunResult r = world.run({"run", "reviewer"});
      ASSERT_EQ(r.err, "") << "run " << i;
      ASSERT_EQ(r.code, 0);
    }
  }
}

// A handler that starts a daemon: one that leaves the group with setsid lives on, its
// output redirected or not, even when the handler exits before the daemon has left;
// nohup keeps the group, so the daemon dies with what the handler left behind. Each
// form runs `runs` times.
void expect_a_daemon_that_left_the_group_lives_on(int runs) {
  struct Case {
    const char* name;
    std::string start;
    bool lives;
  };
  const Case cases[] = {
      {"setsid", "setsid sleep 30 &", true},
      {"setsid, output redirected", "setsid sleep 30 >/dev/null 2>&1 &", true},
      {"nohup", "nohup sleep 30 >/dev/null 2>&1 &", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExitWorld world;
    world.handler("    events: [session_start]\n    every: {prompts: 1}\n    timeout_ms: 2000\n    command: [" +
                  world.script("h", c.start + " echo $! > ../pid; echo started") + "]\n");
    for (int i = 0; i < runs; ++i) {
      RunResult r = world.hook(session_start(i));
      EXPECT_EQ(r.out, R"({"event":"session_start","context":"[vesk:handler:h]\nstarted"})"
                       "\n");
      EXPECT_EQ(r.err, "");
      const pid_t daemon = std::stoi(world.read(world.root + "/pid"));
      ASSERT_GT(daemon, 0);
      if (c.lives) {
        EXPECT_TRUE(process_alive(daemon)) << "run " << i;
      } else {
        EXPECT_TRUE(gone_within(daemon, 2s)) << "run " << i;
      }
      ::kill(daemon, SIGKILL);
    }
  }
}

// How long a command that has exited may be held by what it left running in its group:
// the quiet spell and its longest extension, 50 + 250 ms.
constexpr std::chrono::milliseconds kLongestGrace{300};

// A job left behind that never ends and never writes (a warm-up loop, `make &`): the
// helper answers within the grace after it exits, not at its deadline, and the job dies
// with the group.
TEST(ChildExit, ABusyJobLeftBehindCostsTheGraceNotTheDeadline) {
  const std::string busy = "sh -c 'while :; do :; done' >/dev/null 2>&1 & echo $! > ../busy-pid; ";
  enum class Leaves { AHandler, ARunner, AContextCommand };
  struct Case {
    const char* name;
    Leaves who;
    std::string payload;  // empty: `vesk run reviewer`
    std::string out;
  };
  const Case cases[] = {
      {"a handler at session start, whose budget is 2000 ms", Leaves::AHandler, session_start(1),
       R"({"event":"session_start","context":"[vesk:handler:h]\nready\n\n[vesk:handler:next]\nnext"})"
       "\n"},
      {"a handler at a prompt, whose budget the next handler still shares", Leaves::AHandler,
       R"({"vesk_event":"prompt","session_id":"s1"})",
       R"({"event":"prompt","context":"[vesk:handler:h]\nready\n\n[vesk:handler:next]\nnext"})"
       "\n"},
      {"a runner, with a deadline of 5 s", Leaves::ARunner, "", ""},
      {"a context command, with a deadline of 5 s", Leaves::AContextCommand, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExitWorld world;
    switch (c.who) {
      case Leaves::AHandler:
        world.write(world.home + "/.config/vesk/handlers.yml",
                    "handlers:\n"
                    "  - name: h\n    events: [session_start, prompt]\n    every: {prompts: 1}\n"
                    "    timeout_ms: 100\n    command: [" +
                        world.script("h", busy + "echo ready") +
                        "]\n"
                        "  - name: next\n    events: [session_start, prompt]\n    every: {prompts: 1}\n"
                        "    timeout_ms: 2000\n    command: [" +
                        world.script("next", "echo next") + "]\n");
        break;
      case Leaves::ARunner:
        world.agent("    timeout_ms: 5000\n    runner: [" + world.script("runner", busy + "echo 'vesk-verdict: pass'") +
                    "]\n");
        break;
      case Leaves::AContextCommand:
        world.agent("    timeout_ms: 5000\n    context: [" + world.script("context", busy + "echo 'the diff'") +
                    "]\n    runner: [" +
                    world.script("runner", "test \"$(cat)\" = 'the diff' && echo 'vesk-verdict: pass'") + "]\n");
        break;
    }
    const auto begin = std::chrono::steady_clock::now();
    RunResult r = c.payload.empty() ? world.run({"run", "reviewer"}) : world.hook(c.payload);
    const auto took = std::chrono::steady_clock::now() - begin;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.code, 0);
    EXPECT_LT(took, kLongestGrace + kTimingSlack);
    const pid_t job = std::stoi(world.read(world.root + "/busy-pid"));
    EXPECT_TRUE(gone_within(job, 2s));
    if (process_alive(job)) ::kill(job, SIGKILL);
  }
}

// Where vesk cannot look at a handler's group (a sandbox that hides /proc), it waits
// one quiet spell after the handler exits, not the handler's whole deadline.
TEST(ChildExit, WithoutProcAHandlerWaitsOneSpell) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers' own runtime cannot work without /proc";
#endif
  struct Case {
    const char* name;
    std::string hide;  // run in a mount namespace of its own, before vesk starts
    std::string as;    // what runs vesk
  };
  const Case cases[] = {
      {"an empty file system over /proc", "mount -t tmpfs none /proc", ""},
      // Without a capability, even the root account is refused an unreadable directory.
      {"a /proc that cannot be opened", "mount -t tmpfs -o mode=000 none /proc",
       "/usr/bin/setpriv --bounding-set=-all --inh-caps=-all"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // As root, or as the root of a user namespace of its own.
    std::vector<std::string> argv = {"/usr/bin/unshare", ::geteuid() == 0 ? "-m" : "-rm", "/bin/sh", "-c",
                                     c.hide + " && [ ! -e /proc/self ] && exec " + c.as + " \"$0\" \"$@\""};
    {
      World probe;
      std::vector<std::string> probe_argv = argv;
      probe_argv.push_back("/bin/true");
      if (RunResult r = probe.exec(probe_argv); r.code != 0) {
        GTEST_SKIP() << "this system does not let the tests hide /proc in a mount namespace of their own: " << r.err;
      }
    }
    ExitWorld world;
    world.handler("    events: [session_start]\n    every: {prompts: 1}\n    timeout_ms: 2000\n    command: [" +
                  world.script("h", "echo 'branch main'") + "]\n");
    argv.insert(argv.end(), {vesk_binary(), "hook"});
    const auto begin = std::chrono::steady_clock::now();
    RunResult r = world.exec(argv, session_start(1));
    const auto took = std::chrono::steady_clock::now() - begin;
    EXPECT_EQ(r.out, R"({"event":"session_start","context":"[vesk:handler:h]\nbranch main"})"
                     "\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.code, 0);
    // One spell of 50 ms, with room for a loaded machine; the deadline is 2000 ms.
    EXPECT_LT(took, 50ms + kTimingSlack);
  }
}

TEST(ChildExit, OutputStillInATeeAtExitIsKept) { expect_output_still_in_a_tee_is_kept(static_cast<int>(stress_count(30))); }

TEST(ChildExit, ADaemonThatLeftTheGroupLivesOn) { expect_a_daemon_that_left_the_group_lives_on(static_cast<int>(stress_count(20))); }

// Two busy loops on one CPU for the life of the object; the calling thread moves to that
// CPU, and so does everything it starts: a machine loaded with twice as many busy loops
// as CPUs, as vesk and its children see it, while the other CPUs stay free.
class LoadedCpu {
 public:
  LoadedCpu() {
    ::sched_getaffinity(0, sizeof allowed_, &allowed_);
    int cpu = 0;
    while (cpu < CPU_SETSIZE && !CPU_ISSET(cpu, &allowed_)) ++cpu;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    if (::sched_setaffinity(0, sizeof one, &one) != 0) throw std::runtime_error("sched_setaffinity failed");
    for (pid_t& loop : loops_) {
      loop = ::fork();
      if (loop == 0) {
        ::execl("/bin/sh", "sh", "-c", "while :; do :; done", static_cast<char*>(nullptr));
        ::_exit(127);
      }
    }
  }
  ~LoadedCpu() {
    for (pid_t loop : loops_) {
      if (loop <= 0) continue;
      ::kill(loop, SIGKILL);
      ::waitpid(loop, nullptr, 0);
    }
    ::sched_setaffinity(0, sizeof allowed_, &allowed_);
  }
  LoadedCpu(const LoadedCpu&) = delete;
  LoadedCpu& operator=(const LoadedCpu&) = delete;

 private:
  cpu_set_t allowed_;
  pid_t loops_[2] = {-1, -1};
};

// The processes a command starts last still get their time on a loaded machine: a tee
// finishes its output and a setsid daemon leaves the group within the grace.
TEST(ChildExit, TeeAndDaemonsHoldOnALoadedMachine) {
  LoadedCpu load;
  expect_output_still_in_a_tee_is_kept(static_cast<int>(stress_count(10)));
  expect_a_daemon_that_left_the_group_lives_on(static_cast<int>(stress_count(10)));
}

// vesk as a person runs it in a shell: a pseudo-terminal as its controlling terminal, on
// all three descriptors (standard input from `input` when given), with `stty tostop`. Answers what the terminal showed (line ends
// as the terminal writes them) and how long vesk took.
struct TerminalRun {
  std::string shown;
  int code = -1;
  std::chrono::milliseconds took{};
};

TerminalRun run_in_terminal(const World& world, const std::vector<std::string>& args, const std::string& input = "") {
  int master = -1, slave = -1;
  if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
  termios modes{};
  ::tcgetattr(slave, &modes);
  modes.c_lflag |= TOSTOP;
  ::tcsetattr(slave, TCSANOW, &modes);
  std::vector<std::string> argv = {vesk_binary()};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> envp = world.environment();
  std::vector<char*> c_argv = exec_words(argv), c_envp = exec_words(envp);
  const auto begin = std::chrono::steady_clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(master);
    if (::setsid() < 0 || ::ioctl(slave, TIOCSCTTY, 0) != 0 || ::chdir(world.work.c_str()) != 0) ::_exit(126);
    for (int fd = 0; fd < 3; ++fd) ::dup2(slave, fd);
    if (slave > 2) ::close(slave);
    if (!input.empty()) {
      int in = ::open(input.c_str(), O_RDONLY);
      if (in < 0 || ::dup2(in, 0) < 0) ::_exit(126);
      ::close(in);
    }
    ::execve(c_argv[0], c_argv.data(), c_envp.data());
    ::_exit(127);
  }
  ::close(slave);
  TerminalRun run;
  int status = 0;
  const auto give_up = begin + 60s;
  while (true) {
    pollfd entry = {master, POLLIN, 0};
    if (::poll(&entry, 1, 20) > 0) {
      char buffer[4096];
      ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n > 0) {
        run.shown.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
    }
    if (::waitpid(pid, &status, WNOHANG) == pid) break;
    if (std::chrono::steady_clock::now() > give_up) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
  }
  run.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
  ::close(master);
  run.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

// A runner or a handler that writes to the terminal, or asks on /dev/tty, is never
// stopped by it: the terminal is not theirs, so vesk answers at once instead of waiting
// out the deadline of a stopped child.
TEST(ChildExit, TheTerminalNeverStopsAChild) {
  struct Case {
    const char* name;
    std::string agent_body;  // a runner; empty: a handler at session start
    std::string handler_body;
    std::string shown;  // a part of what the terminal shows
    int code;
  };
  const Case cases[] = {
      {"a runner that writes to the terminal", "echo 'reviewing the change' >&2; echo 'vesk-verdict: pass'", "",
       "reviewing the change", 0},
      {"a runner that asks on /dev/tty", "read answer < /dev/tty || exit 1; echo 'vesk-verdict: pass'", "",
       "vesk: the runner for `reviewer` exited 1, so the run is refused.", 2},
      {"a handler that asks on /dev/tty", "",
       "if read answer < /dev/tty; then echo \"read $answer\"; else echo 'no terminal'; fi 2>/dev/null",
       R"("context":"[vesk:handler:h]\nno terminal")", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExitWorld world;
    TerminalRun run;
    if (!c.agent_body.empty()) {
      world.agent("    timeout_ms: 30000\n    runner: [" + world.script("runner", c.agent_body) + "]\n");
      run = run_in_terminal(world, {"run", "reviewer"});
    } else {
      world.handler("    events: [session_start]\n    every: {prompts: 1}\n    timeout_ms: 2000\n    command: [" +
                    world.script("h", c.handler_body) + "]\n");
      world.write(world.root + "/payload", session_start(1));
      run = run_in_terminal(world, {"hook"}, world.root + "/payload");
    }
    EXPECT_NE(run.shown.find(c.shown), std::string::npos) << run.shown;
    EXPECT_EQ(run.code, c.code) << run.shown;
    EXPECT_LT(run.took, kTimingSlack);
  }
}

}  // namespace
}  // namespace vesk::test
