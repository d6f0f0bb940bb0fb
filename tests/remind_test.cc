// `vesk remind`: one-shots, stop holds, their release, and every refusal.
#include <gtest/gtest.h>

#include "harness.h"
#include "state/holds.h"
#include "state/ledger.h"
#include "state/markers.h"
#include "state/state_dir.h"

namespace vesk::test {
namespace {

const char* kNoSession =
    "vesk: no session. Pass --session, or set VESK_SESSION_ID or the host's variable (CLAUDE_CODE_SESSION_ID "
    "for claude-code).\n";
const char* kUsage =
    "vesk: usage: vesk remind <text> (--after <N> | --at stop) [--times <N>] [--id <id>] [--session <sid>]\n";

using Env = std::map<std::string, std::optional<std::string>>;

TEST(Remind, Refusals) {
  const Env session = {{"VESK_SESSION_ID", "s1"}};
  const Env no_root = {{"VESK_SESSION_ID", "s1"},
                       {"VESK_STATE_DIR", std::nullopt},
                       {"HOME", std::nullopt},
                       {"XDG_STATE_HOME", std::nullopt}};
  const std::string after = "vesk: --after requires a non-negative integer\n";
  const std::string times = "vesk: --times requires a positive integer\n";
  struct Case {
    std::vector<std::string> args;
    Env env;
    std::string err;
  };
  const Case cases[] = {
      {{"remind", "x", "--at"}, session, "vesk: --at requires a value\n"},
      {{"remind", "x", "--at", "Stop"}, session, "vesk: --at takes `stop`, not `Stop`\n"},
      {{"remind", "x", "--id"}, session, "vesk: --id requires a value\n"},
      {{"remind", "x", "--after"}, session, after},
      {{"remind", "x", "--after", ""}, session, after},
      {{"remind", "x", "--after", "+"}, session, after},
      {{"remind", "x", "--after", "-3"}, session, after},
      {{"remind", "x", "--after", "++3"}, session, after},
      {{"remind", "x", "--after", "3x"}, session, after},
      {{"remind", "x", "--after", " 3"}, session, after},
      {{"remind", "x", "--after", "18446744073709551616"}, session, after},
      {{"remind", "x", "--at", "stop", "--times"}, session, times},
      {{"remind", "x", "--at", "stop", "--times", "0"}, session, times},
      {{"remind", "x", "--at", "stop", "--times", "+0"}, session, times},
      {{"remind", "x", "--at", "stop", "--times", "4294967296"}, session, times},
      {{"remind", "x", "--at", "stop", "--times", "two"}, session, times},
      {{"remind", "x", "--session"}, {}, "vesk: --session requires a value\n"},
      {{"remind", "first", "second"}, session, "vesk: unexpected argument `second`\n"},
      {{"remind", "--soon"}, session, "vesk: unexpected argument `--soon`\n"},
      {{"remind", "--"}, session, "vesk: unexpected argument `--`\n"},
      // The first failing argument decides.
      {{"remind", "--at", "never", "--after", "x"}, session, "vesk: --at takes `stop`, not `never`\n"},
      {{"remind", "x", "--after", "1", "--times", "2"}, session, "vesk: --times applies to --at stop\n"},
      {{"remind", "--clear", "--times", "2"}, session, "vesk: --times applies to --at stop\n"},
      {{"remind"}, {}, kNoSession},
      {{"remind", "x", "--after", "1"}, {}, kNoSession},
      {{"remind", "x", "--after", "1"}, no_root, "vesk: no state directory. Set VESK_STATE_DIR or HOME.\n"},
      {{"remind"}, session, kUsage},
      {{"remind", "--after", "1"}, session, kUsage},
      {{"remind", "x"}, session, "vesk: --after is required, or use --at stop\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    World world;
    world.env = c.env;
    RunResult r = world.run(c.args);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.code, 1);
    EXPECT_FALSE(world.exists(world.state + "/s1"));  // nothing written before the checks pass
  }
}

TEST(Remind, OneShotsAreDueAfterTheCurrentCount) {
  World world;
  StateDir state{world.state};
  for (int i = 0; i < 5; ++i) ASSERT_EQ(record_tool_call(state, "s1", "t" + std::to_string(i)).kind, ToolCallOutcome::Counted);
  world.env["VESK_SESSION_ID"] = "s1";
  const std::vector<std::string> runs[] = {
      {"remind", "run the linter", "--after", "3"},
      {"remind", "--after", "+2", "-x is a text"},
      {"remind", "", "--after", "0"},
      {"remind", "mine", "--after", "1", "--id", "custom id"},
      {"remind", "far", "--after", "18446744073709551615", "--after", "18446744073709551615"},
  };
  for (const auto& args : runs) {
    SCOPED_TRACE(testing::PrintToString(args));
    RunResult r = world.run(args);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.code, 0);
  }
  std::vector<OneShot> expected = {
      {"custom_id", 6, "mine"},
      {"r1", 8, "run the linter"},
      {"r2", 7, "-x is a text"},
      {"r3", 5, ""},
      {"r5", 18446744073709551615ull, "far"},  // past the counter's range: kept at the top
  };
  EXPECT_EQ(list_oneshots(state, "s1"), expected);

  // The same id again replaces the one-shot and makes it due again.
  ASSERT_TRUE(try_mark_oneshot_fired(state, "s1", "r1"));
  ASSERT_EQ(world.run({"remind", "again", "--after", "1", "--id", "r1"}).code, 0);
  EXPECT_FALSE(is_oneshot_fired(state, "s1", "r1"));
  EXPECT_EQ(list_oneshots(state, "s1")[1], (OneShot{"r1", 6, "again"}));
}

TEST(Remind, HoldsAndTheirRelease) {
  World world;
  StateDir state{world.state};
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const Case cases[] = {
      {{"remind", "wait for CI", "--at", "stop", "--session", "s1"},
       "holding the stop as `hold`. Release it with `vesk remind --clear --id hold`.\n"},
      {{"remind", "--at", "stop", "--times", "+2", "--id", "ci", "green build", "--after", "5", "--session", "s1"},
       "holding the stop as `ci` for 2 refusal(s). Release it early with `vesk remind --clear --id ci`.\n"},
      {{"remind", "review", "--at", "stop", "--times", "4294967295", "--id", "r", "--session", "s1"},
       "holding the stop as `r` for 4294967295 refusal(s). Release it early with `vesk remind --clear --id r`.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    RunResult r = world.run(c.args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.code, 0);
  }
  std::vector<Hold> expected = {
      {"ci", "green build", 2u, 0},
      {"hold", "wait for CI", std::nullopt, 0},
      {"r", "review", 4294967295u, 0},
  };
  EXPECT_EQ(list_holds(state, "s1"), expected);
  EXPECT_TRUE(list_oneshots(state, "s1").empty());  // --after is ignored with a hold

  RunResult one = world.run({"remind", "--clear", "--id", "ci", "ignored text", "--at", "stop", "--session", "s1"});
  EXPECT_EQ(one.out, "released\n");
  EXPECT_EQ(one.code, 0);
  EXPECT_EQ(list_holds(state, "s1").size(), 2u);

  RunResult missing = world.run({"remind", "--clear", "--id", "nope", "--session", "s1"});
  EXPECT_EQ(missing.out, "released\n");
  EXPECT_EQ(missing.code, 0);

  RunResult all = world.run({"remind", "--clear", "--session", "s1"});
  EXPECT_EQ(all.out, "released\n");
  EXPECT_EQ(all.err, "");
  EXPECT_TRUE(list_holds(state, "s1").empty());
}

}  // namespace
}  // namespace vesk::test
