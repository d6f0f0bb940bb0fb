// `vesk remind`: one-shots, stop holds, their release, and every refusal.
#include <gtest/gtest.h>

#include "harness.h"
#include "run_case.h"
#include "state/holds.h"
#include "state/ledger.h"
#include "state/markers.h"
#include "state/state_dir.h"

namespace vesk::test {
namespace {

// The exact stderr a run must give when no session is named by `--session` or by the environment.
// Cases that pass no `.env` share it, and so does the bare `remind`.
const char* kNoSession =
    "vesk: no session. Pass --session, or set VESK_SESSION_ID or the host's variable (CLAUDE_CODE_SESSION_ID "
    "for claude-code).\n";
// The usage line a run must give when no reminder text is given. Both `remind` alone and `remind
// --after 1` reach it once a session is known.
const char* kUsage =
    "vesk: usage: vesk remind <text> (--after <N> | --at stop) [--times <N>] [--id <id>] [--session <sid>]\n";

// The table's order fixes the precedence of refusals. Malformed options refuse first, even
// `--session` with no value and no session. Then a missing session, then a missing state root,
// then missing text, then a missing `--after` or `--at stop`.
TEST(Remind, Refusals) {
  const Env session = {{"VESK_SESSION_ID", "s1"}};
  // Every variable set to std::nullopt, so the environment offers no place for state. The run must
  // then stop with the state-directory refusal.
  const Env no_root = {{"VESK_SESSION_ID", "s1"},
                       {"VESK_STATE_DIR", std::nullopt},
                       {"HOME", std::nullopt},
                       {"XDG_STATE_HOME", std::nullopt}};
  // Refusals for `--after`: empty, a lone sign, negative, a doubled sign, trailing letters, a
  // leading blank, and 18446744073709551616, which is 2^64, one past the largest value. The next
  // test accepts 18446744073709551615 and `+2`.
  const std::string after = "vesk: --after requires a non-negative integer\n";
  // `--times` refuses 0 and `+0`, and 4294967296, which is 2^32. The hold test accepts 4294967295,
  // so the range is 1 to 2^32-1.
  const std::string times = "vesk: --times requires a positive integer\n";
  const RunCase cases[] = {
      {.args = {"remind", "x", "--at"}, .env = session, .err = "vesk: --at requires a value\n", .code = 1},
      {.args = {"remind", "x", "--at", "Stop"}, .env = session, .err = "vesk: --at takes `stop`, not `Stop`\n",
       .code = 1},
      {.args = {"remind", "x", "--id"}, .env = session, .err = "vesk: --id requires a value\n", .code = 1},
      {.args = {"remind", "x", "--after"}, .env = session, .err = after, .code = 1},
      {.args = {"remind", "x", "--after", ""}, .env = session, .err = after, .code = 1},
      {.args = {"remind", "x", "--after", "+"}, .env = session, .err = after, .code = 1},
      {.args = {"remind", "x", "--after", "-3"}, .env = session, .err = after, .code = 1},
      {.args = {"remind", "x", "--after", "++3"}, .env = session, .err = after, .code = 1},
      {.args = {"remind", "x", "--after", "3x"}, .env = session, .err = after, .code = 1},
      {.args = {"remind", "x", "--after", " 3"}, .env = session, .err = after, .code = 1},
      {.args = {"remind", "x", "--after", "18446744073709551616"}, .env = session, .err = after, .code = 1},
      {.args = {"remind", "x", "--at", "stop", "--times"}, .env = session, .err = times, .code = 1},
      {.args = {"remind", "x", "--at", "stop", "--times", "0"}, .env = session, .err = times, .code = 1},
      {.args = {"remind", "x", "--at", "stop", "--times", "+0"}, .env = session, .err = times, .code = 1},
      {.args = {"remind", "x", "--at", "stop", "--times", "4294967296"}, .env = session, .err = times, .code = 1},
      {.args = {"remind", "x", "--at", "stop", "--times", "two"}, .env = session, .err = times, .code = 1},
      {.args = {"remind", "x", "--session"}, .err = "vesk: --session requires a value\n", .code = 1},
      {.args = {"remind", "first", "second"}, .env = session, .err = "vesk: unexpected argument `second`\n", .code = 1},
      {.args = {"remind", "--soon"}, .env = session, .err = "vesk: unexpected argument `--soon`\n", .code = 1},
      {.args = {"remind", "--"}, .env = session, .err = "vesk: unexpected argument `--`\n", .code = 1},
      // The first failing argument decides.
      {.args = {"remind", "--at", "never", "--after", "x"}, .env = session,
       .err = "vesk: --at takes `stop`, not `never`\n", .code = 1},
      {.args = {"remind", "x", "--after", "1", "--times", "2"}, .env = session,
       .err = "vesk: --times applies to --at stop\n", .code = 1},
      {.args = {"remind", "--clear", "--times", "2"}, .env = session, .err = "vesk: --times applies to --at stop\n",
       .code = 1},
      {.args = {"remind"}, .err = kNoSession, .code = 1},
      {.args = {"remind", "x", "--after", "1"}, .err = kNoSession, .code = 1},
      {.args = {"remind", "x", "--after", "1"}, .env = no_root,
       .err = "vesk: no state directory. Set VESK_STATE_DIR or HOME.\n", .code = 1},
      {.args = {"remind"}, .env = session, .err = kUsage, .code = 1},
      {.args = {"remind", "--after", "1"}, .env = session, .err = kUsage, .code = 1},
      {.args = {"remind", "x"}, .env = session, .err = "vesk: --after is required, or use --at stop\n", .code = 1},
  };
  for (const RunCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    // A fresh World for each case, so one case's leftovers cannot hide a write made by another.
    World world;
    expect_run(world, c);
    // Each refusal happens before anything touches disk, even those that come after the session is
    // known.
    EXPECT_FALSE(world.exists(world.state + "/s1"));  // nothing written before the checks pass
  }
}

TEST(Remind, OneShotsAreDueAfterTheCurrentCount) {
  World world;
  StateDir state{world.state};
  // Five counted tool calls leave the session's counter at 5. Each one-shot is then due at 5 plus
  // its `--after`.
  for (int i = 0; i < 5; ++i) ASSERT_EQ(record_tool_call(state, "s1", "t" + std::to_string(i)).kind, ToolCallOutcome::Counted);
  world.env["VESK_SESSION_ID"] = "s1";
  // Text may come before or after the options. A one-dash text such as `-x is a text` is taken as
  // text, unlike `--soon` above. An explicitly empty text is accepted.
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
    // One-shots print nothing on success, unlike holds.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.code, 0);
  }
  // Ids r1, r2, r3 and r5 follow run position, so the fourth run, which took a custom id, still
  // uses up 4. The id `custom id` is stored as `custom_id`. Worked dues: 5+3=8, 5+2=7, 5+0=5,
  // 5+1=6. 5 plus 18446744073709551615 would wrap, so it is kept at the maximum.
  std::vector<OneShot> expected = {
      {"custom_id", 6, "mine"},
      {"r1", 8, "run the linter"},
      {"r2", 7, "-x is a text"},
      {"r3", 5, ""},
      {"r5", 18446744073709551615ull, "far"},  // past the counter's range: kept at the top
  };
  // list_oneshots returns them in id order here, which is how the expected vector is laid out.
  EXPECT_EQ(list_oneshots(state, "s1"), expected);

  // The same id again replaces the one-shot and makes it due again.
  ASSERT_TRUE(try_mark_oneshot_fired(state, "s1", "r1"));
  // Reusing id r1 after it fired, with `--after 1` at count 5.
  ASSERT_EQ(world.run({"remind", "again", "--after", "1", "--id", "r1"}).code, 0);
  EXPECT_FALSE(is_oneshot_fired(state, "s1", "r1"));
  // Index 1 is r1 in id order. It is now due at 6 with the new text, and it is no longer marked
  // fired.
  EXPECT_EQ(list_oneshots(state, "s1")[1], (OneShot{"r1", 6, "again"}));
}

TEST(Remind, HoldsAndTheirRelease) {
  World world;
  StateDir state{world.state};
  // With no `--id` the hold is named `hold`. Options may precede the text, and `+2` is read as 2.
  // With `--times` the hint says "early", since the hold also ends after that many refusals.
  const RunCase holds[] = {
      {.args = {"remind", "wait for CI", "--at", "stop", "--session", "s1"},
       .out = "holding the stop as `hold`. Release it with `vesk remind --clear --id hold --session s1`.\n"},
      {.args = {"remind", "--at", "stop", "--times", "+2", "--id", "ci", "green build", "--after", "5", "--session", "s1"},
       .out = "holding the stop as `ci` for 2 refusal(s). Release it early with `vesk remind --clear --id ci --session "
              "s1`.\n"},
      {.args = {"remind", "review", "--at", "stop", "--times", "4294967295", "--id", "r", "--session", "s1"},
       .out = "holding the stop as `r` for 4294967295 refusal(s). Release it early with `vesk remind --clear --id r "
              "--session s1`.\n"},
  };
  for (const RunCase& c : holds) expect_run(world, c);
  // The third field is the remaining refusal count, std::nullopt when no `--times` was given.
  std::vector<Hold> expected = {
      {"ci", "green build", 2u, 0},
      {"hold", "wait for CI", std::nullopt, 0},
      {"r", "review", 4294967295u, 0},
  };
  EXPECT_EQ(list_holds(state, "s1"), expected);
  EXPECT_TRUE(list_oneshots(state, "s1").empty());  // --after is ignored with a hold

  // A named clear releases only that hold. The text and `--at stop` given beside `--clear` change
  // nothing.
  RunResult one = world.run({"remind", "--clear", "--id", "ci", "ignored text", "--at", "stop", "--session", "s1"});
  EXPECT_EQ(one.out, "released\n");
  EXPECT_EQ(one.code, 0);
  EXPECT_EQ(list_holds(state, "s1").size(), 2u);

  // A mistyped id or session releases nothing, and says so.
  expect_run(world, {.args = {"remind", "--clear", "--id", "nope", "--session", "s1"},
                     .err = "vesk: no hold `nope` is held in session `s1`\n", .code = 1});
  // The id is looked up within the given session, so s1's `hold` is not found from s2.
  expect_run(world, {.args = {"remind", "--clear", "--id", "hold", "--session", "s2"},
                     .err = "vesk: no hold `hold` is held in session `s2`\n", .code = 1});
  expect_run(world, {.args = {"remind", "--clear", "--id", "ci", "--session", "s1"},
                     .err = "vesk: no hold `ci` is held in session `s1`\n", .code = 1});  // already released
  // None of the three failed clears removed anything.
  EXPECT_EQ(list_holds(state, "s1").size(), 2u);

  // `--clear` without `--id` releases every hold of the session at once.
  RunResult all = world.run({"remind", "--clear", "--session", "s1"});
  EXPECT_EQ(all.out, "released\n");
  EXPECT_EQ(all.err, "");
  EXPECT_TRUE(list_holds(state, "s1").empty());
}

// Where the session's state cannot be written, a hold is not placed and a profile's
// release, whose marker is what keeps the rule from arming, is not reported as done.
TEST(Remind, WritesThatFail) {
  World world;
  // A regular file sits where the session directory goes. Any write below it fails with ENOTDIR,
  // so each error must carry the path and that reason.
  world.write(world.state + "/s1", "a file where the session directory goes");
  // `profile-deep` is cleared by writing a marker under `released` even though no such hold was
  // placed, so its failure surfaces as a write error. A plain missing id like `hold` still gets
  // the "no hold" refusal.
  const RunCase cases[] = {
      {.args = {"remind", "x", "--at", "stop", "--session", "s1"},
       .err = "vesk: cannot write the hold: " + world.state + "/s1/holds: Not a directory\n", .code = 1},
      {.args = {"remind", "--clear", "--id", "profile-deep", "--session", "s1"},
       .err = "vesk: cannot release the hold: " + world.state + "/s1/released: Not a directory\n", .code = 1},
      {.args = {"remind", "--clear", "--id", "hold", "--session", "s1"},
       .err = "vesk: no hold `hold` is held in session `s1`\n", .code = 1},
  };
  for (const RunCase& c : cases) expect_run(world, c);
}

// The release command a hold prints, run as printed from a shell without the session
// in its environment, releases that hold.
TEST(Remind, TheReleaseHintWorksAsPrinted) {
  World world;
  StateDir state{world.state};
  // The quoted id would, if unquoted, be split at the blank, have `$HOME` expanded and end the
  // command at the semicolon. The release would then miss its hold.
  const std::vector<std::string> holds[] = {
      {"remind", "wait", "--at", "stop", "--session", "demo"},
      {"remind", "wait", "--at", "stop", "--times", "3", "--id", "ci", "--session", "demo"},
      // An id the shell would split or expand is quoted in the hint.
      {"remind", "wait", "--at", "stop", "--id", "ci $HOME; x", "--session", "demo"},
  };
  for (const auto& args : holds) {
    SCOPED_TRACE(testing::PrintToString(args));
    RunResult held = world.run(args);
    ASSERT_EQ(held.code, 0) << held.err;
    // The hint is the text between the backtick before `vesk ` and the last backtick on the line.
    // For example, "`vesk remind --clear --id hold --session demo`" yields "vesk remind --clear
    // --id hold --session demo".
    std::size_t start = held.out.find("`vesk ");
    ASSERT_NE(start, std::string::npos) << held.out;
    std::string command = held.out.substr(start + 1, held.out.rfind('`') - start - 1);
    std::size_t before = list_holds(state, "demo").size();
    // substr(5) drops the leading `vesk `. `"$0"` runs the built binary, so the shell parses the
    // rest exactly as a user pasting it would. VESK_SESSION_ID is not set yet, so the printed
    // `--session` is what names the session.
    RunResult released = world.exec({"/bin/sh", "-c", "\"$0\" " + command.substr(5), vesk_binary()});
    EXPECT_EQ(released.out, "released\n") << command;
    EXPECT_EQ(released.code, 0);
    // Exactly one hold disappears, so the hint removed its own hold and no other.
    EXPECT_EQ(list_holds(state, "demo").size(), before - 1) << command;
  }
  // With the session from the environment, the hint needs none: the same environment runs it.
  world.env["VESK_SESSION_ID"] = "demo";
  // With the session taken from the environment, the hint leaves out `--session`, since the user's
  // shell already carries it.
  expect_run(world, {.args = {"remind", "wait", "--at", "stop"},
                     .out = "holding the stop as `hold`. Release it with `vesk remind --clear --id hold`.\n"});
}

}  // namespace
}  // namespace vesk::test
