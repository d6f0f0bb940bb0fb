// Stop holds through `vesk hook`: refusals, their limit, let-go and the profile
// rule.
#include <gtest/gtest.h>

#include "harness.h"
#include "platform/json.h"
#include "state/state_dir.h"

namespace vesk::test {
namespace {

// The session every helper below uses, so the paths built by session_file match where the hook
// keeps this session's state.
constexpr const char *kSession = "s1";

// Sends the stop under the vesk_event spelling; the tests also send the host's hook_event_name
// form, and both reach the same stop handling.
RunResult stop(const World &world) {
  return world.hook(std::string(R"({"vesk_event":"stop","session_id":")") +
                    kSession + "\"}");
}

// Path of a file in this session's directory under the state root, for example
// state/s1/stop-refusals.
std::string session_file(const World &world, const std::string &name) {
  return world.state + "/" + kSession + "/" + name;
}

// A hold as the state files keep it (what `vesk remind --at stop` writes).
void write_hold(World &world, const std::string &id, const std::string &text,
                const std::string &times) {
  // times is JSON text: "null" makes a standing hold with no count of its own, and a number asks
  // for that many refusals before letting go. refused starts at 0.
  world.write(session_file(world, "holds/" + id),
              dump_compact(Json{{"text", text},
                                {"times", parse_json(times).value()},
                                {"refused", 0}}));
}

// The exact standard error of a refused stop. The suffix is empty for a standing hold and a
// countdown otherwise, and a blank line separates the advice from the hold's text.
std::string refusal(const std::string &id, const std::string &suffix,
                    const std::string &text) {
  return "vesk: held by `" + id + "`" + suffix +
         ". Clear it with `vesk remind --clear --id " + id +
         "` once it is true.\n\n" + text + "\n";
}

// Printed when a hold with times has refused as often as it asked; that stop exits 0.
std::string let_go(const std::string &id, int refused) {
  return "vesk: the hold `" + id + "` has pushed back " +
         std::to_string(refused) +
         " time(s), which is what it asked for. Letting the stop through.\n";
}

// The 13th stop goes through after 12 refused in a row.
std::string limit(const std::string &id) {
  // The 13th stop in a row is let through with this message whatever the hold asked.
  return "vesk: the hold `" + id +
         "` has refused 12 stops in a row, so vesk is letting this one "
         "through.\n";
}

// Exit code 2 refuses the stop and 0 lets it through; a stop with a message still writes nothing
// to standard output in these checks.
void expect_stop(const RunResult &r, int code, const std::string &err) {
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, err);
  EXPECT_EQ(r.code, code);
}

// A leftover refusal count of 5 is removed by a stop that goes through with no holds.
TEST(Stop, WithoutHoldsGoesThroughAndResetsTheCounter) {
  World world;
  world.write(session_file(world, "stop-refusals"), "5");
  expect_stop(stop(world), 0, "");
  EXPECT_FALSE(world.exists(session_file(world, "stop-refusals")));
}

TEST(Stop, HoldWithoutTimesRefusesTwelveStopsThenLetsGo) {
  World world;
  write_hold(world, "goal", "The tests pass.", "null");
  // A standing hold raises the stop-refusals counter by one per refusal, so after the i-th stop
  // the file reads i.
  for (int i = 1; i <= 12; ++i) {
    SCOPED_TRACE(i);
    expect_stop(stop(world), 2, refusal("goal", "", "The tests pass."));
    EXPECT_EQ(world.read(session_file(world, "stop-refusals")),
              std::to_string(i));
  }
  // The 13th stop passes with the limit message and removes both the holds directory and the
  // counter, so the next stop meets nothing.
  expect_stop(stop(world), 0, limit("goal"));
  EXPECT_FALSE(world.exists(session_file(world, "holds")));
  EXPECT_FALSE(world.exists(session_file(world, "stop-refusals")));
  expect_stop(stop(world), 0, "");
}

TEST(Stop, HoldWithTimesCountsDownThenLetsGo) {
  World world;
  // With times 3 the suffix counts the refusals still to come: 2 more, 1 more, then the next stop
  // goes through. The fourth stop lets go and reports 3.
  write_hold(world, "review", "Reviewed.", "3");
  expect_stop(stop(world), 2,
              refusal("review", " (2 more, then it lets go)", "Reviewed."));
  expect_stop(stop(world), 2,
              refusal("review", " (1 more, then it lets go)", "Reviewed."));
  expect_stop(stop(world), 2,
              refusal("review", " (the next stop goes through)", "Reviewed."));
  expect_stop(stop(world), 0, let_go("review", 3));
  // Letting go deletes the hold's file and the refusal counter.
  EXPECT_FALSE(world.exists(session_file(world, "holds/review")));
  EXPECT_FALSE(world.exists(session_file(world, "stop-refusals")));
}

TEST(Stop, HoldWithZeroTimesLetsTheFirstStopThrough) {
  World world;
  // With times 0 even the first stop is let go, reporting 0 refusals.
  write_hold(world, "z", "zero", "0");
  expect_stop(stop(world), 0, let_go("z", 0));
}

TEST(Stop, OnlyTheFirstHoldInIdOrderSpeaks) {
  World world;
  // b is written first, yet a speaks first because holds are consulted in id order.
  write_hold(world, "b", "second", "null");
  write_hold(world, "a", "first", "1");
  expect_stop(stop(world), 2,
              refusal("a", " (the next stop goes through)", "first"));
  // The stop that lets a go exits 0 without b refusing it; b only refuses from the next stop on.
  expect_stop(stop(world), 0, let_go("a", 1));
  expect_stop(stop(world), 2, refusal("b", "", "second"));
}

// The profile deep's stop rule arms a hold with the id profile-deep on the first stop of a
// session; times 2 gives one countdown message and then the last refusal.
TEST(Stop, ProfileStopRuleIsArmedOncePerSession) {
  World world;
  world.write(world.home + "/.config/vesk/vesk.yml",
              "default_profile: deep\n"
              "profiles:\n"
              "  deep:\n"
              "    stop:\n"
              "      hold: Every test passes.\n"
              "      times: 2\n");
  expect_stop(stop(world), 2,
              refusal("profile-deep", " (1 more, then it lets go)",
                      "Every test passes."));
  expect_stop(stop(world), 2,
              refusal("profile-deep", " (the next stop goes through)",
                      "Every test passes."));
  expect_stop(stop(world), 0, let_go("profile-deep", 2));
  // Letting go leaves this released marker, which keeps the rule from arming again in s1 while s2
  // arms it afresh.
  EXPECT_TRUE(world.exists(session_file(world, "released/profile-deep")));
  // Released: the rule never arms its hold again in this session, but does in
  // another.
  expect_stop(stop(world), 0, "");
  expect_stop(stop(world), 0, "");
  RunResult other = world.hook(R"({"vesk_event":"stop","session_id":"s2"})");
  expect_stop(other, 2,
              refusal("profile-deep", " (1 more, then it lets go)",
                      "Every test passes."));
}

// Releasing a profile's hold before its rule has armed keeps the rule from arming in
// this session, and says so like any release.
TEST(Stop, ProfileHoldReleasedBeforeItArms) {
  World world;
  world.write(world.home + "/.config/vesk/vesk.yml",
              "default_profile: deep\n"
              "profiles:\n"
              "  deep:\n"
              "    stop: {hold: Every test passes.}\n");
  // Clearing a hold that never armed still answers released and writes the marker, so the first
  // stop finds nothing to arm.
  RunResult cleared = world.run(
      {"remind", "--clear", "--id", "profile-deep", "--session", kSession});
  EXPECT_EQ(cleared.out, "released\n");
  EXPECT_EQ(cleared.err, "");
  EXPECT_EQ(cleared.code, 0);
  EXPECT_TRUE(world.exists(session_file(world, "released/profile-deep")));
  expect_stop(stop(world), 0, "");
  // The rule never armed, so no holds directory was made.
  EXPECT_FALSE(world.exists(session_file(world, "holds")));
  // Released again, after the first release: the marker still stands, so it says so.
  cleared = world.run(
      {"remind", "--clear", "--id", "profile-deep", "--session", kSession});
  EXPECT_EQ(cleared.out, "released\n");
  EXPECT_EQ(cleared.code, 0);
  // Another session's rule is untouched.
  RunResult other = world.hook(R"({"vesk_event":"stop","session_id":"s2"})");
  // This stop rule has no times, so s2's refusal carries no countdown suffix.
  expect_stop(other, 2, refusal("profile-deep", "", "Every test passes."));
}

// Profiles whose names differ only in characters outside ASCII each keep their own
// hold and released marker.
TEST(Stop, ProfilesNamedInAnyScriptHoldApart) {
  World world;
  world.write(world.home + "/.config/vesk/vesk.yml",
              "profiles:\n"
              "  レビュー:\n"
              "    stop: {hold: Reviewed.}\n"
              "  リリース:\n"
              "    stop: {hold: Released.}\n"
              "transitions:\n"
              "  agent_may_set: [レビュー, リリース]\n");
  // Holds and markers are stored under the safe file name of the id; the assertion makes sure the
  // two profiles map to different names, or the test could not tell them apart.
  const std::string review = make_safe_file_name("profile-レビュー");
  const std::string release = make_safe_file_name("profile-リリース");
  ASSERT_NE(review, release);
  // With no default_profile here, VESK_PROFILE picks the profile whose stop rule arms.
  world.env["VESK_PROFILE"] = "レビュー";
  // The refusal names the hold by its safe file name, not by the raw profile id.
  expect_stop(stop(world), 2, refusal(review, "", "Reviewed."));
  // Clearing by the raw id profile-レビュー releases the hold too.
  RunResult cleared = world.run(
      {"remind", "--clear", "--id", "profile-レビュー", "--session", kSession});
  EXPECT_EQ(cleared.out, "released\n");
  EXPECT_EQ(cleared.code, 0);
  expect_stop(stop(world), 0, "");
  // The other profile's rule was not released with it.
  world.env["VESK_PROFILE"] = "リリース";
  expect_stop(stop(world), 2, refusal(release, "", "Released."));
  // Released by the id its refusal names, the listed file name.
  cleared = world.run({"remind", "--clear", "--id", release, "--session", kSession});
  EXPECT_EQ(cleared.out, "released\n");
  EXPECT_EQ(cleared.code, 0);
  expect_stop(stop(world), 0, "");
  world.env["VESK_PROFILE"] = "レビュー";
  // The release of レビュー still stands after the switch back.
  expect_stop(stop(world), 0, "");
}

TEST(Stop, StandingProfileHoldKeepsItsCount) {
  World world;
  world.write(world.home + "/.config/vesk/vesk.yml",
              "default_profile: deep\n"
              "profiles:\n"
              "  deep:\n"
              "    stop: {hold: done}\n");
  for (int i = 1; i <= 12; ++i)
    expect_stop(stop(world), 2, refusal("profile-deep", "", "done"));
  // A standing profile hold counts in its own file: refused reaches 12 with times still null.
  EXPECT_EQ(world.read(session_file(world, "holds/profile-deep")),
            R"({"text":"done","times":null,"refused":12})");
  // The 13th stop passes with the limit message, and the next one meets no hold.
  expect_stop(stop(world), 0, limit("profile-deep"));
  expect_stop(stop(world), 0, "");
}

// A blocking stop handler that fails until the file "done" exists. Its deadline is
// the whole stop budget, so a loaded machine does not kill it.
void write_blocking_handler(World& world) {
  // The command runs in the working directory: it exits 0 once the file done exists there, and
  // otherwise prints "2 failing" to standard output and "boom" to standard error before exiting 1.
  world.write(world.home + "/.config/vesk/handlers.yml",
              "handlers:\n"
              "  - name: tests\n"
              "    events: [stop]\n"
              "    blocks: true\n"
              "    timeout_ms: 2000\n"
              "    command: [/bin/sh, -c, 'test -e done && exit 0; echo 2 failing; echo boom >&2; exit 1']\n",
              0600);
  // Trusts the working directory, so the handler runs instead of being refused.
  world.write(world.home + "/.config/vesk/trusted", world.work + "\n", 0600);
}

// The handler's standard error goes on the first line; its standard output follows under the
// [vesk:handler:tests] tag.
const std::string kHandlerRefusal =
    "vesk: handler `tests` failed. boom\n"
    "vesk: the handler `tests` failed, so this is not done.\n\n[vesk:handler:tests]\n2 failing\n";

TEST(Stop, FailingBlockingHandlerRefusesBeforeTheHolds) {
  World world;
  write_blocking_handler(world);
  write_hold(world, "goal", "text", "1");
  expect_stop(stop(world), 2, kHandlerRefusal);
  expect_stop(stop(world), 2, kHandlerRefusal);
  // The hold was not consulted while the handler failed.
  EXPECT_EQ(world.read(session_file(world, "holds/goal")), R"({"text":"text","times":1,"refused":0})");
  // Creates done in the working directory, so the handler now exits 0 and the hold is consulted.
  world.write("done", "");
  expect_stop(stop(world), 2, refusal("goal", " (the next stop goes through)", "text"));
  // The two handler refusals and the hold's refusal share one counter: 3.
  EXPECT_EQ(world.read(session_file(world, "stop-refusals")), "3");
}

TEST(Stop, FailingBlockingHandlerIsLetGoAfterTwelveRefusals) {
  World world;
  write_blocking_handler(world);
  for (int i = 1; i <= 12; ++i) expect_stop(stop(world), 2, kHandlerRefusal);
  // The hold is written only after the 12 handler refusals, yet the shared counter already stands
  // at 12 when the 13th stop reaches it.
  write_hold(world, "goal", "text", "null");
  // The 13th stop passes the handler's limit; the standing hold then meets its own
  // limit on the same stop. Either way 12 stops were refused in a row.
  expect_stop(stop(world), 0,
              "vesk: handler `tests` failed. boom\n"
              "vesk: the handler `tests` has refused 12 stops in a row, so vesk is letting this one through.\n"
              "vesk: the hold `goal` has refused 12 stops in a row, so vesk is letting this one through.\n");
  // Passing the limit clears both the standing hold and the counter.
  EXPECT_FALSE(world.exists(session_file(world, "holds")));
  EXPECT_FALSE(world.exists(session_file(world, "stop-refusals")));
}

TEST(Stop, WithoutASessionNeverRefuses) {
  World world;
  write_hold(world, "goal", "text", "null");
  // Without a session id the hold is never consulted.
  expect_stop(world.hook(R"({"vesk_event":"stop"})"), 0, "");
  // An id with a slash is refused as unsafe, and the stop still goes through.
  expect_stop(world.hook(R"({"hook_event_name":"Stop","session_id":"a/b"})"), 0,
              "vesk: refusing an unsafe session id. Passing through.\n");
}

TEST(Stop, LetThroughStopFlushesArmedEntries) {
  World world;
  // The reminder arms after every tool call; the hold with times 0 lets the next stop through.
  world.write(".vesk/vesk.yml", "reminders:\n  - name: wrap\n    every: "
                                "{tool_calls: 1}\n    text: Summarize.\n");
  write_hold(world, "h", "held", "0");
  world.hook(std::string(R"({"vesk_event":"tool_call","session_id":")") +
             kSession + R"(","tool_use_id":"t"})");
  RunResult r = stop(world);
  // The let-through stop emits the armed reminder as a JSON line with event stop and its context.
  EXPECT_EQ(r.out, dump_compact(Json{{"event", "stop"},
                                     {"context", "[vesk:wrap] Summarize."}}) +
                       "\n");
  EXPECT_EQ(r.code, 0);
  // A refused stop flushes nothing: the entry stays armed.
  world.hook(std::string(R"({"vesk_event":"tool_call","session_id":")") +
             kSession + R"(","tool_use_id":"u"})");
  // Rewriting the hold as a standing one makes the next stop a refusal.
  write_hold(world, "h", "held", "null");
  expect_stop(stop(world), 2, refusal("h", "", "held"));
  // The reminder armed by tool call u stays pending, since the refused stop flushed nothing.
  EXPECT_TRUE(world.exists(session_file(world, "pending-wrap")));
}

} // namespace
} // namespace vesk::test
