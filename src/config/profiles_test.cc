/*
 * Table-driven tests for profile composition and active-profile resolution, each comparing the
 * exact warning text. The composition table lays one profile over base_config and also checks that
 * the input Config is left unchanged. The resolution table starts from profiles_config and writes
 * `.vesk/profile` into a fresh temporary directory per case. Two further tests plant a FIFO, a
 * device link, and links into and out of `.vesk`, expecting the default or the linked name.
 */
#include "config/profiles.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/text.h"

#include "platform/test_dir.h"

namespace vesk {
namespace {

using test::TestDir;
using Strings = std::vector<std::string>;

// The defaults mark entries as base ones; a case passes its own text or file to tell a profile's
// entry apart, as the `retimed` check does.
Reminder reminder(std::string name, std::string text = "base", bool user = false) {
  return Reminder{std::move(name), {}, std::move(text), user};
}
Section section(std::string name, std::string file = "base.md", bool user = false) {
  return Section{std::move(name), std::move(file), {}, user};
}
// Only the name varies, because results are compared by guard name alone.
Guard guard(std::string name) { return Guard{std::move(name), "Bash", {}, "command", {}, "no"}; }

// Keeps order, so comparisons check both membership and the bundle-then-base order.
template <class Entries>
Strings names(const Entries& entries) {
  Strings out;
  for (const auto& e : entries) out.push_back(e.name);
  return out;
}

// Cases with no overlay compare the whole result against a fresh copy of this, so it must come out
// the same on every call.
Config base_config() {
  Config c;
  c.reminders = {reminder("r1"), reminder("r2")};
  c.sections = {section("s1"), section("s2")};
  c.guards = {guard("g-base")};
  c.max_inject_bytes = 8192;
  return c;
}

TEST(ComposeProfileConfig, Cases) {
  // setup edits the base config before the call, and check inspects the effective config. warnings
  // is the exact concatenation of every warning added.
  struct Case {
    const char* name;
    std::function<void(Config&)> setup;
    std::optional<std::string> profile;
    std::function<void(const Config&)> check;
    std::string warnings;
  };
  const Case cases[] = {
      {"no profile", [](Config&) {}, std::nullopt,
       [](const Config& e) { EXPECT_EQ(e, base_config()); }, ""},
      {"unknown profile keeps the base", [](Config&) {}, "nope",
       [](const Config& e) { EXPECT_EQ(e, base_config()); },
       "vesk: unknown profile `nope`. Using the base config.\n"},
      {"an unknown name is shown escaped", [](Config&) {}, "\x1b[2Kok\r",
       [](const Config& e) { EXPECT_EQ(e, base_config()); },
       "vesk: unknown profile `\\u{1b}[2Kok\\r`. Using the base config.\n"},
      {"empty name is an unknown profile", [](Config&) {}, "",
       [](const Config& e) { EXPECT_EQ(e, base_config()); }, "vesk: unknown profile ``. Using the base config.\n"},
      {"base false keeps only the bundle and every guard",
       [](Config& c) {
         // With `base` false the bundle alone supplies sections and reminders. Base guards still
         // come first and the base cap of 8192 stays.
         Profile p;
         p.base = false;
         p.sections = {section("own", "own.md", true)};
         p.guards = {guard("g-own")};
         c.profiles["p"] = p;
       },
       "p",
       [](const Config& e) {
         EXPECT_EQ(names(e.sections), Strings{"own"});
         EXPECT_TRUE(e.sections[0].user_scoped);
         EXPECT_TRUE(e.reminders.empty());
         // g-base then g-own: profile guards extend the base list rather than replace it.
         EXPECT_EQ(names(e.guards), (Strings{"g-base", "g-own"}));
         EXPECT_EQ(e.max_inject_bytes, 8192u);
       },
       ""},
      {"bundle entry replaces the base entry of its name and kind only",
       [](Config& c) {
         Profile p;
         p.reminders = {reminder("r2", "retimed")};
         // A base section also named r2 must survive, since replacement by name happens only
         // within one kind.
         c.sections.push_back(section("r2"));
         c.profiles["p"] = p;
       },
       "p",
       [](const Config& e) {
         // The retimed bundle r2 leads, base r1 follows, and base r2 is dropped as shadowed.
         EXPECT_EQ(names(e.reminders), (Strings{"r2", "r1"}));
         EXPECT_EQ(e.reminders[0].text, "retimed");
         EXPECT_EQ(names(e.sections), (Strings{"s1", "s2", "r2"}));
       },
       ""},
      {"disable drops base entries of either kind",
       [](Config& c) {
         Profile p;
         p.sections = {section("own")};
         // One disable list holds names of both kinds: s1 leaves the sections and r1 leaves the
         // reminders.
         p.disable = {"s1", "r1"};
         c.profiles["p"] = p;
       },
       "p",
       [](const Config& e) {
         EXPECT_EQ(names(e.sections), (Strings{"own", "s2"}));
         EXPECT_EQ(names(e.reminders), Strings{"r2"});
       },
       ""},
      {"profile cap replaces the base cap",
       [](Config& c) {
         Profile p;
         // Set on the profile, the cap overrides the base's 8192. Left unset, it would keep it.
         p.max_inject_bytes = 100;
         c.profiles["p"] = p;
       },
       "p", [](const Config& e) { EXPECT_EQ(e.max_inject_bytes, 100u); }, ""},
      {"other fields stay the base's",
       [](Config& c) {
         // Fields the composer never touches are set here to show they pass through unchanged.
         c.default_profile = "p";
         c.reviews = Strings{"a"};
         c.git = {GitHook{"lint", {"pre-commit"}, {"true"}, true, false}};
         c.profiles["p"] = Profile{};
       },
       "p",
       [](const Config& e) {
         EXPECT_EQ(e.default_profile, "p");
         EXPECT_EQ(e.reviews, Strings{"a"});
         EXPECT_EQ(e.git.size(), 1u);
         EXPECT_EQ(e.profiles.size(), 1u);
         EXPECT_EQ(names(e.sections), (Strings{"s1", "s2"}));
       },
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Config config = base_config();
    c.setup(config);
    // Copied before the call so the check below can show the input was not modified.
    const Config before = config;
    Warnings warnings;
    Config effective = compose_profile_config(config, c.profile, warnings);
    // Joined with no separator, because each message carries its own newline.
    EXPECT_EQ(join_text(warnings, ""), c.warnings);
    EXPECT_EQ(config, before);  // the input is not changed
    c.check(effective);
  }
}

// Profiles: "guarded" (user, with a guard), "stopper" (user, with a stop rule),
// "plain" (user), "repo" (repository).
Config profiles_config() {
  Config c;
  Profile guarded;
  guarded.user_scoped = true;
  guarded.guards = {guard("g")};
  Profile stopper;
  stopper.user_scoped = true;
  stopper.stop = Stop{"hold", std::nullopt};
  Profile plain;
  plain.user_scoped = true;
  // `repo` is the only profile without user scope, so it is the only declared one a repository
  // file may select.
  c.profiles = {{"guarded", guarded}, {"stopper", stopper}, {"plain", plain}, {"repo", Profile{}}};
  return c;
}

TEST(ResolveActiveProfile, Cases) {
  const std::string guards_warning =
      "vesk: VESK_PROFILE names `{}`, which carries guards or a stop rule and is human-only. Add it to "
      "transitions.agent_may_set to allow it, or use `vesk profile set` from a terminal.\n";
  const std::string human_warning =
      "vesk: VESK_PROFILE names `{}`, which is human-only. Add it to transitions.agent_may_set to allow it, or use "
      "`vesk profile set` from a terminal.\n";
  // Replaces only the first `{}`; each pattern holds exactly one.
  auto with = [](const std::string& pattern, const std::string& name) {
    return pattern.substr(0, pattern.find("{}")) + name + pattern.substr(pattern.find("{}") + 2);
  };
  // Invalid UTF-8 and oversized files fall to the default without this warning. In these cases
  // only a second line or a control character produces it.
  const std::string not_a_name =
      "vesk: .vesk/profile does not hold a profile name (one line of printable text), so it is ignored.\n";
  // Expected whenever the file names `plain`. The user-scope check wins even beside a guarded
  // default, so this message appears rather than the may-not-replace one.
  const std::string repo_may_not =
      "vesk: .vesk/profile names `plain`, which the user declared. A repo may not select a user profile, so it is "
      "ignored.\n";
  using Opt = std::optional<std::string>;
  // file is the content written to `.vesk/profile`, and nullopt writes no file. answer nullopt
  // means no profile is active.
  struct Case {
    const char* name;
    Opt env;
    Opt session;
    Opt file;  // content of .vesk/profile
    std::function<void(Config&)> setup;
    Opt answer;
    std::string warnings;
  };
  auto none = [](Config&) {};
  // An empty list still installs a transitions section, which alone makes plain and repository
  // profiles human-only.
  auto transitions = [](Strings names) { return [names](Config& c) { c.transitions = Transitions{names}; }; };
  // A default the user layer named, as the loader marks it.
  auto user_default = [](std::string name) {
    // Also sets default_profile_user_scoped, which a guarded or stop default needs before it
    // counts as protective.
    return [name](Config& c) {
      c.default_profile = name;
      c.default_profile_user_scoped = true;
    };
  };
  // Protection binds only the file source. Environment and session picks still win over a guarded
  // default, while a `plain` default or one naming an undeclared profile (`gone`) gives way to the
  // file.
  const std::string may_not_replace =
      "vesk: .vesk/profile names `{}`, but the user's default profile is `guarded`. A repo may not replace it, so "
      "it is ignored.\n";
  // `guarded` from the environment is refused with no transitions section and falls to
  // `session-pick`. `plain` is accepted there only because no section exists; with an empty
  // section it is refused and the file's `repo` wins. An undeclared `typo` and an empty value are
  // both returned as answers.
  const Case cases[] = {
      {"nothing selects", {}, {}, {}, none, {}, ""},
      {"env names a guarded user profile", "guarded", "session-pick", {}, none, "session-pick",
       with(guards_warning, "guarded")},
      {"env names a user profile with a stop rule", "stopper", {}, {}, none, {}, with(guards_warning, "stopper")},
      {"guarded profile made agent-settable", "guarded", "session-pick", {}, transitions({"guarded"}), "guarded",
       ""},
      {"plain user profile without transitions", "plain", "session-pick", {}, none, "plain", ""},
      {"transitions present and empty", "plain", {}, "repo", transitions({}), "repo", with(human_warning, "plain")},
      {"transitions present, repo profile not listed", "repo", {}, {}, transitions({"plain"}), {},
       with(human_warning, "repo")},
      {"env names an undeclared profile", "typo", "session-pick", {}, transitions({}), "typo", ""},
      {"env set but empty", "", "session-pick", {}, none, "", ""},
      {"session pick wins over the file", {}, "guarded", "repo", none, "guarded", ""},
      {"file names a repo profile", {}, {}, "  repo\n", none, "repo", ""},
      {"file names an undeclared profile", {}, {}, "other", none, "other", ""},
      {"file names a user profile", {}, {}, "plain\n", [](Config& c) { c.default_profile = "repo"; }, "repo",
       repo_may_not},
      {"blank file falls to the default", {}, {}, " \n", [](Config& c) { c.default_profile = "d"; }, "d", ""},
      {"file of invalid UTF-8 falls to the default", {}, {}, "\xFF", [](Config& c) { c.default_profile = "d"; },
       "d", ""},
      {"oversized file falls to the default", {}, {}, std::string(5000, 'a'),
       [](Config& c) { c.default_profile = "d"; }, "d", ""},
      {"file of two lines is no name and is not echoed", {}, {}, "-----BEGIN KEY-----\nsecret\n",
       [](Config& c) { c.default_profile = "d"; }, "d", not_a_name},
      {"file holding a control character is no name", {}, {}, std::string("a\0b", 3),
       [](Config& c) { c.default_profile = "d"; }, "d", not_a_name},
      {"file naming a repo profile may not replace the user's guarded default", {}, {}, "repo\n",
       user_default("guarded"), "guarded", with(may_not_replace, "repo")},
      {"file naming an undeclared profile may not replace the user's guarded default", {}, {}, "nope",
       user_default("guarded"), "guarded", with(may_not_replace, "nope")},
      {"file may not replace the user's default with a stop rule", {}, {}, "repo", user_default("stopper"),
       "stopper",
       "vesk: .vesk/profile names `repo`, but the user's default profile is `stopper`. A repo may not replace it, "
       "so it is ignored.\n"},
      {"file naming a repo profile replaces the user's default of reminders and sections", {}, {}, "repo\n",
       user_default("plain"), "repo", ""},
      {"file naming an undeclared profile replaces the user's plain default", {}, {}, "nope", user_default("plain"),
       "nope", ""},
      {"file replaces a user default that names no user profile", {}, {}, "repo", user_default("gone"), "repo", ""},
      {"file naming a user profile beside the user's default", {}, {}, "plain", user_default("guarded"), "guarded",
       repo_may_not},
      {"file naming the repo profile the user chose as default", {}, {}, "repo", user_default("repo"), "repo", ""},
      {"file wins over a default the repo named", {}, {}, "other", [](Config& c) { c.default_profile = "repo"; },
       "other", ""},
      {"VESK_PROFILE wins over the user's default", "repo", {}, "other", user_default("guarded"), "repo", ""},
      {"session pick wins over the user's default", {}, "repo", "other", user_default("guarded"), "repo", ""},
      {"file with inner blanks and letters beyond ASCII is a name", {}, {}, "deep r\u00e9view\n", none,
       "deep r\u00e9view", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestDir dir;
    dir.mkdir(".vesk");
    // `.vesk` exists in every case, so a case with no file still reads from a real directory.
    if (c.file) dir.write(".vesk/profile", *c.file);
    Config config = profiles_config();
    c.setup(config);
    Warnings warnings;
    auto answer = resolve_active_profile(c.env, c.session, dir.path(".vesk"), config, warnings);
    EXPECT_EQ(join_text(warnings, ""), c.warnings);
    EXPECT_EQ(answer, c.answer);
  }
}

// Opening a FIFO for reading waits for a writer, and /dev/zero never ends. Reaching the default
// shows neither holds up resolution.
TEST(ResolveActiveProfile, ProfileFileNeverBlocks) {
  Config config;
  config.default_profile = "d";
  TestDir dir;
  dir.fifo(".vesk/profile");
  Warnings warnings;
  EXPECT_EQ(resolve_active_profile(std::nullopt, std::nullopt, dir.path(".vesk"), config, warnings), "d");
  TestDir devices;
  devices.symlink("/dev/zero", ".vesk/profile");
  EXPECT_EQ(resolve_active_profile(std::nullopt, std::nullopt, devices.path(".vesk"), config, warnings), "d");
}

// `.vesk/profile` is read as a repository section is: a link out of `.vesk` could
// make any file of the user's the profile name, echoed on every event.
TEST(ResolveActiveProfile, ProfileFileStaysInsideDotVesk) {
  Config config;
  config.default_profile = "d";
  // A link out of `.vesk`, or `.vesk` itself being a link, yields the default. A link to a file
  // inside `.vesk` is followed. No case adds a warning.
  struct Case {
    const char* name;
    std::function<void(TestDir&)> plant;
    std::optional<std::string> answer;
  };
  const Case cases[] = {
      {"link to a user's file", [](TestDir& d) {
         d.write("home/.ssh/id", "key\n");
         d.symlink(d.path("home/.ssh/id"), "work/.vesk/profile");
       }, "d"},
      {"link to a file of the repository outside .vesk", [](TestDir& d) {
         d.write("work/name", "repo\n");
         d.symlink(d.path("work/name"), "work/.vesk/profile");
       }, "d"},
      {"link inside .vesk", [](TestDir& d) {
         d.write("work/.vesk/names/current", "repo\n");
         d.symlink(d.path("work/.vesk/names/current"), "work/.vesk/profile");
       }, "repo"},
      {".vesk is itself a link", [](TestDir& d) {
         d.write("elsewhere/profile", "repo\n");
         // `work/.vesk` points at a directory holding a valid profile file, yet its content is
         // still not used.
         d.symlink(d.path("elsewhere"), "work/.vesk");
       }, "d"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestDir dir;
    c.plant(dir);
    Warnings warnings;
    EXPECT_EQ(resolve_active_profile(std::nullopt, std::nullopt, dir.path("work/.vesk"), config, warnings), c.answer);
    EXPECT_EQ(join_text(warnings, ""), "");
  }
}

}  // namespace
}  // namespace vesk
