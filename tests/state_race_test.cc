// Hook processes of one session racing through the real binary: the ledger lock keeps
// every count whole, and a tool call reported many times counts once.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "harness.h"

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

std::size_t count_lines(const std::string& text, const std::string& line) {
  std::size_t count = 0;
  for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + line.size())) ++count;
  return count;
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
  EXPECT_EQ(count_lines(ledger, "{\"unit\":\"prompts\"}\n"), static_cast<std::size_t>(kEach));
  EXPECT_EQ(count_lines(ledger, "{\"id\":\"toolu_shared\",\"unit\":\"tool_calls\"}\n"), 1u);
  for (int i = 0; i < kEach; ++i) {
    std::string line = std::string("{\"id\":\"toolu_").append(std::to_string(i)).append("\",\"unit\":\"tool_calls\"}\n");
    EXPECT_EQ(count_lines(ledger, line), 1u) << i;
  }
  // Nothing else: every line is whole.
  EXPECT_EQ(count_lines(ledger, "\n"), static_cast<std::size_t>(kEarlier + kEach * 2 + 1));
}

}  // namespace
}  // namespace vesk::test
