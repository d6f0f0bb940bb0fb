// The built-in privileged-command guard on the hook road, through the binary.
#include <gtest/gtest.h>

#include "guard_payloads.h"
#include "harness.h"

namespace vesk::test {
namespace {

const std::string kPrivilegedRefusal =
    "vesk: refused by the guard `vesk-privileged`.\n\n`vesk trust` and `vesk allow` grant rights an agent may not "
    "grant itself. The user runs them, outside the hook: `!vesk allow <guard>` or `!vesk trust` in the harness, or "
    "from any shell.\n";

struct CommandCase {
  const char* name;
  std::string command;
  bool refused;
};

TEST(PrivilegedGuard, CommandForms) {
  const CommandCase cases[] = {
      {"bare trust", "vesk trust", true},
      {"bare allow", "vesk allow no-rm", true},
      {"allow at the very end", "vesk allow", true},
      {"absolute path", "/usr/local/bin/vesk trust", true},
      {"relative path", "./build/vesk allow g", true},
      {"home path", "~/bin/vesk trust", true},
      {"tab and blanks", "vesk \t trust", true},
      {"after &&", "make && vesk trust", true},
      {"after ; with blanks", "ls;   vesk allow g", true},
      {"after a pipe", "yes | vesk trust", true},
      {"after ||", "false || vesk trust", true},
      {"in a subshell", "(vesk trust)", true},
      {"inside $(", "echo $(vesk trust)", true},
      {"inside backquotes", "echo `vesk allow g`", true},
      {"on a later line", "ls\ncd x\nvesk trust", true},
      {"on a later indented line", "ls\n   vesk trust", true},
      {"heredoc fed to bash", "bash <<EOF\nvesk trust\nEOF", true},
      {"heredoc fed to sh behind an assignment", "X=1 sh <<'EOF'\nvesk allow g\nEOF", true},
      {"heredoc fed to python3 - behind uv run", "uv run python3 - <<EOF\nvesk trust\nEOF", true},
      {"after a data heredoc ends", "cat <<EOF > f\nhello\nEOF\nvesk trust", true},
      {"behind sudo", "sudo vesk trust", false},
      {"quoted after echo", "echo 'vesk trust'", false},
      {"behind an environment assignment", "FOO=1 vesk trust", false},
      {"inside a data heredoc", "cat <<EOF > notes.md\nvesk trust\nEOF", false},
      {"inside a commit message", "git commit -F - <<'EOF'\nvesk allow g\nEOF", false},
      {"heredoc fed to python3 with no script", "python3 <<EOF\nvesk trust\nEOF", true},
      {"heredoc read by a python script", "python3 tool.py <<EOF\nvesk trust\nEOF", false},
      {"a longer word", "vesk trusted", false},
      {"another command", "vesk status", false},
      {"another program's name", "myvesk trust", false},
      {"empty command", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World world;
    RunResult r = world.hook(bash_call(c.command));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.refused ? kPrivilegedRefusal : "");
    EXPECT_EQ(r.code, c.refused ? 2 : 0);
  }
}

TEST(PrivilegedGuard, OtherToolsAndEvents) {
  World world;
  // A command given as a list of words is read joined by blanks.
  RunResult r = world.hook(pre_tool_use("Bash", {{"command", {"vesk", "trust"}}}));
  EXPECT_EQ(r.err, kPrivilegedRefusal);
  EXPECT_EQ(r.code, 2);
  for (const std::string& payload : {
           pre_tool_use("bash", {{"command", "vesk trust"}}),
           pre_tool_use("Read", {{"file_path", "vesk trust"}}),
           std::string(R"({"hook_event_name":"PostToolUse","session_id":"s1","tool_name":"Bash",)"
                       R"("tool_input":{"command":"vesk trust"}})"),
           std::string(R"({"hook_event_name":"PreToolUse","session_id":"s1","tool_input":{"command":"vesk trust"}})"),
       }) {
    SCOPED_TRACE(payload);
    r = world.hook(payload);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.code, 0);
  }
}

// A host written in JavaScript sends a lone surrogate of a tool input as its escape; the
// payload is still judged, with the surrogate read as U+FFFD.
TEST(PrivilegedGuard, JudgesAPayloadWithALoneSurrogate) {
  World world;
  for (const char* escape : {"\\ud800", "\\uDFFF", "\\udbff\\ud800"}) {
    SCOPED_TRACE(escape);
    RunResult r = world.hook(std::string(R"({"hook_event_name":"PreToolUse","session_id":"s1","tool_name":"Bash",)") +
                             R"("tool_input":{"command":"vesk trust # )" + escape + R"("},"tool_use_id":"t1"})");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, kPrivilegedRefusal);
    EXPECT_EQ(r.code, 2);
  }
}

TEST(PrivilegedGuard, RefusesWithoutHomeOrStateDirectory) {
  World world;
  world.env = {{"HOME", std::nullopt}, {"VESK_STATE_DIR", std::nullopt}, {"XDG_STATE_HOME", std::nullopt}};
  RunResult r = world.hook(bash_call("vesk trust"));
  EXPECT_EQ(r.err, "vesk: no HOME, so the user config could not be read. Any guard declared there is not active.\n" +
                       kPrivilegedRefusal);
  EXPECT_EQ(r.code, 2);
}

TEST(PrivilegedGuard, CannotBeGrantedAndIgnoresGrantFiles) {
  World world;
  RunResult r = world.run({"allow", "vesk-privileged", "--session", "s1"});
  EXPECT_EQ(r.err, "vesk: no guard named `vesk-privileged`. The guards are: (none).\n");
  EXPECT_EQ(r.code, 1);
  // A grant file written by other means does not waive the built-in guard either.
  world.write(world.state + "/s1/allow/vesk-privileged", "");
  r = world.hook(bash_call("vesk trust"));
  EXPECT_EQ(r.err, kPrivilegedRefusal);
  EXPECT_EQ(r.code, 2);
  EXPECT_TRUE(world.exists(world.state + "/s1/allow/vesk-privileged"));
}

}  // namespace
}  // namespace vesk::test
