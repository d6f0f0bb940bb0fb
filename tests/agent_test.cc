// `vesk run <agent>`: a declared agent's context command and runner, and the verdict.
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "harness.h"

namespace vesk::test {
namespace {

// A world whose user layer declares the agent `reviewer` with the given extra keys,
// whose working directory is trusted, and with scripts in `root/bin`.
struct AgentWorld : World {
  explicit AgentWorld(const std::string& agent_keys, bool trusted = true) {
    write(home + "/.config/vesk/vesk.yml", "agents:\n  - name: reviewer\n" + agent_keys);
    if (trusted) write(home + "/.config/vesk/trusted", work + "\n", 0600);
  }
  std::string script(const std::string& name, const std::string& body) {
    std::string path = root + "/bin/" + name;
    write(path, "#!/bin/sh\n" + body + "\n", 0755);
    return path;
  }
};

// A process that has ended and waits for its new parent to reap it.
bool is_zombie(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  auto close = line.rfind(')');
  return close != std::string::npos && line.size() >= close + 3 && line[close + 2] == 'Z';
}

TEST(RunAgent, Usage) {
  World world;
  for (auto args : std::vector<std::vector<std::string>>{{"run"}, {"run", "-x", "--y"}}) {
    RunResult r = world.run(args);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "vesk: usage: vesk run <agent>\n");
    EXPECT_EQ(r.code, 1);
  }
}

TEST(RunAgent, RefusalsBeforeAnythingRuns) {
  {
    AgentWorld world("    runner: [/bin/true]\n");
    RunResult r = world.run({"run", "-v", "other", "reviewer"});
    EXPECT_EQ(r.err, "vesk: no agent named `other`. Declare it under `agents:` in $HOME/.config/vesk/vesk.yml.\n");
    EXPECT_EQ(r.code, 2);
  }
  {
    World world;  // no configuration at all
    RunResult r = world.run({"run", "reviewer"});
    EXPECT_EQ(r.err, "vesk: no agent named `reviewer`. Declare it under `agents:` in $HOME/.config/vesk/vesk.yml.\n");
    EXPECT_EQ(r.code, 2);
  }
  {
    AgentWorld world("    bogus: 1\n");
    RunResult r = world.run({"run", "reviewer"});
    EXPECT_TRUE(r.err.starts_with("vesk: the config is not valid, so the agent did not run: " + world.home +
                                  "/.config/vesk/vesk.yml"))
        << r.err;
    EXPECT_EQ(r.code, 2);
  }
  {
    AgentWorld world("    runner: [/bin/sh, -c, 'touch ran']\n", false);
    RunResult r = world.run({"run", "reviewer"});
    EXPECT_EQ(r.err, "vesk: " + world.work + " is not trusted, so `reviewer` did not run. Run `(cd " + world.work +
                         " && vesk trust)` from a terminal to allow it.\n");
    EXPECT_EQ(r.code, 2);
    EXPECT_FALSE(world.exists("ran"));
  }
}

TEST(RunAgent, Verdicts) {
  struct Case {
    const char* name;
    std::string runner_body;
    std::string err;
    int code;
  };
  const Case cases[] = {
      {"pass", "echo 'thinking'; echo 'vesk-verdict: pass'", "", 0},
      {"capital pass", "echo 'VESK-VERDICT: PASS'", "", 0},
      {"indented pass", "echo '  VESK-VERDICT: PASS'", "vesk: `reviewer` returned no verdict, so the run is refused.\n",
       2},
      {"fail with reason", "echo 'vesk-verdict: fail: tests: missing'",
       "vesk: `reviewer` refused: tests: missing\n", 2},
      {"fail without reason", "echo 'vesk-verdict: fail'", "vesk: `reviewer` refused: the agent refused the change\n",
       2},
      {"fail then pass", "echo 'vesk-verdict: fail: x'; echo 'vesk-verdict: pass'", "", 0},
      {"no verdict", "echo 'looks fine'", "vesk: `reviewer` returned no verdict, so the run is refused.\n", 2},
      {"pass but exit 1", "echo 'vesk-verdict: pass'; exit 1",
       "vesk: the runner for `reviewer` exited 1, so the run is refused.\n", 2},
      {"killed by a signal", "echo 'vesk-verdict: pass'; kill -9 $$",
       "vesk: the runner for `reviewer` was ended by SIGKILL, so the run is refused.\n", 2},
      {"crashed", "echo 'vesk-verdict: pass'; kill -SEGV $$",
       "vesk: the runner for `reviewer` was ended by SIGSEGV, so the run is refused.\n", 2},
      {"runner's own stderr passes through", "echo 'reviewing' >&2; echo 'vesk-verdict: pass'", "reviewing\n", 0},
      // Past the cap the pipe is closed, and however the runner then ends, the cap is named.
      {"output over the read cap", "trap '' PIPE; echo 'vesk-verdict: pass'; head -c 2000000 /dev/zero 2>/dev/null; exit 0",
       "vesk: the output from `reviewer` hit the read cap, so the verdict cannot be trusted.\n", 2},
      {"over the cap, then killed by SIGPIPE", "echo 'vesk-verdict: pass'; exec head -c 2000000 /dev/zero",
       "vesk: the output from `reviewer` hit the read cap, so the verdict cannot be trusted.\n", 2},
      {"over the cap in a pipeline: a shell's 141", "echo 'vesk-verdict: pass'; head -c 2000000 /dev/zero | cat",
       "vesk: the output from `reviewer` hit the read cap, so the verdict cannot be trusted.\n", 2},
      {"over the cap, then exit 1 on the failed write", "trap '' PIPE; head -c 2000000 /dev/zero 2>/dev/null || exit 1",
       "vesk: the output from `reviewer` hit the read cap, so the verdict cannot be trusted.\n", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AgentWorld world("");
    std::string runner = world.script("runner", c.runner_body);
    world.write(world.home + "/.config/vesk/vesk.yml", "agents:\n  - name: reviewer\n    runner: [" + runner + "]\n");
    RunResult r = world.run({"run", "reviewer"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.code, c.code);
  }
}

TEST(RunAgent, ContextCommand) {
  struct Case {
    const char* name;
    std::string context_body;  // empty: no context command
    std::string err;
    int code;
  };
  const Case cases[] = {
      {"context reaches the runner", "printf 'diff text'", "vesk: `reviewer` refused: diff text\n", 2},
      {"exactly the size limit", "head -c 204800 /dev/zero | tr '\\0' a", "vesk: `reviewer` refused: 204800\n", 2},
      {"one byte over", "head -c 204801 /dev/zero | tr '\\0' a",
       "vesk: the context for `reviewer` is over the 204800-byte cap.\n", 2},
      {"failing context", "echo partial; exit 3",
       "vesk: the context command for `reviewer` exited 3, so the run is refused.\n", 2},
      {"over the size limit, then exit 1", "head -c 300000 /dev/zero; exit 1",
       "vesk: the context command for `reviewer` exited 1, so the run is refused.\n", 2},
      // 2 MB, past the read cap, where the pipe is closed: however the command then ends.
      {"2 MB, killed by SIGPIPE", "exec head -c 2000000 /dev/zero",
       "vesk: the context for `reviewer` is over the 204800-byte cap.\n", 2},
      {"2 MB in a pipeline: a shell's 141", "head -c 2000000 /dev/zero | cat",
       "vesk: the context for `reviewer` is over the 204800-byte cap.\n", 2},
      {"2 MB, then exit 1 on the failed write", "trap '' PIPE; head -c 2000000 /dev/zero 2>/dev/null || exit 1",
       "vesk: the context for `reviewer` is over the 204800-byte cap.\n", 2},
      {"crashed context", "echo partial; kill -SEGV $$",
       "vesk: the context command for `reviewer` was ended by SIGSEGV, so the run is refused.\n", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AgentWorld world("");
    std::string context = world.script("context", c.context_body);
    // The runner refuses with what it read: the context itself, or its size when long.
    std::string runner = world.script(
        "runner", "input=$(cat); if [ ${#input} -gt 100 ]; then input=${#input}; fi; echo \"vesk-verdict: fail: $input\"");
    world.write(world.home + "/.config/vesk/vesk.yml",
                "agents:\n  - name: reviewer\n    context: [" + context + "]\n    runner: [" + runner + "]\n");
    RunResult r = world.run({"run", "reviewer"});
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.code, c.code);
  }
}

TEST(RunAgent, StartFailures) {
  AgentWorld world("");
  world.write(world.home + "/.config/vesk/vesk.yml",
              "agents:\n  - name: reviewer\n    context: [" + world.root + "/missing]\n");
  RunResult r = world.run({"run", "reviewer"});
  EXPECT_EQ(r.err, "vesk: the context command for `reviewer` did not run: No such file or directory\n");
  EXPECT_EQ(r.code, 2);

  world.write(world.home + "/.config/vesk/vesk.yml",
              "agents:\n  - name: reviewer\n    runner: [" + world.root + "/missing]\n");
  r = world.run({"run", "reviewer"});
  EXPECT_EQ(r.err, "vesk: the runner for `reviewer` did not run: No such file or directory\n");
  EXPECT_EQ(r.code, 2);
}

TEST(RunAgent, WithoutContextTheRunnerReadsTheNullDevice) {
  AgentWorld world("");
  std::string runner = world.script("runner", "echo \"vesk-verdict: fail: $(readlink /proc/self/fd/0)\"");
  world.write(world.home + "/.config/vesk/vesk.yml", "agents:\n  - name: reviewer\n    runner: [" + runner + "]\n");
  RunResult r = world.run({"run", "reviewer"});
  EXPECT_EQ(r.err, "vesk: `reviewer` refused: /dev/null\n");
}

TEST(RunAgent, RunnerEnvironment) {
  AgentWorld world("");
  // PWD is the shell's own.
  std::string runner = world.script("runner", "env | sort > " + world.root + "/env.txt; echo 'vesk-verdict: pass'");
  world.write(world.home + "/.config/vesk/vesk.yml",
              "agents:\n  - name: reviewer\n    runner: [" + runner +
                  "]\n    profile: strict\n    env_passthrough: [EXTRA, UNSET]\n");
  world.env["EXTRA"] = "kept";
  world.env["SECRET"] = "dropped";
  world.env["PATH"] = world.work + "/bin:/usr/bin:/bin";
  ASSERT_EQ(world.run({"run", "reviewer"}).code, 0);
  std::string env = world.read(world.root + "/env.txt");
  std::string first_id = env.substr(env.find("VESK_SESSION_ID="));
  first_id = first_id.substr(0, first_id.find('\n'));
  EXPECT_TRUE(first_id.starts_with("VESK_SESSION_ID=agent-")) << env;
  env.replace(env.find(first_id), first_id.size(), "VESK_SESSION_ID=*");
  EXPECT_EQ(env, "EXTRA=kept\nHOME=" + world.home +
                     "\nLANG=C.UTF-8\nPATH=/usr/bin:/bin\nPWD=" + world.work +
                     "\nVESK_PROFILE=strict\nVESK_SESSION_ID=*\n");

  // A fresh id every run, even within the same second.
  ASSERT_EQ(world.run({"run", "reviewer"}).code, 0);
  std::string again = world.read(world.root + "/env.txt");
  EXPECT_EQ(again.find(first_id), std::string::npos);
}

TEST(RunAgent, DefaultRunnerIsFoundOnTheFilteredPath) {
  AgentWorld world("");
  world.write(world.home + "/.config/vesk/vesk.yml", "agents:\n  - name: reviewer\n");
  // A plosk inside the working directory is never found, even first on PATH.
  world.write(world.work + "/bin/plosk", "#!/bin/sh\necho 'vesk-verdict: pass'\n", 0755);
  world.env["PATH"] = world.work + "/bin:/usr/bin:/bin";
  RunResult r = world.run({"run", "reviewer"});
  EXPECT_EQ(r.err, "vesk: the runner for `reviewer` did not run: No such file or directory\n");
  EXPECT_EQ(r.code, 2);

  world.script("plosk", "echo \"vesk-verdict: fail: $*\"");
  world.env["PATH"] = world.work + "/bin:" + world.root + "/bin:/usr/bin:/bin";
  r = world.run({"run", "reviewer"});
  EXPECT_EQ(r.err, "vesk: `reviewer` refused: run reviewer --context-file -\n");
}

TEST(RunAgent, PassthroughPathReplacesTheFilteredOne) {
  AgentWorld world("");
  world.write(world.work + "/bin/plosk", "#!/bin/sh\necho 'vesk-verdict: pass'\n", 0755);
  world.write(world.home + "/.config/vesk/vesk.yml",
              "agents:\n  - name: reviewer\n    env_passthrough: [PATH]\n");
  world.env["PATH"] = world.work + "/bin:/usr/bin:/bin";
  RunResult r = world.run({"run", "reviewer"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.code, 0);
}

TEST(RunAgent, DeadlineKillsAHangingRunner) {
  AgentWorld world("");
  std::string runner = world.script("runner", "sleep 30 & wait");
  world.write(world.home + "/.config/vesk/vesk.yml",
              "agents:\n  - name: reviewer\n    runner: [" + runner + "]\n    timeout_ms: 1500\n");
  auto begin = std::chrono::steady_clock::now();
  RunResult r = world.run({"run", "reviewer"});
  auto took = std::chrono::steady_clock::now() - begin;
  EXPECT_EQ(r.err, "vesk: the runner for `reviewer` did not run: it exceeded its 1.5s deadline\n");
  EXPECT_EQ(r.code, 2);
  EXPECT_GE(took, std::chrono::milliseconds(1500));
  EXPECT_LT(took, std::chrono::milliseconds(1500) + kTimingSlack);
}

TEST(RunAgent, ClosedOutputAndStillRunningIsKilledAtTheDeadline) {
  AgentWorld world("");
  std::string context = world.script("context", "echo context; exec >&-; sleep 30");
  world.write(world.home + "/.config/vesk/vesk.yml",
              "agents:\n  - name: reviewer\n    context: [" + context + "]\n    timeout_ms: 300\n");
  auto begin = std::chrono::steady_clock::now();
  RunResult r = world.run({"run", "reviewer"});
  auto took = std::chrono::steady_clock::now() - begin;
  EXPECT_EQ(r.err, "vesk: handler `" + context + "` outlived the flush budget. Killing it.\n" +
                       "vesk: the context command for `reviewer` was ended by SIGKILL, so the run is refused.\n");
  EXPECT_EQ(r.code, 2);
  EXPECT_LT(took, std::chrono::milliseconds(300) + kTimingSlack);
}


// A context command or runner that leaves a background process holding its standard
// output is judged as soon as it has exited: its verdict counts, and what it left in its
// process group is killed, so neither a pass nor a fail waits out the deadline.
TEST(RunAgent, ExitedCommandIsNotHeldByWhatItLeftBehind) {
  struct Case {
    const char* name;
    std::string context;  // after the background process; empty: no context command
    std::string runner;   // after the background process
    std::string err;
    int code;
  };
  const Case cases[] = {
      {"a pass verdict admits", "", "echo 'vesk-verdict: pass'", "", 0},
      {"a fail verdict refuses", "", "echo 'vesk-verdict: fail: two tests fail'",
       "vesk: `reviewer` refused: two tests fail\n", 2},
      {"a context command hands over what it printed", "echo 'the diff'",
       "test \"$(cat)\" = 'the diff' && echo 'vesk-verdict: pass'", "", 0},
      {"a failing context command refuses", "echo partial; exit 4", "echo 'vesk-verdict: pass'",
       "vesk: the context command for `reviewer` exited 4, so the run is refused.\n", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AgentWorld world("");
    std::string keys = "    timeout_ms: 5000\n    runner: [" +
                       world.script("runner", "sleep 30 & echo $! > ../runner-pid; " + c.runner) + "]\n";
    if (!c.context.empty()) {
      keys += "    context: [" + world.script("context", "sleep 30 & echo $! > ../context-pid; " + c.context) + "]\n";
    }
    world.write(world.home + "/.config/vesk/vesk.yml", "agents:\n  - name: reviewer\n" + keys);
    RunResult r = world.run({"run", "reviewer"});
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.code, c.code);
    for (const char* file : {"runner-pid", "context-pid"}) {
      if (!world.exists(world.root + "/" + file)) continue;
      int pid = std::atoi(world.read(world.root + "/" + file).c_str());
      ASSERT_GT(pid, 0);
      // Killed with the group: gone once the kernel has delivered the signal.
      for (int i = 0; i < 200 && ::kill(pid, 0) == 0 && !is_zombie(pid); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      EXPECT_TRUE(::kill(pid, 0) != 0 || is_zombie(pid)) << file;
      ::kill(pid, SIGKILL);
    }
  }
}

}  // namespace
}  // namespace vesk::test
