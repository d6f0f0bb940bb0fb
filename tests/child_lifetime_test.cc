// The programs vesk starts, seen from outside: what they inherit, and what becomes of
// them when vesk is told to stop or dies.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "git_world.h"
#include "harness.h"

namespace vesk::test {
namespace {

using namespace std::chrono_literals;

// The pid a script wrote (through a rename, so never half written), once it is there.
pid_t wait_for_pid(const std::string& path, std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (true) {
    std::ifstream in(path);
    pid_t pid = 0;
    if (in >> pid && pid > 0) return pid;
    if (std::chrono::steady_clock::now() >= until) return -1;
    std::this_thread::sleep_for(5ms);
  }
}

// vesk started in the background, as a host or a terminal starts it: the stop signals
// at their default disposition (SIGINT ignored, as for a background job, when asked),
// standard input from a file, its output dropped.
pid_t start_vesk(const World& world, const std::vector<std::string>& args, const std::string& input,
                 bool interrupt_ignored = false) {
  const std::string input_path = world.root + "/stdin";
  {
    std::ofstream out(input_path, std::ios::binary);
    out << input;
  }
  std::vector<std::string> argv = {vesk_binary()};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> envp = world.environment();
  std::vector<char*> c_argv = exec_words(argv), c_envp = exec_words(envp);
  pid_t pid = ::fork();
  if (pid == 0) {
    int in = ::open(input_path.c_str(), O_RDONLY);
    int null = ::open("/dev/null", O_WRONLY);
    if (in < 0 || null < 0 || ::chdir(world.work.c_str()) != 0) ::_exit(126);
    ::dup2(in, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::signal(sig, SIG_DFL);
    if (interrupt_ignored) ::signal(SIGINT, SIG_IGN);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(c_argv[0], c_argv.data(), c_envp.data());
    ::_exit(127);
  }
  return pid;
}

// The wait status of vesk, or -1 when it did not end in time (it is killed then).
int wait_for_exit(pid_t pid, std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (std::chrono::steady_clock::now() < until) {
    if (::waitpid(pid, &status, WNOHANG) == pid) return status;
    std::this_thread::sleep_for(5ms);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return -1;
}

// A handler at session start and an agent's runner, each a script that starts a
// background process, writes both pids and waits: the child and its group.
struct LifetimeWorld : World {
  LifetimeWorld() {
    write(home + "/.config/vesk/trusted", work + "\n", 0600);
    const std::string script = root + "/bin/child";
    write(script,
          "#!/bin/sh\n"
          "sleep 30 & echo $! > ../grandchild.tmp; mv ../grandchild.tmp ../grandchild\n"
          "echo $$ > ../child.tmp; mv ../child.tmp ../child\n"
          "wait\n",
          0755);
    write(home + "/.config/vesk/handlers.yml",
          "handlers:\n  - name: h\n    events: [session_start]\n    every: {prompts: 1}\n    timeout_ms: 2000\n"
          "    command: [" + script + "]\n");
    write(home + "/.config/vesk/vesk.yml",
          "agents:\n  - name: reviewer\n    timeout_ms: 60000\n    runner: [" + script + "]\n");
  }
  pid_t child(std::chrono::milliseconds limit) const { return wait_for_pid(root + "/child", limit); }
  pid_t grandchild() const { return wait_for_pid(root + "/grandchild", 0ms); }
};

const std::string kSessionStart = R"({"hook_event_name":"SessionStart","session_id":"s1","source":"startup"})";

// Told to stop, vesk ends its child's process group first and then ends as the signal
// asks; killed outright, it takes its child with it.
TEST(ChildLifetime, TheChildEndsWithVesk) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    int signal;
    bool grandchild_goes;  // the whole group, or only the child vesk started
  };
  const Case cases[] = {
      {"a host ends a slow hook", {"hook"}, kSessionStart, SIGTERM, true},
      {"the terminal hangs up on a hook", {"hook"}, kSessionStart, SIGHUP, true},
      {"Ctrl-C during a run", {"run", "reviewer"}, "", SIGINT, true},
      {"a run is ended", {"run", "reviewer"}, "", SIGTERM, true},
      {"a run is killed outright", {"run", "reviewer"}, "", SIGKILL, false},
      {"a hook is killed outright", {"hook"}, kSessionStart, SIGKILL, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LifetimeWorld world;
    pid_t vesk = start_vesk(world, c.args, c.input);
    ASSERT_GT(vesk, 0);
    pid_t child = world.child(10s);
    pid_t grandchild = world.grandchild();
    ASSERT_GT(child, 0);
    ASSERT_GT(grandchild, 0);
    ::kill(vesk, c.signal);
    int status = wait_for_exit(vesk, 10s);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;
    EXPECT_TRUE(gone_within(child, 2s));
    if (c.grandchild_goes) {
      EXPECT_TRUE(gone_within(grandchild, 2s));
    }
    // Nothing is left running, whatever the outcome.
    ::kill(-child, SIGKILL);
    ::kill(child, SIGKILL);
    ::kill(grandchild, SIGKILL);
    EXPECT_TRUE(gone_within(grandchild, 2s));
  }
}

// Started with SIGINT ignored, as a background job is, vesk and its child keep ignoring
// it; the other stop signals still end both.
TEST(ChildLifetime, AnIgnoredInterruptStaysIgnored) {
  LifetimeWorld world;
  pid_t vesk = start_vesk(world, {"run", "reviewer"}, "", true);
  ASSERT_GT(vesk, 0);
  pid_t child = world.child(10s);
  pid_t grandchild = world.grandchild();
  ASSERT_GT(child, 0);
  ::kill(vesk, SIGINT);
  std::this_thread::sleep_for(200ms);
  int status = 0;
  const pid_t ended = ::waitpid(vesk, &status, WNOHANG);
  EXPECT_EQ(ended, 0);
  EXPECT_TRUE(process_alive(child));
  if (ended == 0) {
    ::kill(vesk, SIGTERM);
    status = wait_for_exit(vesk, 10s);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_TRUE(gone_within(child, 2s));
    EXPECT_TRUE(gone_within(grandchild, 2s));
  }
  ::kill(-child, SIGKILL);
  ::kill(child, SIGKILL);
  ::kill(grandchild, SIGKILL);
}

// A child gets standard input, output and error and no other descriptor of vesk's
// caller; a git gate still gets the caller's own three.
TEST(ChildLifetime, ChildrenGetOnlyTheStandardDescriptors) {
  // ls lists its own descriptors: the three, and the one it reads the listing with.
  const std::string own = "0\n1\n2\n3\n";
  const std::vector<std::string> leaking = {"/bin/sh", "-c", "exec 7</dev/null 9>/dev/null; exec \"$0\" \"$@\"",
                                            vesk_binary()};
  auto run_leaking = [&](const World& world, std::vector<std::string> args, const std::string& input) {
    std::vector<std::string> argv = leaking;
    argv.insert(argv.end(), args.begin(), args.end());
    return world.exec(argv, input);
  };
  {
    SCOPED_TRACE("a handler");
    World world;
    world.write(world.home + "/.config/vesk/trusted", world.work + "\n", 0600);
    world.write(world.home + "/.config/vesk/handlers.yml",
                "handlers:\n  - name: h\n    events: [session_start]\n    every: {prompts: 1}\n    timeout_ms: 2000\n"
                "    command: [/bin/ls, /proc/self/fd]\n");
    RunResult r = run_leaking(world, {"hook"}, kSessionStart);
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find(R"(\n0\n1\n2\n3")"), std::string::npos) << r.out;
  }
  {
    SCOPED_TRACE("an agent's context command and runner");
    World world;
    world.write(world.home + "/.config/vesk/trusted", world.work + "\n", 0600);
    world.write(world.root + "/bin/runner", "#!/bin/sh\ncat > ../context\necho 'vesk-verdict: pass'\n", 0755);
    world.write(world.home + "/.config/vesk/vesk.yml",
                "agents:\n  - name: reviewer\n    context: [/bin/ls, /proc/self/fd]\n    runner: [" + world.root +
                    "/bin/runner]\n");
    RunResult r = run_leaking(world, {"run", "reviewer"}, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(world.read(world.root + "/context"), own);
  }
  {
    SCOPED_TRACE("a git gate");
    GitWorld world;
    world.write(".vesk/vesk.yml", "git:\n  - name: fds\n    on: [pre-commit]\n    command: [/bin/ls, /proc/self/fd]\n");
    RunResult r = run_leaking(world, {"githook", "pre-commit"}, "");
    EXPECT_EQ(r.err, "vesk: pre-commit: fds\n");
    EXPECT_EQ(r.out, own);
    EXPECT_EQ(r.code, 0);
  }
}

// A git gate stays in vesk's own process group, the terminal's, so Ctrl-C reaches it.
TEST(ChildLifetime, GitGateStaysInTheTerminalsGroup) {
  GitWorld world;
  world.write("pgid", "#!/bin/sh\ncut -d ' ' -f 5 /proc/$$/stat\n", 0755);
  world.write(".vesk/vesk.yml", "git:\n  - name: group\n    on: [pre-commit]\n    command: [./pgid]\n");
  RunResult r = world.run({"githook", "pre-commit"});
  EXPECT_EQ(r.out, std::to_string(::getpgrp()) + "\n");
  EXPECT_EQ(r.code, 0);
}

}  // namespace
}  // namespace vesk::test
