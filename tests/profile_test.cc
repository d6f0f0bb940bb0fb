// `vesk profile`: show, list and set, and who may set what.
#include <gtest/gtest.h>

#include "harness.h"
#include "state/markers.h"
#include "state/state_dir.h"

namespace vesk::test {
namespace {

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

using Env = std::map<std::string, std::optional<std::string>>;

TEST(Profile, MessagesAndRefusals) {
  const Env no_root = {{"VESK_STATE_DIR", std::nullopt}, {"HOME", std::nullopt}, {"XDG_STATE_HOME", std::nullopt}};
  const Env session = {{"VESK_SESSION_ID", "s1"}};
  // The configuration load says itself that it cannot read a user layer without HOME.
  const std::string no_home =
      "vesk: no HOME, so the user config could not be read. Any guard declared there is not active.\n";
  struct Case {
    const char* name;
    std::string layer;
    std::vector<std::string> args;
    Env env;
    std::string out;
    std::string err;
    int code;
  };
  const Case cases[] = {
      {"show without anything active", kLayer, {"profile"}, {}, "(none)\n", "", 0},
      {"show names the default", "profiles: {a: {}}\ndefault_profile: a\n", {"profile", "show"}, {}, "a\n", "", 0},
      {"show takes VESK_PROFILE", kLayer, {"profile", "show", "ignored"}, {{"VESK_PROFILE", "review"}}, "review\n",
       "", 0},
      {"show without a state root", kLayer, {"profile", "show"}, no_root, "", no_home + "vesk: no state directory\n", 1},
      {"list", kLayer, {"profile", "list"}, {}, "deep\thuman only\nreview\tagent or human\n", "", 0},
      {"list without transitions", "profiles: {b: {}, a: {}}\n", {"profile", "list", "x"}, {},
       "a\thuman only\nb\thuman only\n", "", 0},
      {"list without profiles", "", {"profile", "list"}, {}, "(no profiles declared in .vesk/vesk.yml)\n", "", 0},
      {"unknown subcommand", kLayer, {"profile", "Show"}, {}, "",
       "vesk: unknown profile command `Show` (available: show, list, set)\n", 1},
      {"unknown option", kLayer, {"profile", "set", "review", "--force"}, session, "",
       "vesk: unknown option `--force`\n", 1},
      {"second name", kLayer, {"profile", "set", "review", "extra"}, session, "", "vesk: unknown option `extra`\n",
       1},
      {"session without value", kLayer, {"profile", "set", "review", "--session"}, {}, "",
       "vesk: --session requires a value\n", 1},
      {"set without a name", kLayer, {"profile", "set"}, session, "",
       "vesk: usage: vesk profile set <name> [--session <sid>]\n", 1},
      {"set an unknown profile", kLayer, {"profile", "set", "Review"}, session, "",
       "vesk: unknown profile `Review`\n", 1},
      {"set without a session", kLayer, {"profile", "set", "review"}, {}, "", kNoSession, 1},
      {"agent sets a human-only profile", kLayer, {"profile", "set", "deep"}, session, "",
       "vesk: profile `deep` is human-only. Add it to transitions.agent_may_set to allow an agent switch.\n", 1},
      {"agent without transitions", "profiles: {a: {}}\n", {"profile", "set", "a", "--session", "s1"}, {}, "",
       "vesk: profile `a` is human-only. Add it to transitions.agent_may_set to allow an agent switch.\n", 1},
      {"set without a state root", kLayer, {"profile", "set", "review", "--session", "s1"}, no_root, "",
       no_home + "vesk: no state directory\n", 1},
      {"broken config", "profiles: [\n", {"profile", "list"}, {}, "", "", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World world;
    world.env = c.env;
    if (!c.layer.empty()) world.write(".vesk/vesk.yml", c.layer);
    RunResult r = world.run(c.args);
    EXPECT_EQ(r.out, c.out);
    if (std::string(c.name) == "broken config") {
      EXPECT_TRUE(r.err.starts_with("vesk: the config is not valid: " + world.path(".vesk/vesk.yml")) &&
                  r.err.ends_with("\n") && r.err.find('\n') == r.err.size() - 1)
          << r.err;
    } else {
      EXPECT_EQ(r.err, c.err);
    }
    EXPECT_EQ(r.code, c.code);
  }
}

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

  RunResult again = world.run({"profile", "set", "review", "--session", "s1"});
  EXPECT_EQ(again.out, "profile is already `review`\n");
  EXPECT_EQ(again.code, 0);
  EXPECT_FALSE(take_reprime_marker(state, "s1"));  // not renewed

  // show reports the session's selection, as the next hook event will see it.
  world.env["VESK_SESSION_ID"] = "s1";
  EXPECT_EQ(world.run({"profile"}).out, "review\n");
  EXPECT_EQ(world.run({"profile", "show", "--session", "other"}).out, "(none)\n");
}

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
  EXPECT_EQ(unknown.err, "vesk: unknown profile `shallow`\n");
  EXPECT_EQ(unknown.code, 1);
}

}  // namespace
}  // namespace vesk::test
