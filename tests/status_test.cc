// `vesk status`: the JSON line of one session's counters and armed entries.
#include <gtest/gtest.h>

#include "harness.h"
#include "state/ledger.h"
#include "state/markers.h"
#include "state/state_dir.h"

namespace vesk::test {
namespace {

const char* kNoSession =
    "vesk: no session. Pass --session, or set VESK_SESSION_ID or the host's variable (CLAUDE_CODE_SESSION_ID "
    "for claude-code).\n";
const char* kEmpty = "{\"oneshots\":[],\"pending\":[],\"prompts\":0,\"tool_calls\":0}\n";

using Env = std::map<std::string, std::optional<std::string>>;

TEST(Status, ArgumentsSessionAndStateRoot) {
  const Env no_root = {{"VESK_STATE_DIR", std::nullopt}, {"HOME", std::nullopt}, {"XDG_STATE_HOME", std::nullopt}};
  struct Case {
    const char* name;
    std::vector<std::string> args;
    Env env;
    std::string out;
    std::string err;
    int code;
  };
  const Case cases[] = {
      {"session without value", {"status", "--session"}, {}, "", "vesk: --session requires a value\n", 1},
      {"other argument", {"status", "--json"}, {}, "", "vesk: unexpected argument `--json`\n", 1},
      {"argument after a session", {"status", "--session", "a", "b"}, {}, "", "vesk: unexpected argument `b`\n", 1},
      {"no session", {"status"}, {}, "", kNoSession, 1},
      {"empty variables do not count", {"status"}, {{"VESK_SESSION_ID", ""}, {"CLAUDE_CODE_SESSION_ID", ""}}, "",
       kNoSession, 1},
      {"session before state root", {"status"}, no_root, "", kNoSession, 1},
      {"no state root", {"status", "--session", "s1"}, no_root, "",
       "vesk: no state directory. Set VESK_STATE_DIR or HOME.\n", 1},
      {"session without state", {"status", "--session", "s1"}, {}, kEmpty, "", 0},
      {"session from the host variable", {"status"}, {{"CLAUDE_CODE_SESSION_ID", "s1"}}, kEmpty, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World world;
    world.env = c.env;
    RunResult r = world.run(c.args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.code, c.code);
  }
}

TEST(Status, CountersOneShotsAndPendingEntries) {
  World world;
  StateDir state{world.state};
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(record_prompt(state, "s1"));
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(record_tool_call(state, "s1", "toolu_" + std::to_string(i)).kind, ToolCallOutcome::Counted);
  }
  ASSERT_TRUE(write_oneshot(state, "s1", "r1", "check the build", 2, 12));
  ASSERT_TRUE(write_pending_marker(state, "s1", "conventions", 10));

  RunResult r = world.run({"status", "--session", "s1"});
  EXPECT_EQ(r.out,
            "{\"oneshots\":[{\"at\":12,\"fired\":false,\"id\":\"r1\"}],\"pending\":[\"conventions\"],\"prompts\":3,"
            "\"tool_calls\":10}\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.code, 0);

  // A fired one-shot is listed with its state; one-shots by id, pending entries in byte order.
  ASSERT_TRUE(write_oneshot(state, "s1", "a0", "earlier", 0, 4));
  ASSERT_TRUE(try_mark_oneshot_fired(state, "s1", "a0"));
  ASSERT_TRUE(write_pending_marker(state, "s1", "Zeta", 10));
  r = world.run({"status", "--session", "s1"});
  EXPECT_EQ(r.out,
            "{\"oneshots\":[{\"at\":4,\"fired\":true,\"id\":\"a0\"},{\"at\":12,\"fired\":false,\"id\":\"r1\"}],"
            "\"pending\":[\"Zeta\",\"conventions\"],\"prompts\":3,\"tool_calls\":10}\n");
}

TEST(Status, WhichSessionIsReported) {
  World world;
  StateDir state{world.state};
  ASSERT_TRUE(record_prompt(state, "second"));
  ASSERT_TRUE(record_prompt(state, "../escape"));  // lands in the invalid-session directory
  ASSERT_TRUE(record_prompt(state, "../escape"));
  const std::string one = "{\"oneshots\":[],\"pending\":[],\"prompts\":1,\"tool_calls\":0}\n";
  const std::string two = "{\"oneshots\":[],\"pending\":[],\"prompts\":2,\"tool_calls\":0}\n";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    Env env;
    std::string out;
  };
  const Case cases[] = {
      {"the last --session wins", {"status", "--session", "first", "--session", "second"}, {}, one},
      {"--session before the variables", {"status", "--session", "second"}, {{"VESK_SESSION_ID", "x"}}, one},
      {"VESK_SESSION_ID before the host's", {"status"},
       {{"VESK_SESSION_ID", "second"}, {"CLAUDE_CODE_SESSION_ID", "x"}}, one},
      {"an unsafe id reads the invalid-session directory", {"status", "--session", "../other"}, {}, two},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    world.env = c.env;
    RunResult r = world.run(c.args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.code, 0);
  }
}

}  // namespace
}  // namespace vesk::test
