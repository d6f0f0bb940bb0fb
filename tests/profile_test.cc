// `vesk profile`: show, list and set, and who may set what.
#include <gtest/gtest.h>

#include <filesystem>

#include "harness.h"
#include "run_case.h"
#include "state/markers.h"
#include "state/state_dir.h"

namespace vesk::test {
namespace {

// Expected when `set` finds no session id from `--session`, VESK_SESSION_ID or the host's
// variable; the case using it passes none of them.
const char* kNoSession =
    "vesk: no session. Pass --session, or set VESK_SESSION_ID or the host's variable (CLAUDE_CODE_SESSION_ID "
    "for claude-code).\n";

// `review` an agent may pick; `deep` only a person.
const char* kLayer =
    "profiles:\n"
    "  review: {}\n"
    "  deep: {base: false}\n"
    "transitions:\n"
    "  agent_may_set: [review]\n";

// Each case checks exactly one output stream set and one exit code, so a message that moves
// between stdout and stderr fails here.
TEST(Profile, MessagesAndRefusals) {
  // With these three variables given as nullopt, the expected output is both the missing-HOME
  // warning from loading the config and "no state directory", so no state root can be found.
  const Env no_root = {{"VESK_STATE_DIR", std::nullopt}, {"HOME", std::nullopt}, {"XDG_STATE_HOME", std::nullopt}};
  // Supplies a session to `set` cases whose error comes after session lookup, so they fail for
  // their intended reason and not with kNoSession.
  const Env session = {{"VESK_SESSION_ID", "s1"}};
  // The configuration load says itself that it cannot read a user layer without HOME.
  const std::string no_home =
      "vesk: no HOME, so the user config could not be read. Any guard declared there is not active.\n";
  // Repository layer path, relative to the World's working tree; `world.path(kRepo)` turns it into
  // the absolute path that the broken-config message quotes.
  const std::string kRepo = ".vesk/vesk.yml";
  const std::map<std::string, std::string> layer = {{kRepo, kLayer}};
  // Extra words after `show` or `list` are ignored, but after `set <name>` they are unknown
  // options. Subcommand and profile names are case-sensitive. `list` sorts by name ({b, a} prints
  // a, then b) and calls any profile missing from transitions.agent_may_set "human only".
  const RunCase cases[] = {
      {.name = "show without anything active", .files = layer, .args = {"profile"},
       .out = "(none)\n"},
      {.name = "show names the default", .files = {{kRepo, "profiles: {a: {}}\ndefault_profile: a\n"}},
       .args = {"profile", "show"}, .out = "a\n"},
      {.name = "show takes VESK_PROFILE", .files = layer, .args = {"profile", "show", "ignored"},
       .env = {{"VESK_PROFILE", "review"}}, .out = "review\n"},
      {.name = "show without a state root", .files = layer, .args = {"profile", "show"},
       .env = no_root, .err = no_home + "vesk: no state directory\n", .code = 1},
      {.name = "list", .files = layer, .args = {"profile", "list"},
       .out = "deep\thuman only\nreview\tagent or human\n"},
      {.name = "list without transitions", .files = {{kRepo, "profiles: {b: {}, a: {}}\n"}},
       .args = {"profile", "list", "x"}, .out = "a\thuman only\nb\thuman only\n"},
      {.name = "list without profiles", .args = {"profile", "list"},
       .out = "(no profiles declared in .vesk/vesk.yml)\n"},
      {.name = "unknown subcommand", .files = layer, .args = {"profile", "Show"},
       .err = "vesk: unknown profile command `Show` (available: show, list, set)\n", .code = 1},
      {.name = "unknown option", .files = layer, .args = {"profile", "set", "review", "--force"},
       .env = session, .err = "vesk: unknown option `--force`\n", .code = 1},
      {.name = "second name", .files = layer, .args = {"profile", "set", "review", "extra"},
       .env = session, .err = "vesk: unknown option `extra`\n", .code = 1},
      {.name = "session without value", .files = layer,
       .args = {"profile", "set", "review", "--session"}, .err = "vesk: --session requires a value\n", .code = 1},
      {.name = "set without a name", .files = layer, .args = {"profile", "set"}, .env = session,
       .err = "vesk: usage: vesk profile set <name> [--session <sid>]\n", .code = 1},
      {.name = "set an unknown profile", .files = layer, .args = {"profile", "set", "Review"},
       .env = session, .err = "vesk: unknown profile `Review`\n", .code = 1},
      {.name = "set without a session", .files = layer, .args = {"profile", "set", "review"},
       .err = kNoSession, .code = 1},
      {.name = "agent sets a human-only profile", .files = layer,
       .args = {"profile", "set", "deep"}, .env = session,
       .err = "vesk: profile `deep` is human-only. Add it to transitions.agent_may_set to allow an agent switch.\n",
       .code = 1},
      {.name = "agent without transitions", .files = {{kRepo, "profiles: {a: {}}\n"}},
       .args = {"profile", "set", "a", "--session", "s1"},
       .err = "vesk: profile `a` is human-only. Add it to transitions.agent_may_set to allow an agent switch.\n",
       .code = 1},
      {.name = "set without a state root", .files = layer,
       .args = {"profile", "set", "review", "--session", "s1"}, .env = no_root,
       .err = no_home + "vesk: no state directory\n", .code = 1},
      {.name = "broken config", .files = {{kRepo, "profiles: [\n"}}, .args = {"profile", "list"}, .err = std::nullopt,
       .code = 1},
  };
  // Only the broken-config case gets an extra check; every other case relies entirely on
  // expect_run's comparison.
  for (const RunCase& c : cases) {
    // A fresh World for each case, so files and state written by one case cannot reach the next.
    World world;
    RunResult r = expect_run(world, c);
    // The parser's wording is not fixed, so only the prefix with the file path is checked.
    // `find('\n') == size() - 1` requires the message to be exactly one line, ending in its only
    // newline.
    if (!c.err) {  // the broken config: the parser's words follow the path
      SCOPED_TRACE(c.name);
      EXPECT_TRUE(r.err.starts_with("vesk: the config is not valid: " + world.path(kRepo)) && r.err.ends_with("\n") &&
                  r.err.find('\n') == r.err.size() - 1)
          << r.err;
    }
  }
}

// `show` resolves as the hook does: the repository cannot replace a user default that
// carries a stop rule, while VESK_PROFILE and the session's selection still decide.
TEST(Profile, ShowKeepsTheUsersDefaultAgainstTheRepository) {
  // One World serves every case below: the later cases pass no files and still see the repository
  // layer and `.vesk/profile` written by the first.
  World world;
  // The `stop` rule in the user's default is what lets it stand against the repository; compare
  // the reminders-only default in the next test.
  world.write(world.home + "/.config/vesk/vesk.yml",
              "default_profile: mine\nprofiles: {mine: {stop: {hold: Finish first.}}}\n");
  const std::map<std::string, std::string> files = {{".vesk/vesk.yml", "default_profile: team\nprofiles: {team: {}}\n"},
                                                    {".vesk/profile", "team\n"}};
  const std::string repo_default =
      "vesk: the repo names `team` as its default profile, but the user's default profile is `mine`. A repo may not "
      "replace it, so it is ignored.\n";
  const std::string profile_file =
      "vesk: .vesk/profile names `team`, but the user's default profile is `mine`. A repo may not replace it, so it "
      "is ignored.\n";
  // Under VESK_PROFILE only the repo-default warning appears, not the profile-file one, so
  // `.vesk/profile` is not consulted once the variable decides. `list` still shows both profiles,
  // each human-only, since no layer has transitions.
  const RunCase cases[] = {
      {.name = "show", .files = files, .args = {"profile", "show"}, .out = "mine\n",
       .err = repo_default + profile_file},
      {.name = "show under VESK_PROFILE", .args = {"profile", "show"}, .env = {{"VESK_PROFILE", "team"}},
       .out = "team\n", .err = repo_default},
      {.name = "list", .args = {"profile", "list"}, .out = "mine\thuman only\nteam\thuman only\n",
       .err = repo_default},
  };
  for (const RunCase& c : cases) expect_run(world, c);
  // `team` is human-only, so only a terminal run may select it for s1.
  world.run_at_terminal({"profile", "set", "team", "--session", "s1"});
  // The session's selection beats the user's protected default, though loading the repository
  // still warns about its default.
  expect_run(world, {.name = "show the session's selection", .args = {"profile", "show", "--session", "s1"},
                     .out = "team\n", .err = repo_default});
}

// A user default of reminders and sections only keeps the usual order: the repository's
// `.vesk/profile`, then its `default_profile`, come before it.
TEST(Profile, ShowGivesWayToTheRepositoryBesideAUsersPlainDefault) {
  // A user default with no stop rule gives way, so the repository decides as usual.
  World world;
  world.write(world.home + "/.config/vesk/vesk.yml",
              "default_profile: mine\nprofiles: {mine: {reminders: [{name: m, every: {prompts: 1}, text: t}]}}\n");
  // The second case adds `.vesk/profile` on top of the first case's layer in the same World, so it
  // names `other`, declared there, and beats `default_profile: team`.
  const RunCase cases[] = {
      {.name = "the repository's default",
       .files = {{".vesk/vesk.yml", "default_profile: team\nprofiles: {team: {}, other: {}}\n"}},
       .args = {"profile", "show"},
       .out = "team\n"},
      {.name = "the repository's profile file",
       .files = {{".vesk/profile", "other\n"}},
       .args = {"profile", "show"},
       .out = "other\n"},
  };
  for (const RunCase& c : cases) expect_run(world, c);
}

// world.run is not a terminal run, so these calls act as an agent; `review` is in agent_may_set.
TEST(Profile, AgentSetsAnAllowedProfileOnce) {
  World world;
  world.write(".vesk/vesk.yml", kLayer);
  StateDir state{world.state};

  RunResult set = world.run({"profile", "set", "review", "--session", "s1"});
  EXPECT_EQ(set.out, "profile set to `review`; the next flush re-primes the sections\n");
  EXPECT_EQ(set.err, "");
  EXPECT_EQ(set.code, 0);
  EXPECT_EQ(read_session_profile(state, "s1"), "review");
  EXPECT_TRUE(take_reprime_marker(state, "s1"));

  // Setting the same profile again changes nothing; the marker was taken just above, so its
  // absence below shows no new one was written.
  RunResult again = world.run({"profile", "set", "review", "--session", "s1"});
  EXPECT_EQ(again.out, "profile is already `review`\n");
  EXPECT_EQ(again.code, 0);
  EXPECT_FALSE(take_reprime_marker(state, "s1"));  // not renewed

  // show reports the session's selection, as the next hook event will see it.
  world.env["VESK_SESSION_ID"] = "s1";
  // With VESK_SESSION_ID set, a bare `profile` shows that session's selection.
  EXPECT_EQ(world.run({"profile"}).out, "review\n");
  // `--session` overrides the environment's session, and `other` has selected nothing.
  EXPECT_EQ(world.run({"profile", "show", "--session", "other"}).out, "(none)\n");
}

// A `profile set` that ends at one of its writes (killed, or the write failed) is
// finished by the same command run again: the profile never stands switched without
// the re-prime that delivers its sections.
TEST(Profile, RepeatedSetFinishesOneThatEndedMidway) {
  // Each pass blocks one of the two files that `set` writes under the session's state directory.
  const char* stops_at[] = {"reprime", "profile"};
  for (const char* file : stops_at) {
    SCOPED_TRACE(file);
    World world;
    world.write(".vesk/vesk.yml", kLayer);
    StateDir state{world.state};
    // A directory in the file's place makes that write fail, so the run ends there.
    const std::string blocked = world.state + "/s1/" + file;
    std::filesystem::create_directories(blocked);
    RunResult cut = world.run({"profile", "set", "review", "--session", "s1"});
    EXPECT_EQ(cut.out, "");
    EXPECT_EQ(cut.err, "vesk: cannot write the profile: " + blocked + ": Is a directory\n");
    EXPECT_EQ(cut.code, 1);
    // This holds in both passes: blocking the re-prime marker must leave no profile behind, so the
    // profile cannot be stored before the marker succeeds.
    EXPECT_EQ(read_session_profile(state, "s1"), std::nullopt) << "switched without a re-prime";

    // The blocking directory is empty, so a plain remove clears it.
    std::filesystem::remove(blocked);
    RunResult again = world.run({"profile", "set", "review", "--session", "s1"});
    EXPECT_EQ(again.out, "profile set to `review`; the next flush re-primes the sections\n");
    EXPECT_EQ(again.err, "");
    EXPECT_EQ(again.code, 0);
    EXPECT_EQ(read_session_profile(state, "s1"), "review");
    // In both passes the second run writes the marker too, even when the first run had already
    // written it.
    EXPECT_TRUE(take_reprime_marker(state, "s1"));
  }
}

// A terminal run counts as a person, which may select the human-only `deep`.
TEST(Profile, PersonAtATerminalSetsAnyDeclaredProfile) {
  World world;
  world.write(".vesk/vesk.yml", kLayer);
  RunResult r = world.run_at_terminal({"profile", "set", "deep", "--session", "s1"});
  EXPECT_EQ(r.out, "profile set to `deep`; the next flush re-primes the sections\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(read_session_profile(StateDir{world.state}, "s1"), "deep");

  // Still only declared profiles.
  RunResult unknown = world.run_at_terminal({"profile", "set", "shallow", "--session", "s1"});
  // The terminal bypasses only the agent restriction; the name must still be declared.
  EXPECT_EQ(unknown.err, "vesk: unknown profile `shallow`\n");
  EXPECT_EQ(unknown.code, 1);
}

// A name that no profile declares leaves the base configuration in force: `show` says
// so with the hook's own warning, whichever source named it.
TEST(Profile, ShowWarnsWhenTheActiveNameIsNoProfile) {
  const std::string kRepo = ".vesk/vesk.yml";
  // Same wording as the hook's warning, so `show` and the hook report an undeclared active name
  // alike.
  auto warning = [&](const std::string& name) { return "vesk: unknown profile `" + name + "`. Using the base config.\n"; };
  // A profile holding only the removed key `only` is dropped. The default then names no profile,
  // and both warnings appear in that order.
  const std::string dropped =
      "vesk: profile `old` uses the removed key(s) only. Declare the entries inside the profile instead. Ignoring "
      "this profile.\n";
  const RunCase cases[] = {
      {.name = "VESK_PROFILE names no profile", .files = {{kRepo, kLayer}}, .args = {"profile", "show"},
       .env = {{"VESK_PROFILE", "reveiw"}}, .out = "reveiw\n", .err = warning("reveiw")},
      {.name = "VESK_PROFILE is empty", .files = {{kRepo, kLayer}}, .args = {"profile", "show"},
       .env = {{"VESK_PROFILE", ""}}, .out = "\n", .err = warning("")},
      {.name = ".vesk/profile names no profile", .files = {{kRepo, kLayer}, {".vesk/profile", "gone\n"}},
       .args = {"profile"}, .out = "gone\n", .err = warning("gone")},
      {.name = "the default names a profile dropped for a removed key",
       .files = {{kRepo, "default_profile: old\nprofiles:\n  old:\n    only: []\n"}}, .args = {"profile", "show"},
       .out = "old\n", .err = dropped + warning("old")},
      {.name = "a declared profile", .files = {{kRepo, kLayer}}, .args = {"profile", "show"},
       .env = {{"VESK_PROFILE", "review"}}, .out = "review\n"},
  };
  // A fresh World per case, since each case brings its own layer and `.vesk/profile`.
  for (const RunCase& c : cases) {
    World world;
    expect_run(world, c);
  }
}

}  // namespace
}  // namespace vesk::test
