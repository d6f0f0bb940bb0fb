// The frame of `vesk hook`: arguments, payload reading, adapters and exit codes.
#include <gtest/gtest.h>

#include "harness.h"
#include "run_case.h"

namespace vesk::test {
namespace {

// Each case runs in a fresh World, so nothing one case leaves in home, work or state reaches the
// next.
TEST(HookRoad, FrameCases) {
  // A million opening brackets and no closing ones: the expected answer is the same invalid-JSON
  // message as for empty input, with exit code 1.
  const std::string deep(1000000, '[');
  // Cases that name no err or code rely on RunCase's defaults for them.
  const RunCase cases[] = {
      {.name = "extra argument", .args = {"hook", "a", "b"}, .input = "{}",
       .err = "vesk: unexpected argument `a`. `vesk hook` reads its payload from stdin.\n", .code = 1},
      {.name = "empty stdin", .args = {"hook"}, .err = "vesk: invalid JSON on stdin\n", .code = 1},
      {.name = "whitespace only", .args = {"hook"}, .input = " \n\t", .err = "vesk: invalid JSON on stdin\n",
       .code = 1},
      {.name = "invalid utf-8", .args = {"hook"}, .input = "{\"a\":\"\xff\"}", .err = "vesk: cannot read stdin\n",
       .code = 1},
      {.name = "trailing garbage", .args = {"hook"}, .input = "{} x", .err = "vesk: invalid JSON on stdin\n",
       .code = 1},
      {.name = "second value", .args = {"hook"}, .input = "{} {}", .err = "vesk: invalid JSON on stdin\n", .code = 1},
      {.name = "trailing newline", .args = {"hook"}, .input = "{}\n"},
      {.name = "array payload", .args = {"hook"}, .input = "[1,2]"},
      {.name = "number payload", .args = {"hook"}, .input = "42"},
      {.name = "string payload", .args = {"hook"}, .input = "\"x\""},
      {.name = "deep nesting", .args = {"hook"}, .input = deep, .err = "vesk: invalid JSON on stdin\n", .code = 1},
      // A tool call is judged whatever a member no guard reads holds, however deep.
      {.name = "deep member of a tool call", .args = {"hook"},
       .input = R"({"hook_event_name":"PreToolUse","session_id":"s1","tool_name":"Bash","tool_input":)"
                R"({"command":"vesk trust","x":)" + std::string(100000, '[') + std::string(100000, ']') + "}}",
       .err = "vesk: refused by the guard `vesk-privileged`.\n\n`vesk trust` and `vesk allow` grant rights an agent "
              "may not grant itself. The user runs them, outside the hook: `!vesk allow <guard>` or `!vesk trust` in "
              "the harness, or from any shell.\n",
       .code = 2},
      {.name = "unsafe session", .args = {"hook"},
       .input = R"({"hook_event_name":"UserPromptSubmit","session_id":"../x"})",
       .err = "vesk: refusing an unsafe session id. Passing through.\n"},
      {.name = "empty session id", .args = {"hook"}, .input = R"({"hook_event_name":"Stop","session_id":""})",
       .err = "vesk: refusing an unsafe session id. Passing through.\n"},
      {.name = "session id not text", .args = {"hook"}, .input = R"({"hook_event_name":"Stop","session_id":7})"},
      {.name = "unknown host", .args = {"hook"}, .env = {{"VESK_HOST", "Claude-code"}},
       .input = R"({"vesk_event":"stop"})",
       .err = "vesk: no adapter named `Claude-code` (implemented: claude-code, generic). Detecting the host "
       "from the payload instead.\n"},
      {.name = "empty host", .args = {"hook"}, .env = {{"VESK_HOST", ""}}, .input = R"({})",
       .err = "vesk: no adapter named `` (implemented: claude-code, generic). Detecting the host from the "
       "payload instead.\n"},
  };
  for (const RunCase& c : cases) {
    World world;
    expect_run(world, c);
  }
}

TEST(HookRoad, LargePayloadPassesThrough) {
  World world;
  // 4 MiB of 'x' as a single JSON string; stdin comes from a file, so the whole payload is in
  // place before vesk reads it.
  std::string big(4 * 1024 * 1024, 'x');
  RunResult r = world.hook(R"({"hook_event_name":"PostToolUse","session_id":"s1","tool_response":")" +
                           big + "\"}");
  // Passing through means no message on standard error and exit code 0.
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.code, 0);
}

TEST(HookRoad, NoStateDirectoryPassesThrough) {
  World world;
  // environment() drops names whose value is nullopt, so vesk starts with none of these three
  // variables and has no place to keep state.
  world.env = {{"HOME", std::nullopt}, {"VESK_STATE_DIR", std::nullopt}, {"XDG_STATE_HOME", std::nullopt}};
  RunResult r = world.hook(R"({"hook_event_name":"SessionStart","session_id":"s1"})");
  // Even with nowhere to keep state, vesk prints nothing to standard output and exits 0.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.code, 0);
}

}  // namespace
}  // namespace vesk::test
