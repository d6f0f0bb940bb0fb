// The frame of `vesk hook`: arguments, payload reading, adapters and exit codes.
#include <gtest/gtest.h>

#include "harness.h"

namespace vesk::test {
namespace {

struct Case {
  const char* name;
  std::vector<std::string> args;
  std::string input;
  std::map<std::string, std::optional<std::string>> env;
  std::string out;
  std::string err;
  int code;
};

TEST(HookRoad, FrameCases) {
  const std::string deep(1000000, '[');
  const Case cases[] = {
      {"extra argument", {"hook", "a", "b"}, "{}", {}, "",
       "vesk: unexpected argument `a`. `vesk hook` reads its payload from stdin.\n", 1},
      {"empty stdin", {"hook"}, "", {}, "", "vesk: invalid JSON on stdin\n", 1},
      {"whitespace only", {"hook"}, " \n\t", {}, "", "vesk: invalid JSON on stdin\n", 1},
      {"invalid utf-8", {"hook"}, "{\"a\":\"\xff\"}", {}, "", "vesk: cannot read stdin\n", 1},
      {"trailing garbage", {"hook"}, "{} x", {}, "", "vesk: invalid JSON on stdin\n", 1},
      {"second value", {"hook"}, "{} {}", {}, "", "vesk: invalid JSON on stdin\n", 1},
      {"trailing newline", {"hook"}, "{}\n", {}, "", "", 0},
      {"array payload", {"hook"}, "[1,2]", {}, "", "", 0},
      {"number payload", {"hook"}, "42", {}, "", "", 0},
      {"string payload", {"hook"}, "\"x\"", {}, "", "", 0},
      {"deep nesting", {"hook"}, deep, {}, "", "vesk: invalid JSON on stdin\n", 1},
      {"unsafe session", {"hook"},
       R"({"hook_event_name":"UserPromptSubmit","session_id":"../x"})", {}, "",
       "vesk: refusing an unsafe session id. Passing through.\n", 0},
      {"empty session id", {"hook"}, R"({"hook_event_name":"Stop","session_id":""})", {}, "",
       "vesk: refusing an unsafe session id. Passing through.\n", 0},
      {"session id not text", {"hook"}, R"({"hook_event_name":"Stop","session_id":7})", {}, "", "", 0},
      {"unknown host", {"hook"}, R"({"vesk_event":"stop"})", {{"VESK_HOST", "Claude-code"}}, "",
       "vesk: no adapter named `Claude-code` (implemented: claude-code, generic). Detecting the host "
       "from the payload instead.\n",
       0},
      {"empty host", {"hook"}, R"({})", {{"VESK_HOST", ""}}, "",
       "vesk: no adapter named `` (implemented: claude-code, generic). Detecting the host from the "
       "payload instead.\n",
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World world;
    world.env = c.env;
    RunResult r = world.run(c.args, c.input);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.code, c.code);
  }
}

TEST(HookRoad, LargePayloadPassesThrough) {
  World world;
  std::string big(4 * 1024 * 1024, 'x');
  RunResult r = world.hook(R"({"hook_event_name":"PostToolUse","session_id":"s1","tool_response":")" +
                           big + "\"}");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.code, 0);
}

TEST(HookRoad, NoStateDirectoryPassesThrough) {
  World world;
  world.env = {{"HOME", std::nullopt}, {"VESK_STATE_DIR", std::nullopt}, {"XDG_STATE_HOME", std::nullopt}};
  RunResult r = world.hook(R"({"hook_event_name":"SessionStart","session_id":"s1"})");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.code, 0);
}

}  // namespace
}  // namespace vesk::test
