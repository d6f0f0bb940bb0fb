// vesk started with SIGCHLD ignored, as some supervisors leave it for the programs they
// start: every child it starts (handlers, a hook agent's commands, git entries and git
// itself) is still awaited, and its own exit status counts.
#include <gtest/gtest.h>

#include <string>

#include "git_world.h"
#include "run_case.h"

namespace vesk::test {
namespace {

// The recording gates, and one that fails with its own code.
const char* kFailingGate =
    "  - name: three\n"
    "    on: [commit-msg]\n"
    "    command: [sh, -c, 'echo failing; exit 3']\n";

TEST(IgnoredSigchld, EveryChildIsStillAwaited) {
  CloneWorld w(kRecordingGates + kFailingGate);
  w.sigchld_ignored = true;
  const std::string user_dir = w.home + "/.config/vesk";
  const std::string ok = w.root + "/bin/ok";
  w.write(ok, "#!/bin/sh\necho all good\n", 0755);
  w.write(user_dir + "/trusted", w.work + "\n", 0600);
  w.write(user_dir + "/handlers.yml",
          "handlers:\n"
          "  - {name: gate, events: [stop], command: [" + ok + "], blocks: true, timeout_ms: 2000}\n"
          "  - {name: ctx, events: [prompt], every: {prompts: 1}, command: [" + ok + "], timeout_ms: 2000}\n");
  w.write(user_dir + "/vesk.yml",
          "agents:\n"
          "  - name: reviewer\n"
          "    context: [/bin/echo, the change]\n"
          "    runner: [/bin/sh, -c, 'cat >/dev/null; echo vesk-verdict: pass']\n");
  // What the gates print for a push of main, as ci hands it to them.
  std::string pushed = "pre-push origin [" + w.origin + "]\nrefs/heads/main ";
  pushed += w.sha();
  pushed += " refs/heads/main 0000000000000000000000000000000000000000\n";

  const RunCase cases[] = {
      {.name = "a passing blocking handler lets the stop through",
       .args = {"hook"},
       .input = R"({"hook_event_name":"Stop","session_id":"s1","stop_hook_active":false})"},
      {.name = "a passing handler's output is delivered",
       .args = {"hook"},
       .input = R"({"hook_event_name":"UserPromptSubmit","session_id":"s1","prompt":"hi"})",
       .out = R"({"hookSpecificOutput":{"hookEventName":"UserPromptSubmit","additionalContext":)"
              R"("[vesk:handler:ctx]\nall good"}})"
              "\n"},
      {.name = "a hook agent's context command and runner",
       .args = {"run", "reviewer"}},
      {.name = "a passing git entry",
       .args = {"githook", "pre-commit"},
       .out = "pre-commit 0\n",
       .err = "vesk: pre-commit: lint\n"},
      {.name = "a failing git entry relays its own code",
       .args = {"githook", "commit-msg", ".git/COMMIT_EDITMSG"},
       .out = "failing\n",
       .err = "vesk: commit-msg: three\nvesk: commit-msg: `three` failed with 3\n",
       .code = 3},
      {.name = "ci asks git and runs the gates",
       .args = {"ci"},
       .out = "pre-commit 0\n" + pushed + "vesk ci: ok\n",
       .err = kGateNames},
  };
  for (const RunCase& c : cases) expect_run(w, c);
}

}  // namespace
}  // namespace vesk::test
