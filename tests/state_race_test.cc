// Processes of one session racing through the real binary: the ledger lock keeps every
// count whole, a tool call reported many times counts once, and racing session
// commands each keep what they report as written.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "harness.h"
#include "state/holds.h"
#include "state/markers.h"
#include "state/state_dir.h"

namespace vesk::test {
namespace {

// Starts one `vesk hook` per payload, each blocked on reading its standard input, then
// hands all the payloads over at once so that the processes run their counting
// together. Returns the exit codes.
std::vector<int> hook_together(const World& world, const std::vector<std::string>& payloads) {
  std::vector<std::string> env = world.environment();
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string binary = vesk_binary();
  std::vector<pid_t> pids;
  std::vector<int> inputs;
  for (std::size_t i = 0; i < payloads.size(); ++i) {
    int in[2];
    if (::pipe2(in, O_CLOEXEC) != 0) break;
    pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(in[0], 0);
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      if (::chdir(world.work.c_str()) != 0) ::_exit(126);
      char* argv[] = {binary.data(), const_cast<char*>("hook"), nullptr};
      ::execve(argv[0], argv, envp.data());
      ::_exit(127);
    }
    ::close(in[0]);
    pids.push_back(pid);
    inputs.push_back(in[1]);
  }
  // Give every process time to reach its read of standard input.
  ::usleep(300000);
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    (void)!::write(inputs[i], payloads[i].data(), payloads[i].size());
  }
  for (int fd : inputs) ::close(fd);
  std::vector<int> codes;
  for (pid_t pid : pids) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    codes.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  }
  return codes;
}

TEST(StateRace, ConcurrentHookProcessesCountEveryEventOnce) {
  World world;
  // Earlier lines make each count read for a while, so that the processes overlap.
  constexpr int kEarlier = 5000;
  std::string earlier;
  for (int i = 0; i < kEarlier; ++i) {
    earlier.append("{\"id\":\"old").append(std::to_string(i)).append("\",\"unit\":\"tool_calls\"}\n");
  }
  world.write(world.state + "/race/ledger.jsonl", earlier);
  constexpr int kEach = 12;
  std::vector<std::string> payloads;
  for (int i = 0; i < kEach; ++i) {
    payloads.push_back(R"({"hook_event_name":"UserPromptSubmit","session_id":"race","prompt":"p"})");
    payloads.push_back(R"({"hook_event_name":"PostToolUse","session_id":"race","tool_name":"Bash",)"
                       R"("tool_use_id":"toolu_shared","tool_input":{"command":"ls"}})");
    payloads.push_back(std::string(R"({"hook_event_name":"PostToolUse","session_id":"race","tool_name":"Bash",)")
                           .append(R"("tool_use_id":"toolu_)")
                           .append(std::to_string(i))
                           .append(R"(","tool_input":{"command":"ls"}})"));
  }
  for (int code : hook_together(world, payloads)) EXPECT_EQ(code, 0);
  const std::string ledger = world.read(world.state + "/race/ledger.jsonl");
  EXPECT_EQ(count_of(ledger, "{\"unit\":\"prompts\"}\n"), static_cast<std::size_t>(kEach));
  EXPECT_EQ(count_of(ledger, "{\"id\":\"toolu_shared\",\"unit\":\"tool_calls\"}\n"), 1u);
  for (int i = 0; i < kEach; ++i) {
    std::string line = std::string("{\"id\":\"toolu_").append(std::to_string(i)).append("\",\"unit\":\"tool_calls\"}\n");
    EXPECT_EQ(count_of(ledger, line), 1u) << i;
  }
  // Nothing else: every line is whole.
  EXPECT_EQ(count_of(ledger, "\n"), static_cast<std::size_t>(kEarlier + kEach * 2 + 1));
}

// Forks one vesk per argument list; each child waits on one shared pipe and execs only
// when the parent closes it, so that all start at the same moment. Standard input is
// empty; the outputs are collected after every child ended (they are a line or two).
std::vector<RunResult> run_together(const World& world, const std::vector<std::vector<std::string>>& runs) {
  std::vector<std::string> env = world.environment();
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string binary = vesk_binary();
  int go[2];
  if (::pipe2(go, O_CLOEXEC) != 0) return {};
  struct Child {
    pid_t pid;
    int out;
    int err;
  };
  std::vector<Child> children;
  for (const auto& args : runs) {
    std::vector<std::string> argv_text = {binary};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) break;
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(go[1]);
      char byte;
      while (::read(go[0], &byte, 1) < 0) {
      }
      int null = ::open("/dev/null", O_RDONLY);
      ::dup2(null, 0);
      ::dup2(out[1], 1);
      ::dup2(err[1], 2);
      if (::chdir(world.work.c_str()) != 0) ::_exit(126);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    children.push_back({pid, out[0], err[0]});
  }
  ::close(go[0]);
  ::close(go[1]);
  auto drain = [](int fd) {
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
      if (n > 0) text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
  };
  std::vector<RunResult> results;
  for (const Child& child : children) {
    int status = 0;
    ::waitpid(child.pid, &status, 0);
    results.push_back({drain(child.out), drain(child.err),
                       WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)});
  }
  return results;
}

// Reminders scheduled from parallel tool calls: every default one-shot gets its own id,
// writers of one named one-shot leave one whole record of theirs, every hold stays, and
// racing profile selections leave one of the names.
TEST(StateRace, RacingSessionCommandsKeepEveryWrite) {
  constexpr int kRounds = 5;
  constexpr int kDefaults = 24;
  constexpr int kNamed = 6;
  const std::vector<std::string> profiles = {"a", "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb", "cccccccccccc"};
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    World world;
    world.write(".vesk/vesk.yml", "profiles: {a: {}, " + profiles[1] + ": {}, " + profiles[2] +
                                      ": {}}\ntransitions:\n  agent_may_set: [a, " + profiles[1] + ", " +
                                      profiles[2] + "]\n");
    StateDir state{world.state};
    // One-shots already there, so that the default ids start past them.
    ASSERT_TRUE(write_oneshot(state, "race", "r1", "earlier", 0, 0));
    ASSERT_TRUE(write_oneshot(state, "race", "r3", "named like a default", 0, 0));

    std::vector<std::vector<std::string>> runs;
    std::set<std::string> default_texts;
    std::set<std::string> named_texts;
    for (int i = 0; i < kDefaults; ++i) {
      std::string text = "text " + std::to_string(i);
      default_texts.insert(text);
      runs.push_back({"remind", text, "--after", "1", "--session", "race"});
    }
    for (int i = 0; i < kNamed; ++i) {
      // Lengths that differ widely, so that a mix of two records would show.
      std::string text = "named " + std::string(static_cast<std::size_t>(1 + i * 97), static_cast<char>('a' + i));
      named_texts.insert(text);
      runs.push_back({"remind", text, "--after", "2", "--id", "shared", "--session", "race"});
      runs.push_back({"remind", "hold " + std::to_string(i), "--at", "stop", "--id", "h" + std::to_string(i),
                      "--session", "race"});
    }
    for (const std::string& name : profiles) runs.push_back({"profile", "set", name, "--session", "race"});

    std::vector<RunResult> results = run_together(world, runs);
    ASSERT_EQ(results.size(), runs.size());
    for (std::size_t i = 0; i < runs.size(); ++i) {
      EXPECT_EQ(results[i].code, 0) << testing::PrintToString(runs[i]) << "\n" << results[i].err;
      EXPECT_EQ(results[i].err, "") << testing::PrintToString(runs[i]);
    }

    std::set<std::string> ids;
    std::multiset<std::string> texts;
    for (const OneShot& shot : list_oneshots(state, "race")) {
      ids.insert(shot.id);
      texts.insert(shot.text);
    }
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(kDefaults + 3));
    EXPECT_EQ(texts.count("earlier"), 1u);
    EXPECT_EQ(texts.count("named like a default"), 1u);
    for (const std::string& text : default_texts) EXPECT_EQ(texts.count(text), 1u) << text;
    ASSERT_TRUE(ids.contains("shared"));
    std::size_t named = 0;
    for (const std::string& text : named_texts) named += texts.count(text);
    EXPECT_EQ(named, 1u) << "the named one-shot is not one whole record of one writer";

    std::vector<Hold> holds = list_holds(state, "race");
    ASSERT_EQ(holds.size(), static_cast<std::size_t>(kNamed));
    for (int i = 0; i < kNamed; ++i) EXPECT_EQ(holds[static_cast<std::size_t>(i)].text, "hold " + std::to_string(i));

    auto selected = read_session_profile(state, "race");
    ASSERT_TRUE(selected.has_value());
    EXPECT_TRUE(std::find(profiles.begin(), profiles.end(), *selected) != profiles.end()) << *selected;
  }
}

}  // namespace
}  // namespace vesk::test
