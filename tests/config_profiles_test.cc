// Which profile `vesk hook` makes active, and the refusals that keep an agent and a
// repository from selecting what only a human or the user may select.
#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "harness.h"

namespace vesk::test {
namespace {

namespace fs = std::filesystem;

const char* const kPayload = R"({"vesk_event":"prompt"})";

// User profiles: `guarded` (a guard), `plain`; repository profile: `team`.
const char* const kUserLayer =
    "profiles:\n"
    "  guarded:\n    guards: [{name: g, tool: Bash, message: m}]\n"
    "  plain: {}\n";

std::string user_layer(const World& w) { return w.home + "/.config/vesk/vesk.yml"; }

struct Case {
  const char* name;
  std::string repo_layer;
  std::optional<std::string> profile_file;  // .vesk/profile
  std::optional<std::string> env_profile;
  std::string err;
};

TEST(ConfigProfiles, Selection) {
  const std::string unknown = "vesk: unknown profile `{}`. Using the base config.\n";
  const Case cases[] = {
      {"VESK_PROFILE names a guarded user profile", "profiles: {team: {}}\n", std::nullopt, "guarded",
       "vesk: VESK_PROFILE names `guarded`, which carries guards or a stop rule and is human-only. Add it to "
       "transitions.agent_may_set to allow it, or use `vesk profile set` from a terminal.\n"},
      {"VESK_PROFILE names a plain user profile", "", std::nullopt, "plain", ""},
      {"VESK_PROFILE names an undeclared profile", "", std::nullopt, "nope",
       "vesk: unknown profile `nope`. Using the base config.\n"},
      {"VESK_PROFILE set but empty", "", std::nullopt, "", "vesk: unknown profile ``. Using the base config.\n"},
      {"repo transitions may not open a user profile to an agent",
       "profiles: {team: {}}\ntransitions: {agent_may_set: [guarded, team]}\n", std::nullopt, "guarded",
       "vesk: the repo names `guarded` as agent-settable, and the user declared it. A repo may not open a user "
       "profile to an agent, so it is ignored.\n"
       "vesk: VESK_PROFILE names `guarded`, which carries guards or a stop rule and is human-only. Add it to "
       "transitions.agent_may_set to allow it, or use `vesk profile set` from a terminal.\n"},
      {"repo transitions make a repo profile agent-settable only",
       "profiles: {team: {}}\ntransitions: {agent_may_set: [team]}\n", std::nullopt, "plain",
       "vesk: VESK_PROFILE names `plain`, which is human-only. Add it to transitions.agent_may_set to allow it, or "
       "use `vesk profile set` from a terminal.\n"},
      {".vesk/profile names a user profile", "profiles: {team: {}}\n", "plain\n", std::nullopt,
       "vesk: .vesk/profile names `plain`, which the user declared. A repo may not select a user profile, so it is "
       "ignored.\n"},
      {".vesk/profile names a repo profile", "profiles: {team: {}}\n", "  team \n", std::nullopt, ""},
      {".vesk/profile names an undeclared profile", "", "other", std::nullopt,
       "vesk: unknown profile `other`. Using the base config.\n"},
      {"repo default names a user profile", "default_profile: guarded\n", std::nullopt, std::nullopt,
       "vesk: the repo names `guarded` as its default profile, which the user declared. A repo may not select a "
       "user profile, so it is ignored.\n"},
      {"repo redefines a user profile", "profiles: {plain: {base: false}}\n", std::nullopt, std::nullopt,
       "vesk: the repo redefines the profile `plain`, which the user declared. Keeping the user's.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    w.write(user_layer(w), kUserLayer);
    if (!c.repo_layer.empty()) w.write(".vesk/vesk.yml", c.repo_layer);
    if (c.profile_file) w.write(".vesk/profile", *c.profile_file);
    if (c.env_profile) w.env["VESK_PROFILE"] = *c.env_profile;
    RunResult r = w.hook(kPayload);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.code, 0);
  }
}

// The active profile's entries, as the session-start flush delivers them: the
// bundle first, then the base entries its `base` and `disable` leave; a user
// profile's section reads from the user directory, a repository one's from .vesk/.
TEST(ConfigProfiles, Composition) {
  const std::string user_layer_text =
      "sections: [{name: base-a, file: a.md}, {name: base-b, file: b.md}]\n"
      "profiles:\n"
      "  focus: {sections: [{name: own, file: own.md}], disable: [base-b]}\n"
      "  solo: {base: false, sections: [{name: own, file: own.md}]}\n";
  const std::string repo_layer_text =
      "profiles:\n"
      "  team: {base: false, sections: [{name: team, file: team.md}], max_inject_bytes: 20}\n";
  struct CompositionCase {
    const char* profile;
    std::string context;
  };
  const CompositionCase cases[] = {
      {"focus", R"([vesk:own]\nuser own\n\n[vesk:base-a]\nA)"},
      {"solo", R"([vesk:own]\nuser own)"},
      // The repository profile cannot drop the user's base entries (the flush delivers
      // user entries first), and its small cap is raised to the user's while the user
      // has entries to deliver.
      {"team", R"([vesk:base-a]\nA\n\n[vesk:base-b]\nB\n\n[vesk:team]\nrepo team)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.profile);
    World w;
    w.write(user_layer(w), user_layer_text);
    w.write(w.home + "/.config/vesk/a.md", "A\n");
    w.write(w.home + "/.config/vesk/b.md", "B\n");
    w.write(w.home + "/.config/vesk/own.md", "user own\n");
    w.write(".vesk/own.md", "repo own\n");
    w.write(".vesk/team.md", "repo team\n");
    w.write(".vesk/vesk.yml", repo_layer_text);
    w.env["VESK_PROFILE"] = c.profile;
    RunResult r = w.hook(R"({"vesk_event":"session_start","session_id":"s1"})");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, R"({"event":"session_start","context":")" + c.context + "\"}\n");
    EXPECT_EQ(r.code, 0);
  }
}

// A clone may carry `.vesk/profile` as a pipe or a link to a device: never block.
TEST(ConfigProfiles, ProfileFileThatWouldBlock) {
  for (const bool pipe : {true, false}) {
    SCOPED_TRACE(pipe ? "named pipe" : "link to /dev/zero");
    World w;
    w.write(".vesk/vesk.yml", "default_profile: nope\n");
    if (pipe) {
      ASSERT_EQ(::mkfifo(w.path(".vesk/profile").c_str(), 0644), 0);
    } else {
      fs::create_symlink("/dev/zero", w.path(".vesk/profile"));
    }
    RunResult r = w.hook(kPayload);
    EXPECT_EQ(r.err, "vesk: unknown profile `nope`. Using the base config.\n");
    EXPECT_EQ(r.code, 0);
  }
}

}  // namespace
}  // namespace vesk::test
