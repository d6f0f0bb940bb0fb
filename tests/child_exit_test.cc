// A command's last moments, seen from outside: what it printed through a process it
// started is still delivered after it exits, a daemon that left its group on purpose
// lives on, and the terminal can never stop a handler or a runner.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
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
// Each form runs many times, so that losing the race now and then cannot pass unseen.
TEST(ChildExit, OutputStillInATeeAtExitIsKept) {
  const std::string logged = "exec > >(tee -a ../log)\n";
  const int runs = static_cast<int>(stress_count(30));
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
// nohup keeps the group, so the daemon dies with what the handler left behind.
TEST(ChildExit, ADaemonThatLeftTheGroupLivesOn) {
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
  const int runs = static_cast<int>(stress_count(20));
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
