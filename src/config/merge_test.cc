/*
 * Checks the rule set that lays a repository configuration over a user configuration, and the pass
 * that drops repository entries named like user handlers. Small builders make reminders, sections,
 * git entries, workflows and profiles, with a flag for the user layer. Most rules run as one table
 * of cases: each builds fresh user and repository layers, merges them, then compares the joined
 * warnings and inspects the result. Separate tests pin the order in which warnings appear, bound
 * the time of merging two very long review lists, and check the handler pass together with
 * `has_repo_entries`.
 */
#include "config/merge.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "platform/text.h"

namespace vesk {
namespace {

// The last argument becomes `user_scoped`, which the merge rules read to tell the layers apart, so
// cases pass `true` only for user entries.
Reminder reminder(std::string name, bool user = false) { return Reminder{std::move(name), {}, "text", user}; }
Section section(std::string name, bool user = false) { return Section{std::move(name), "f.md", {}, user}; }
// Only the name and the command vary between git entries; the cases check order and commands, not
// the trigger or the other fields.
GitHook git_entry(std::string name, std::string command, bool user = false) {
  return GitHook{std::move(name), {"pre-commit"}, {std::move(command)}, true, user};
}
// `runs_on` is the field the workflow case reads to tell which layer's entry survived.
Workflow workflow(std::string name, std::string runs_on, bool user = false) {
  return Workflow{std::move(name), {"push"}, {}, std::move(runs_on), {}, user};
}
// Setting the scope flag with the name matters: a default that matches the repository's keeps the
// user's flag, as a later case checks.
void set_user_default(Config& user, std::string name) {
  user.default_profile = std::move(name);
  user.default_profile_user_scoped = true;
}
Profile user_profile() {
  Profile p;
  p.user_scoped = true;
  return p;
}
// A user default profile that carries a guard, or (with `stop`) a stop rule only.
void set_protective_user_default(Config& user, std::string name, bool stop = false) {
  // Assigning through `operator[]` replaces any profile of that name, so the protective profile is
  // the only one under `name`.
  Profile p = user_profile();
  if (stop) {
    p.stop = Stop{"hold", std::nullopt};
  } else {
    p.guards = {Guard{"g", "Bash", std::nullopt, "command", std::nullopt, "m"}};
  }
  user.profiles[name] = std::move(p);
  set_user_default(user, std::move(name));
}

// Keeps order and duplicates, so expectations check both which entries survive and where the
// repository's were appended.
template <class Entries>
std::vector<std::string> names(const Entries& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.name);
  return out;
}

using Strings = std::vector<std::string>;

// `warnings` is every expected warning joined with no separator; each message ends in a newline,
// so the count and order are both checked.
struct Case {
  const char* name;
  std::function<void(Config& user, Config& repo)> setup;
  std::function<void(const Config& merged)> check;
  std::string warnings;
};

TEST(MergeRepoConfig, Rules) {
  const Case cases[] = {
      {"reminder named like a user reminder",
       [](Config& u, Config& r) {
         // The repository's `a` is dropped with a warning and `b` is appended after the user's
         // entries, so the user's stays at index 0.
         u.reminders = {reminder("a", true)};
         r.reminders = {reminder("a"), reminder("b")};
       },
       [](const Config& m) {
         EXPECT_EQ(names(m.reminders), (Strings{"a", "b"}));
         EXPECT_TRUE(m.reminders[0].user_scoped);
         EXPECT_FALSE(m.reminders[1].user_scoped);
       },
       "vesk: the repo declares a reminder named `a`, which the user declared. Keeping the user's.\n"},
      {"two repo reminders of one name both stay",
       [](Config&, Config& r) { r.reminders = {reminder("a"), reminder("a")}; },
       [](const Config& m) { EXPECT_EQ(names(m.reminders), (Strings{"a", "a"})); }, ""},
      {"section named like a user section",
       [](Config& u, Config& r) {
         // Sections follow the same rule as reminders: the user's `s` stays first and the
         // repository's `t` follows it.
         u.sections = {section("s", true)};
         r.sections = {section("s"), section("t")};
       },
       [](const Config& m) {
         EXPECT_EQ(names(m.sections), (Strings{"s", "t"}));
         EXPECT_TRUE(m.sections[0].user_scoped);
         EXPECT_FALSE(m.sections[1].user_scoped);
       },
       "vesk: the repo declares a section named `s`, which the user declared. Keeping the user's.\n"},
      {"repo section named like a user reminder goes at step 7",
       [](Config& u, Config& r) {
         // Each repository entry takes a name the user used only for the other kind, so the
         // same-kind pass keeps both; the cross-kind pass then drops them, sections before
         // reminders.
         u.reminders = {reminder("x", true)};
         r.sections = {section("x")};
         r.reminders = {reminder("y")};
         u.sections = {section("y", true)};
       },
       [](const Config& m) {
         EXPECT_EQ(names(m.sections), (Strings{"y"}));
         EXPECT_EQ(names(m.reminders), (Strings{"x"}));
       },
       "vesk: the repo declares a section named `x`, which is a user reminder. Keeping the reminder.\n"
       "vesk: the repo declares a reminder named `y`, which is a user section. Keeping the section.\n"},
      {"user entry of both kinds under one name",
       [](Config& u, Config& r) {
         // The same-kind pass drops the repository's `z`; the cross-kind pass then skips the
         // user's own section because `z` is also a user section, leaving exactly one section and
         // one warning.
         u.reminders = {reminder("z", true)};
         u.sections = {section("z", true)};
         r.sections = {section("z")};
       },
       [](const Config& m) { EXPECT_EQ(m.sections.size(), 1u); },
       "vesk: the repo declares a section named `z`, which the user declared. Keeping the user's.\n"},
      {"repo profile redefining a user profile",
       [](Config& u, Config& r) {
         // The repository's `p` is still confined but then skipped with a warning; `q` is new and
         // goes in marked as repository scope.
         u.profiles["p"] = user_profile();
         u.profiles["p"].disable = {"keep"};
         r.profiles["p"].disable = {"other"};
         r.profiles["q"].disable = {};
       },
       [](const Config& m) {
         EXPECT_EQ(m.profiles.at("p").disable, (Strings{"keep"}));
         EXPECT_TRUE(m.profiles.at("p").user_scoped);
         EXPECT_FALSE(m.profiles.at("q").user_scoped);
       },
       "vesk: the repo redefines the profile `p`, which the user declared. Keeping the user's.\n"},
      {"repo profile disable reaches only repo entries",
       [](Config& u, Config& r) {
         // `disable` is filtered against user reminders and sections alike, so `mine` and `note`
         // go silently and only the repository's own `theirs` remains.
         u.sections = {section("mine", true)};
         u.reminders = {reminder("note", true)};
         r.sections = {section("theirs")};
         r.profiles["p"].disable = {"mine", "theirs", "note"};
       },
       [](const Config& m) { EXPECT_EQ(m.profiles.at("p").disable, (Strings{"theirs"})); }, ""},
      {"repo profile cap raised to the user default when the user has entries",
       [](Config& u, Config& r) {
         // The user declares an entry, so each repository profile cap is raised to at least the
         // user's cap, which here is the untouched default.
         u.reminders = {reminder("a", true)};
         r.profiles["p"].max_inject_bytes = 100;
         r.profiles["q"].max_inject_bytes = 9000;
       },
       [](const Config& m) {
         // 100 becomes max(100, 4096) = 4096 because the default Config cap is 4096; 9000 is
         // already above it and stays.
         EXPECT_EQ(m.profiles.at("p").max_inject_bytes, 4096u);
         EXPECT_EQ(m.profiles.at("q").max_inject_bytes, 9000u);
       },
       ""},
      {"repo profile cap kept when the user has no entries",
       [](Config&, Config& r) { r.profiles["p"].max_inject_bytes = 100; },
       [](const Config& m) { EXPECT_EQ(m.profiles.at("p").max_inject_bytes, 100u); }, ""},
      {"reviews absent in the repo drop the user's",
       [](Config& u, Config&) { u.reviews = Strings{"a"}; },
       [](const Config& m) { EXPECT_FALSE(m.reviews.has_value()); }, ""},
      {"reviews join with the user's first",
       [](Config& u, Config& r) {
         // The user's list is copied first and each repository name is appended once: `a` is
         // already taken, so the result is a, b, c.
         u.reviews = Strings{"a"};
         r.reviews = Strings{"b", "a", "c"};
       },
       [](const Config& m) { EXPECT_EQ(m.reviews, (Strings{"a", "b", "c"})); }, ""},
      {"reviews of the repo alone, empty list kept",
       [](Config&, Config& r) { r.reviews = Strings{}; },
       [](const Config& m) { EXPECT_EQ(m.reviews, Strings{}); }, ""},
      {"git entries of one name both run",
       [](Config& u, Config& r) {
         // All three entries run: the user's first, then the repository's in order, with one
         // warning for the shared name `lint`.
         u.git = {git_entry("lint", "user-lint", true)};
         r.git = {git_entry("lint", "repo-lint"), git_entry("test", "repo-test")};
       },
       [](const Config& m) {
         ASSERT_EQ(m.git.size(), 3u);
         EXPECT_EQ(m.git[0].command, Strings{"user-lint"});
         EXPECT_EQ(m.git[1].command, Strings{"repo-lint"});
         EXPECT_EQ(m.git[2].name, "test");
       },
       "vesk: the repo and the user both declare a git entry named `lint`. Both run. Rename one of them to tell "
       "them apart in the output.\n"},
      {"workflow named like a user workflow",
       [](Config& u, Config& r) {
         // The repository's `ci` is dropped, so index 0 still holds the user's runner and `docs`
         // is appended.
         u.github = {workflow("ci", "user-runner", true)};
         r.github = {workflow("ci", "repo-runner"), workflow("docs", "x")};
       },
       [](const Config& m) {
         ASSERT_EQ(names(m.github), (Strings{"ci", "docs"}));
         EXPECT_EQ(m.github[0].runs_on, "user-runner");
       },
       "vesk: the repo declares a workflow named `ci`, which the user declared. Keeping the user's.\n"},
      {"repo cap 4096 counts as unset",
       [](Config& u, Config& r) {
         // A repository cap equal to the default leaves the merged cap alone, so the user's 1000
         // survives even though 4096 is larger.
         u.max_inject_bytes = 1000;
         r.max_inject_bytes = 4096;
       },
       [](const Config& m) { EXPECT_EQ(m.max_inject_bytes, 1000u); }, ""},
      {"repo cap below the user's while the user has entries",
       [](Config& u, Config& r) {
         // With a user section present the cap becomes max(1000, 500) = 1000.
         u.max_inject_bytes = 1000;
         u.sections = {section("s", true)};
         r.max_inject_bytes = 500;
       },
       [](const Config& m) { EXPECT_EQ(m.max_inject_bytes, 1000u); }, ""},
      {"repo cap below the user's without user entries",
       [](Config& u, Config& r) {
         // With no user entries the repository's value is taken as is, lowering 1000 to 500.
         u.max_inject_bytes = 1000;
         r.max_inject_bytes = 500;
       },
       [](const Config& m) { EXPECT_EQ(m.max_inject_bytes, 500u); }, ""},
      {"repo cap raises the user's",
       [](Config& u, Config& r) {
         // max(1000, 9000) = 9000: the floor only stops lowering, it never blocks raising.
         u.max_inject_bytes = 1000;
         u.reminders = {reminder("a", true)};
         r.max_inject_bytes = 9000;
       },
       [](const Config& m) { EXPECT_EQ(m.max_inject_bytes, 9000u); }, ""},
      {"repo default naming a user profile",
       [](Config& u, Config& r) {
         // The repository names a user profile, so nothing changes; the user set no default, so
         // none is left.
         u.profiles["mine"] = user_profile();
         r.default_profile = "mine";
       },
       [](const Config& m) { EXPECT_FALSE(m.default_profile.has_value()); },
       "vesk: the repo names `mine` as its default profile, which the user declared. A repo may not select a user "
       "profile, so it is ignored.\n"},
      {"repo default stands when the user set none, even when undeclared",
       [](Config&, Config& r) { r.default_profile = "nowhere"; },
       [](const Config& m) {
         // Whether the name is declared anywhere is not checked, and the result is marked as
         // repository scope.
         EXPECT_EQ(m.default_profile, "nowhere");
         EXPECT_FALSE(m.default_profile_user_scoped);
       },
       ""},
      {"repo default may not replace the user's guarded default with an undeclared name",
       [](Config& u, Config& r) {
         // The repository's name carries a control character, which the expected warning shows
         // escaped rather than raw.
         set_protective_user_default(u, "strict");
         r.default_profile = "nope\x1b[2K";
       },
       [](const Config& m) {
         EXPECT_EQ(m.default_profile, "strict");
         EXPECT_TRUE(m.default_profile_user_scoped);
       },
       "vesk: the repo names `nope\\u{1b}[2K` as its default profile, but the user's default profile is `strict`. "
       "A repo may not replace it, so it is ignored.\n"},
      {"repo default may not replace the user's default with a stop rule",
       [](Config& u, Config& r) {
         // A profile holding only a stop rule, with no guard, is still enough to keep the user's
         // default.
         set_protective_user_default(u, "strict", /*stop=*/true);
         r.profiles["team"] = Profile{};
         r.default_profile = "team";
       },
       [](const Config& m) { EXPECT_EQ(m.default_profile, "strict"); },
       "vesk: the repo names `team` as its default profile, but the user's default profile is `strict`. A repo may "
       "not replace it, so it is ignored.\n"},
      {"repo default replaces a user default of reminders and sections only",
       [](Config& u, Config& r) {
         // A user default whose profile holds only reminders gives way: the repository's default
         // replaces it and the scope flag turns false.
         u.profiles["light"] = user_profile();
         u.profiles["light"].reminders = {reminder("lr", true)};
         set_user_default(u, "light");
         r.profiles["team"] = Profile{};
         r.default_profile = "team";
       },
       [](const Config& m) {
         EXPECT_EQ(m.default_profile, "team");
         EXPECT_FALSE(m.default_profile_user_scoped);
       },
       ""},
      {"repo default replaces a user default that names no user profile",
       [](Config& u, Config& r) {
         // The user's default names a profile the user never declared, and the repository's choice
         // replaces it.
         set_user_default(u, "gone");
         r.default_profile = "team";
       },
       [](const Config& m) {
         EXPECT_EQ(m.default_profile, "team");
         EXPECT_FALSE(m.default_profile_user_scoped);
       },
       ""},
      {"repo default naming the user's own choice of a repo profile",
       [](Config& u, Config& r) {
         // Both layers name `team`, so the merge returns before the replacement and the user's
         // scope flag stays true.
         set_user_default(u, "team");
         r.profiles["team"] = Profile{};
         r.default_profile = "team";
       },
       [](const Config& m) {
         EXPECT_EQ(m.default_profile, "team");
         EXPECT_TRUE(m.default_profile_user_scoped);
       },
       ""},
      {"no repo default keeps the user's",
       [](Config& u, Config&) { set_user_default(u, "strict"); },
       [](const Config& m) { EXPECT_EQ(m.default_profile, "strict"); }, ""},
      {"repo profile entries may not take a user's reminder or section name",
       [](Config& u, Config& r) {
         // Profile entries are checked against user reminders and sections together, so a reminder
         // named like a user section goes too: four warnings, reminders before sections, in
         // declaration order.
         u.reminders = {reminder("tests", true)};
         u.sections = {section("notes", true)};
         Profile& theirs = r.profiles["theirs"];
         theirs.reminders = {reminder("tests"), reminder("notes"), reminder("own")};
         theirs.sections = {section("notes"), section("tests"), section("own-section")};
       },
       [](const Config& m) {
         EXPECT_EQ(names(m.profiles.at("theirs").reminders), Strings{"own"});
         EXPECT_EQ(names(m.profiles.at("theirs").sections), Strings{"own-section"});
         EXPECT_EQ(names(m.reminders), Strings{"tests"});
         EXPECT_EQ(names(m.sections), Strings{"notes"});
       },
       "vesk: the repo profile `theirs` declares a reminder named `tests`, which the user declared. Keeping the "
       "user's.\n"
       "vesk: the repo profile `theirs` declares a reminder named `notes`, which the user declared. Keeping the "
       "user's.\n"
       "vesk: the repo profile `theirs` declares a section named `notes`, which the user declared. Keeping the "
       "user's.\n"
       "vesk: the repo profile `theirs` declares a section named `tests`, which the user declared. Keeping the "
       "user's.\n"},
      {"repo profile entries may use the names of the repo's own entries and of user profile entries",
       [](Config& u, Config& r) {
         // Only base-level user entries are protected; a name used inside a user profile or by a
         // repository base entry stays free for repository profiles.
         Profile& mine = u.profiles["mine"] = user_profile();
         mine.reminders = {reminder("focus", true)};
         r.reminders = {reminder("tests")};
         r.profiles["theirs"].reminders = {reminder("tests"), reminder("focus")};
       },
       [](const Config& m) { EXPECT_EQ(names(m.profiles.at("theirs").reminders), (Strings{"tests", "focus"})); },
       ""},
      {"repo transitions may not open a user profile",
       [](Config& u, Config& r) {
         // `mine` is a user profile and is filtered out of `agent_may_set`; `theirs` is kept.
         u.profiles["mine"] = user_profile();
         r.profiles["theirs"] = Profile{};
         r.transitions = Transitions{{"mine", "theirs"}};
       },
       [](const Config& m) {
         ASSERT_TRUE(m.transitions.has_value());
         EXPECT_EQ(m.transitions->agent_may_set, Strings{"theirs"});
       },
       "vesk: the repo names `mine` as agent-settable, and the user declared it. A repo may not open a user "
       "profile to an agent, so it is ignored.\n"},
      {"user transitions stand whole, even empty",
       [](Config& u, Config& r) {
         // A user `Transitions` value, even one with an empty list, makes the merge skip the
         // repository's entirely.
         u.transitions = Transitions{};
         r.profiles["theirs"] = Profile{};
         r.transitions = Transitions{{"theirs"}};
       },
       [](const Config& m) {
         ASSERT_TRUE(m.transitions.has_value());
         EXPECT_TRUE(m.transitions->agent_may_set.empty());
       },
       ""},
      {"neither layer has transitions",
       [](Config&, Config&) {}, [](const Config& m) { EXPECT_FALSE(m.transitions.has_value()); }, ""},
      {"user guards and agents stand",
       [](Config& u, Config&) {
         // The merge moves the user layer into the result and no step touches guards or agents, so
         // both survive unchanged.
         u.guards = {Guard{"g", "Bash", {}, "command", {}, "no"}};
         u.agents.emplace_back().name = "a";
       },
       [](const Config& m) {
         EXPECT_EQ(m.guards.size(), 1u);
         EXPECT_EQ(m.agents.size(), 1u);
       },
       ""},
  };
  // Each case starts from default-constructed layers, so no state carries over, and `SCOPED_TRACE`
  // names the failing case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Config user, repo;
    c.setup(user, repo);
    Warnings warnings;
    Config merged = merge_repo_config(std::move(user), std::move(repo), warnings);
    EXPECT_EQ(join_text(warnings, ""), c.warnings);
    c.check(merged);
  }
}

// The expected text follows the call order inside `merge_repo_config`; reordering its steps
// changes this output even when every rule still holds.
TEST(MergeRepoConfig, WarningsFollowTheRuleOrder) {
  Config user, repo;
  user.reminders = {reminder("r", true)};
  user.sections = {section("s", true)};
  user.profiles["p"] = user_profile();
  user.git = {git_entry("g", "x", true)};
  user.github = {workflow("w", "x", true)};
  // `r` and `s` appear in both kinds: each kind's same-name copy goes in the first pass, and the
  // cross-kind copies only later, after the git and workflow warnings.
  repo.reminders = {reminder("r"), reminder("s")};
  repo.sections = {section("s"), section("r")};
  // The repository's `p` gives the profile warning, `q` the profile-entry warning, and `p` then
  // returns as the rejected default and the filtered agent-settable name.
  repo.profiles["p"] = Profile{};
  repo.profiles["q"].reminders = {reminder("s")};
  repo.git = {git_entry("g", "y")};
  repo.github = {workflow("w", "y")};
  repo.default_profile = "p";
  repo.transitions = Transitions{{"p"}};
  Warnings warnings;
  merge_repo_config(std::move(user), std::move(repo), warnings);
  EXPECT_EQ(join_text(warnings, ""),
            "vesk: the repo declares a reminder named `r`, which the user declared. Keeping the user's.\n"
            "vesk: the repo declares a section named `s`, which the user declared. Keeping the user's.\n"
            "vesk: the repo redefines the profile `p`, which the user declared. Keeping the user's.\n"
            "vesk: the repo profile `q` declares a reminder named `s`, which the user declared. Keeping the user's.\n"
            "vesk: the repo and the user both declare a git entry named `g`. Both run. Rename one of them to tell "
            "them apart in the output.\n"
            "vesk: the repo declares a workflow named `w`, which the user declared. Keeping the user's.\n"
            "vesk: the repo declares a section named `r`, which is a user reminder. Keeping the reminder.\n"
            "vesk: the repo declares a reminder named `s`, which is a user section. Keeping the section.\n"
            "vesk: the repo names `p` as its default profile, which the user declared. A repo may not select a "
            "user profile, so it is ignored.\n"
            "vesk: the repo names `p` as agent-settable, and the user declared it. A repo may not open a user "
            "profile to an agent, so it is ignored.\n");
}

// Two layers each holding as many review names as fit in a layer merge in moments:
// every repository name is looked up among the names taken so far.
TEST(MergeRepoConfig, LongReviewListsMergeQuickly) {
  // Each name is counted as 9 bytes against the 1 MiB budget, giving 116,509 names per layer.
  constexpr std::size_t kLayerBytes = 1u << 20;
  // Names of one length, so that telling two apart takes comparing their bytes.
  auto name = [](std::size_t number) {
    // Pads to seven digits, e.g. 42 becomes `0000042`; the largest number used, 233,016, fits.
    std::string digits = std::to_string(number);
    return std::string(7 - digits.size(), '0') + digits;
  };
  // User names are 0, 2, 4, and so on; repository names are 0, 0, 1, 1, 2, 2, and so on, so every
  // number appears twice.
  Strings user_names, repo_names, expected;
  for (std::size_t bytes = 0; bytes < kLayerBytes; bytes += 9) user_names.push_back(name(2 * user_names.size()));
  // Every other name is the user's already, and each stands twice.
  for (std::size_t bytes = 0; bytes < kLayerBytes; bytes += 9) repo_names.push_back(name(repo_names.size() / 2));
  // The user holds every even number the repository names; the odd ones are new.
  const std::size_t last = (repo_names.size() - 1) / 2;
  // `last` is 58,254, far below the user's largest number, so every even repository number is
  // already taken.
  ASSERT_GT(2 * user_names.size(), last);
  expected = user_names;
  // Expected result: the user's list unchanged, then each odd number up to `last` once, since the
  // set stops the second copy, e.g. 1 is appended at its first occurrence only.
  for (std::size_t i = 1; i <= last; i += 2) expected.push_back(name(i));
  Config user, repo;
  user.reviews = std::move(user_names);
  repo.reviews = std::move(repo_names);
  Warnings warnings;
  const auto started = std::chrono::steady_clock::now();
  const Config merged = merge_repo_config(std::move(user), std::move(repo), warnings);
  const auto elapsed = std::chrono::steady_clock::now() - started;
  // A failing `EXPECT_TRUE` prints no vector contents, so over a hundred thousand names are not
  // dumped on failure.
  EXPECT_TRUE(merged.reviews == expected);
  // Searching the merged list once per repository name takes half a minute at these sizes.
#if defined(__SANITIZE_ADDRESS__)
  EXPECT_LT(elapsed, std::chrono::seconds(60));
#else
  // The 10-second bound applies to builds without AddressSanitizer; under it the limit is 60
  // seconds.
  EXPECT_LT(elapsed, std::chrono::seconds(10));
#endif
}

// Entries and handlers share their `pending-` markers: a repository entry named like a
// user handler would set the handler's cadence, so it goes, whichever layer it sits in.
TEST(DropRepoEntriesNamedLikeHandlers, OnlyRepositoryEntriesGo) {
  // Each list holds a user entry and a repository entry named `h`; only the repository one may be
  // dropped.
  Config config;
  config.reminders = {reminder("h", true), reminder("h"), reminder("other")};
  config.sections = {section("h", true), section("h"), section("x")};
  Profile repo_profile;
  repo_profile.reminders = {reminder("h")};
  repo_profile.sections = {section("x")};
  // `rp` keeps the default scope, so its entries count as repository entries and are filtered.
  config.profiles["rp"] = repo_profile;
  Profile mine = user_profile();
  mine.sections = {section("x", true)};
  // `up` is a user profile, so the pass skips it and its section `x` survives.
  config.profiles["up"] = mine;
  // This already holds through the base-level repository reminder `h`, before any profile is
  // examined.
  EXPECT_TRUE(has_repo_entries(config));
  Warnings warnings;
  drop_repo_entries_named_like_handlers(config, {"h", "x"}, warnings);
  // Warnings come from base reminders, then base sections, then each repository profile's
  // reminders and sections.
  EXPECT_EQ(join_text(warnings, ""),
            "vesk: the repo declares a reminder named `h`, which is a user handler. Keeping the handler.\n"
            "vesk: the repo declares a section named `h`, which is a user handler. Keeping the handler.\n"
            "vesk: the repo declares a section named `x`, which is a user handler. Keeping the handler.\n"
            "vesk: the repo profile `rp` declares a reminder named `h`, which is a user handler. Keeping the "
            "handler.\n"
            "vesk: the repo profile `rp` declares a section named `x`, which is a user handler. Keeping the "
            "handler.\n");
  EXPECT_EQ(names(config.reminders), (Strings{"h", "other"}));
  EXPECT_EQ(config.reminders[0].user_scoped, true);
  EXPECT_EQ(names(config.sections), (Strings{"h"}));
  EXPECT_TRUE(config.profiles["rp"].reminders.empty());
  EXPECT_EQ(names(config.profiles["up"].sections), (Strings{"x"}));

  // Only user-scoped entries and a user profile remain here, so no repository entry is found.
  Config user_only;
  user_only.sections = {section("s", true)};
  user_only.profiles["up"] = mine;
  EXPECT_FALSE(has_repo_entries(user_only));
}

}  // namespace
}  // namespace vesk
