// `vesk status`: the JSON line of one session's counters and armed entries.
#include <gtest/gtest.h>

#include "harness.h"
#include "run_case.h"
#include "state/ledger.h"
#include "state/markers.h"
#include "state/state_dir.h"

namespace vesk::test {
namespace {

// Printed when no session id is found. The cases below show that an id can come from --session,
// VESK_SESSION_ID or CLAUDE_CODE_SESSION_ID, and that an empty variable counts as absent.
const char* kNoSession =
    "vesk: no session. Pass --session, or set VESK_SESSION_ID or the host's variable (CLAUDE_CODE_SESSION_ID "
    "for claude-code).\n";
// What status prints for a session with no recorded state: keys in alphabetical order, both lists
// empty and both counters zero.
const char* kEmpty = "{\"oneshots\":[],\"pending\":[],\"prompts\":0,\"tool_calls\":0}\n";

// Argument errors are reported first, then the missing session, then the missing state root. With
// no root and no session the session error wins, and only a known session reaches the root check.
TEST(Status, ArgumentsSessionAndStateRoot) {
  // Unsets every variable a state root is taken from in these cases.
  const Env no_root = {{"VESK_STATE_DIR", std::nullopt}, {"HOME", std::nullopt}, {"XDG_STATE_HOME", std::nullopt}};
  const RunCase cases[] = {
      {.name = "session without value", .args = {"status", "--session"}, .err = "vesk: --session requires a value\n",
       .code = 1},
      {.name = "other argument", .args = {"status", "--json"}, .err = "vesk: unexpected argument `--json`\n",
       .code = 1},
      {.name = "argument after a session", .args = {"status", "--session", "a", "b"},
       .err = "vesk: unexpected argument `b`\n", .code = 1},
      {.name = "no session", .args = {"status"}, .err = kNoSession, .code = 1},
      {.name = "empty variables do not count", .args = {"status"},
       .env = {{"VESK_SESSION_ID", ""}, {"CLAUDE_CODE_SESSION_ID", ""}}, .err = kNoSession, .code = 1},
      {.name = "session before state root", .args = {"status"}, .env = no_root, .err = kNoSession, .code = 1},
      {.name = "no state root", .args = {"status", "--session", "s1"}, .env = no_root,
       .err = "vesk: no state directory. Set VESK_STATE_DIR or HOME.\n", .code = 1},
      {.name = "session without state", .args = {"status", "--session", "s1"}, .out = kEmpty},
      {.name = "session from the host variable", .args = {"status"}, .env = {{"CLAUDE_CODE_SESSION_ID", "s1"}},
       .out = kEmpty},
  };
  for (const RunCase& c : cases) {
    // A fresh World per case, so no case reads state another left.
    World world;
    expect_run(world, c);
  }
}

TEST(Status, CountersOneShotsAndPendingEntries) {
  World world;
  StateDir state{world.state};
  // Three prompts, and ten tool calls under the distinct ids toolu_0 to toolu_9, each counted,
  // give prompts 3 and tool_calls 10.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(record_prompt(state, "s1"));
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(record_tool_call(state, "s1", "toolu_" + std::to_string(i)).kind, ToolCallOutcome::Counted);
  }
  // Status reports the last argument, 12, as the one-shot's at, and leaves its text out.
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
  // Only the fired flag changes: a0 keeps its at of 4 and is listed before r1 by id.
  ASSERT_TRUE(try_mark_oneshot_fired(state, "s1", "a0"));
  // Zeta is listed before conventions because uppercase Z (0x5A) sorts below lowercase c (0x63) in
  // byte order.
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
  // one is the state of session second; two is that of the invalid-session directory, holding both
  // prompts recorded above.
  const std::string one = "{\"oneshots\":[],\"pending\":[],\"prompts\":1,\"tool_calls\":0}\n";
  const std::string two = "{\"oneshots\":[],\"pending\":[],\"prompts\":2,\"tool_calls\":0}\n";
  // An unsafe id such as ../other reads the same invalid-session directory as ../escape, so it
  // reports two prompts.
  const RunCase cases[] = {
      {.name = "the last --session wins", .args = {"status", "--session", "first", "--session", "second"}, .out = one,
       .err = std::nullopt},
      {.name = "--session before the variables", .args = {"status", "--session", "second"},
       .env = {{"VESK_SESSION_ID", "x"}}, .out = one, .err = std::nullopt},
      {.name = "VESK_SESSION_ID before the host's", .args = {"status"},
       .env = {{"VESK_SESSION_ID", "second"}, {"CLAUDE_CODE_SESSION_ID", "x"}}, .out = one, .err = std::nullopt},
      {.name = "an unsafe id reads the invalid-session directory", .args = {"status", "--session", "../other"},
       .out = two, .err = std::nullopt},
  };
  // One World serves every case, since each case only reads the prompts recorded above.
  for (const RunCase& c : cases) expect_run(world, c);
}

}  // namespace
}  // namespace vesk::test
