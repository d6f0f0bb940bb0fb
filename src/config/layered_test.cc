/*
 * Exercises the layered configuration loader on a temporary tree, with HOME pointed at its `home`
 * and the working directory at `work`. Each test writes the user layer, the repository layer or
 * both, then loads them. It checks the outcome kind, the resulting Config, the exact messages and
 * the warnings in the order the steps ran. The cases cover the repository limits, the user-scoped
 * marks, the bounds on entry names and section files, clashes of mapped file names, the gate's
 * refusals, and the readers used by `check`, which must not block on a pipe or a device.
 */
#include "config/layered.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "platform/text.h"

#include "platform/test_dir.h"

namespace vesk {
namespace {

using test::ScopedEnv;
using test::TestDir;
using Kind = ConfigLoad::Kind;

// Gives each test its own TestDir and sets HOME to its `home`, so the user layer is always at
// home/.config/vesk/vesk.yml and the repo layer at work/.vesk/vesk.yml.
class Layers : public testing::Test {
 protected:
  // A test can write a layer again and load again, so one test can walk through several outcomes
  // in turn.
  void write_user(const std::string& text) { dir.write("home/.config/vesk/vesk.yml", text); }
  void write_repo(const std::string& text) { dir.write("work/.vesk/vesk.yml", text); }
  std::string work() const { return dir.path("work"); }
  std::string user_path() const { return dir.path("home/.config/vesk/vesk.yml"); }
  std::string repo_path() const { return dir.path("work/.vesk/vesk.yml"); }

  // Loads quietly; the warnings are the road's tests' business.
  ConfigLoad load() {
    // Loads without the handler-names source, so no repository entry is dropped for a handler's
    // name here.
    ConfigLoad outcome = load_layered_config(work());
    // Joined with an empty separator, since each warning ends with its own newline.
    warnings = join_text(outcome.warnings, "");
    return outcome;
  }

  // A user layer, alone, per case: loaded, or refused with the message after its path.
  struct UserLayerCase {
    // Shown through SCOPED_TRACE, to tell which case failed.
    const char* name;
    std::string layer;
    std::string message;  // empty: the layer loads
  };
  // Takes a built-in array so the cases can be listed inline. Each case overwrites the same user
  // layer, and no repository layer is written.
  template <std::size_t N>
  void expect_user_layers(const UserLayerCase (&cases)[N]) {
    for (const UserLayerCase& c : cases) {
      SCOPED_TRACE(c.name);
      write_user(c.layer);
      ConfigLoad outcome = load();
      // An empty message means the layer must load as Ok; the outcome's message is printed when it
      // does not.
      if (c.message.empty()) {
        EXPECT_EQ(outcome.kind, Kind::Ok) << outcome.message;
      } else {
        EXPECT_EQ(outcome.kind, Kind::Broken);
        // The loader puts the layer's path first, so each expected message starts with ": " and is
        // appended to the path here.
        EXPECT_EQ(outcome.message, user_path() + c.message);
      }
    }
  }

  TestDir dir;
  // Declared after `dir`, so the directory is built before HOME is pointed into it.
  ScopedEnv home{"HOME", dir.path("home").c_str()};
  // Set by load(): the joined warnings of the last load.
  std::string warnings;
};

// The handler names are asked for only when a repository entry could clash, so a
// load without repository entries never reads handlers.yml.
TEST_F(Layers, HandlerNamesAreAskedOnlyForRepositoryEntries) {
  // Counts calls of the names source, to show when load_layered_config asks for it.
  int asked = 0;
  auto names = [&asked] {
    ++asked;
    return std::vector<std::string>{"h"};
  };
  // A user layer alone has no repository entries, so the source is never called and nothing is
  // dropped.
  write_user("reminders:\n  - {name: mine, every: {prompts: 1}, text: mine}\n");
  ConfigLoad user_alone = load_layered_config(work(), names);
  EXPECT_EQ(join_text(user_alone.warnings, ""), "");
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(user_alone.config.reminders.size(), 1u);

  // The repo section `h` has a handler's name, so it is dropped with one warning and only `s`
  // remains.
  write_repo("sections:\n  - {name: h, file: h.md}\n  - {name: s, file: s.md}\n");
  // Loads once merged with the user layer and once with the repo layer alone. The drop happens
  // both ways, so the source is asked once per load, two times in all.
  for (bool with_user : {true, false}) {
    if (!with_user) {
      // The user layer is removed for the second pass; remove returns 0 on success.
      ASSERT_EQ(std::remove(user_path().c_str()), 0);
    }
    ConfigLoad merged = load_layered_config(work(), names);
    EXPECT_EQ(join_text(merged.warnings, ""),
              "vesk: the repo declares a section named `h`, which is a user handler. Keeping the handler.\n");
    ASSERT_EQ(merged.config.sections.size(), 1u);
    EXPECT_EQ(merged.config.sections[0].name, "s");
  }
  EXPECT_EQ(asked, 2);
}

TEST_F(Layers, UserConfigDir) {
  EXPECT_EQ(get_user_config_dir(), dir.path("home/.config/vesk"));
  // An unset, an empty and a non-UTF-8 HOME each give no directory. The inner ScopedEnv replaces
  // the fixture's HOME inside the loop body only.
  for (const char* value : {static_cast<const char*>(nullptr), "", "/x\xFF"}) {
    ScopedEnv unset("HOME", value);
    EXPECT_EQ(get_user_config_dir(), std::nullopt);
  }
}

TEST_F(Layers, BothAbsent) {
  ConfigLoad outcome = load();
  EXPECT_EQ(outcome.kind, Kind::Absent);
  // With no file in either place, the config equals a default Config.
  EXPECT_EQ(outcome.config, Config{});
}

TEST_F(Layers, UserLayerEntriesAreMarked) {
  // Every kind of user entry, profiles' entries included, must come out with user_scoped set.
  write_user(
      "sections: [{name: s, file: s.md}]\n"
      "reminders: [{name: r, every: {prompts: 1}, text: t}]\n"
      "git: [{name: g, on: [pre-commit], command: [true]}]\n"
      "github: [{name: w, on: [push], steps: []}]\n"
      "default_profile: p\n"
      "profiles:\n  p:\n    base: false\n    sections: [{name: ps, file: p.md}]\n"
      "    reminders: [{name: pr, every: {}, text: t}]\n    guards: [{name: pg, tool: Bash, message: m}]\n");
  ConfigLoad outcome = load();
  ASSERT_EQ(outcome.kind, Kind::Ok) << outcome.message;
  const Config& c = outcome.config;
  EXPECT_TRUE(c.sections[0].user_scoped);
  EXPECT_TRUE(c.reminders[0].user_scoped);
  EXPECT_TRUE(c.git[0].user_scoped);
  EXPECT_TRUE(c.github[0].user_scoped);
  EXPECT_TRUE(c.default_profile_user_scoped);
  const Profile& p = c.profiles.at("p");
  EXPECT_TRUE(p.user_scoped);
  EXPECT_FALSE(p.base);  // a user profile keeps what it says
  // The guards of a user profile are kept, unlike those of a repo profile.
  EXPECT_EQ(p.guards.size(), 1u);
  EXPECT_TRUE(p.sections[0].user_scoped);
  EXPECT_TRUE(p.reminders[0].user_scoped);
  EXPECT_EQ(warnings, "");
}

TEST_F(Layers, RepoLayerIsLimited) {
  // The repo layer sets everything a repo may not: guards, agents, and a profile's guards and stop
  // rule. It also has a profile with `only: []`, which counts as a removed key.
  write_repo(
      "sections: [{name: s, file: s.md}]\n"
      "guards: [{name: g, tool: Bash, message: m}]\n"
      "agents: [{name: a}]\n"
      "default_profile: p\n"
      "profiles:\n"
      "  p:\n    base: false\n    guards: [{name: pg, tool: Bash, message: m}]\n    stop: {hold: h}\n"
      "  dropped:\n    only: []\n"
      "  kept:\n    only: null\n    cadence: {}\n");
  ConfigLoad outcome = load();
  ASSERT_EQ(outcome.kind, Kind::Ok) << outcome.message;
  const Config& c = outcome.config;
  EXPECT_FALSE(c.sections[0].user_scoped);
  EXPECT_FALSE(c.default_profile_user_scoped);
  EXPECT_TRUE(c.guards.empty());
  EXPECT_TRUE(c.agents.empty());
  // Two of the three profiles remain. `kept` passes because its `only` is null and its cadence is
  // empty, so removed_keys_in_use finds no key.
  ASSERT_EQ(c.profiles.size(), 2u);
  const Profile& p = c.profiles.at("p");
  // apply_repo_limits sets base back to true on every repo profile, whatever the file says.
  EXPECT_TRUE(p.base);
  EXPECT_TRUE(p.guards.empty());
  EXPECT_FALSE(p.stop.has_value());
  EXPECT_FALSE(p.user_scoped);
  EXPECT_TRUE(c.profiles.contains("kept"));
}

TEST_F(Layers, Outcomes) {
  write_user("guards: [{name: g, tool: Bash, message: m}]\n");
  // An unknown key makes the repo layer invalid. With a valid user layer, that degrades the load
  // to the user layer alone.
  write_repo("sectons: []\n");
  ConfigLoad degraded = load();
  EXPECT_EQ(degraded.kind, Kind::Degraded);
  EXPECT_EQ(degraded.config.guards.size(), 1u);  // the user's guards stay active

  // A valid repo layer is merged with the user's: its max_inject_bytes is taken, and the user's
  // guard stays.
  write_repo("max_inject_bytes: 9000\n");
  ConfigLoad merged = load();
  EXPECT_EQ(merged.kind, Kind::Ok);
  EXPECT_EQ(merged.config.max_inject_bytes, 9000u);
  EXPECT_EQ(merged.config.guards.size(), 1u);

  // An unparsable user layer breaks the whole load, whatever the repo holds. The message starts
  // with the user path, and the config is the default.
  write_user("reminders: [\n");
  ConfigLoad broken = load();
  EXPECT_EQ(broken.kind, Kind::Broken);
  EXPECT_TRUE(broken.message.starts_with(user_path() + ": ")) << broken.message;
  EXPECT_EQ(broken.config, Config{});
}

// Each name of a reminder or section has its markers in every session's state, so a
// layer may give them at most kMaxLayerEntries names; entries of one name count once.
TEST_F(Layers, EntryNamesAreBounded) {
  // `count` names: half of them reminders, the rest sections of a profile.
  auto names = [](std::size_t count) {
    std::string text = "reminders:\n";
    // count/2 reminders r<i>, then the rest as sections s<i> of profile p. For 257 that is 128
    // reminders and 129 sections, all with distinct names.
    for (std::size_t i = 0; i < count / 2; ++i) text += "  - {name: r" + std::to_string(i) + ", every: {}, text: t}\n";
    text += "profiles:\n  p:\n    sections:\n";
    for (std::size_t i = count / 2; i < count; ++i) text += "      - {name: s" + std::to_string(i) + ", file: f}\n";
    return text;
  };
  // The fixed tail of the refusal for kMaxLayerEntries + 1 = 257 names.
  const std::string over = ": its reminders and sections (profiles' included) carry 257 names, more than the 256 a "
                           "layer may declare";
  // One anchored section, then 20000 aliases of it: 20001 entries but one name, which the bound
  // counts once.
  std::string same_name = "sections:\n- &a {name: s, file: f}\n";
  for (int i = 0; i < 20000; ++i) same_name += "- *a\n";

  // Exactly 256 names pass.
  write_repo(names(kMaxLayerEntries));
  EXPECT_EQ(load().kind, Kind::Ok) << warnings;
  write_repo(same_name);
  EXPECT_EQ(load().kind, Kind::Ok) << warnings;
  // 257 names in the repo layer alone make the load Broken, with the repo path first.
  write_repo(names(kMaxLayerEntries + 1));
  ConfigLoad repo_alone = load();
  EXPECT_EQ(repo_alone.kind, Kind::Broken);
  EXPECT_EQ(repo_alone.message, repo_path() + over);

  // With a valid user layer, the same repo refusal only degrades the load, and its text moves into
  // the warning.
  write_user("guards: [{name: g, tool: Bash, message: m}]\n");
  ConfigLoad degraded = load();
  EXPECT_EQ(degraded.kind, Kind::Degraded);
  EXPECT_EQ(degraded.config.guards.size(), 1u);
  EXPECT_EQ(warnings, "vesk: .vesk/vesk.yml is not valid: " + repo_path() + over + ". Using the user config alone.\n");

  // A user layer past the bound breaks the whole load.
  write_user(names(kMaxLayerEntries + 1));
  ConfigLoad broken = load();
  EXPECT_EQ(broken.kind, Kind::Broken);
  EXPECT_EQ(broken.message, user_path() + over);

  // Each file a flush may read counts once, whichever sections name it.
  auto files = [](std::size_t count) {
    // count base files f0.md onward, each named by two sections, plus profile p naming f0.md
    // again. The base then reads `count` files, and p adds none.
    std::string text = "sections:\n";
    for (std::size_t i = 0; i < count; ++i) {
      text += "  - {name: s" + std::to_string(i) + ", file: f" + std::to_string(i) + ".md}\n";
      text += "  - {name: t" + std::to_string(i) + ", file: f" + std::to_string(i) + ".md}\n";
    }
    return text + "profiles:\n  p:\n    sections: [{name: u, file: f0.md}]\n";
  };
  // A blank layer counts as absent, so the user layer is checked alone.
  write_repo("");
  // 32 distinct files named 64 times still pass, since each file counts once.
  write_user(files(kMaxFlushSectionFiles));
  EXPECT_EQ(load().kind, Kind::Ok) << warnings;
  // Profile q adds other.md to the 32 base files, making 33 to read under q, one past
  // kMaxFlushSectionFiles. Under p it stays at 32.
  write_repo(files(kMaxFlushSectionFiles) + "  q:\n    sections: [{name: v, file: other.md}]\n");
  ConfigLoad too_many_files = load();
  EXPECT_EQ(too_many_files.kind, Kind::Degraded);
  EXPECT_EQ(warnings, "vesk: .vesk/vesk.yml is not valid: " + repo_path() +
                          ": under the profile `q` its sections name 33 files, more than the 32 one flush may read. "
                          "Using the user config alone.\n");
}

// A flush reads the files of the base's sections and those of the active profile's, so
// the files one flush can read are bounded, not those of every profile together; a
// much larger bound on them all keeps a check, which reads every one, short.
TEST_F(Layers, SectionFilesAreBoundedPerFlush) {
  // `count` sections named `prefix`0, 1, ..., each reading the file `files`0.md, 1.md, ...
  auto sections = [](const std::string& prefix, const std::string& files, std::size_t count,
                     const std::string& indent) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
      text += indent + "- {name: " + prefix + std::to_string(i) + ", file: " + files + std::to_string(i) + ".md}\n";
    }
    return text;
  };
  // `count` profiles p0, p1, ..., each with `each` sections of its own files; the
  // profiles share the sections' names.
  auto profiles = [&](std::size_t count, std::size_t each, const std::string& keys = "") {
    std::string text = "profiles:\n";
    for (std::size_t i = 0; i < count; ++i) {
      text += "  p" + std::to_string(i) + ":\n" + keys + "    sections:\n" +
              sections("s", "p" + std::to_string(i) + "-", each, "      ");
    }
    return text;
  };
  // Under a profile, a flush reads the base's files plus the profile's files not already in the
  // base, or only the profile's own with `base: false`. 28+4 and 32+0 give 32 and pass. 32 base
  // files named again add none. 29+4 gives 33 and fails. Nine profiles of 29 files stay at 29 per
  // flush but name 261 in all, past kMaxLayerSectionFiles.
  const UserLayerCase cases[] = {
      {"a guard and nine profiles of four files each",
       "guards: [{name: g, tool: Bash, message: m}]\nsections:\n" + sections("b", "b", 1, "  ") + profiles(9, 4), ""},
      {"a profile that adds up to the bound", "sections:\n" + sections("b", "b", 28, "  ") + profiles(3, 4), ""},
      {"a profile that names the base's files again",
       "sections:\n" + sections("b", "b", 32, "  ") + "profiles:\n  p:\n    sections:\n" + sections("b", "b", 32, "      "),
       ""},
      {"a profile without the base reads its own files only",
       "sections:\n" + sections("b", "b", 32, "  ") + profiles(1, 32, "    base: false\n"), ""},
      {"a profile that adds one past the bound", "sections:\n" + sections("b", "b", 29, "  ") + profiles(3, 4),
       ": under the profile `p0` its sections name 33 files, more than the 32 one flush may read"},
      {"the base past the bound", "sections:\n" + sections("b", "b", 33, "  "),
       ": its sections name 33 files, more than the 32 one flush may read"},
      {"profiles past the bound of the whole layer", profiles(9, 29),
       ": its sections (profiles' included) name 261 files, more than the 256 a layer may declare"},
  };
  expect_user_layers(cases);
}

// A guard's grant and a stop rule's hold are stored under a mapped name, which many
// names share; a user layer with two names of one kind for one file is refused.
TEST_F(Layers, GrantsAndHoldsNeverShareAFile) {
  // Names clash when make_safe_file_name maps them alike: `no.push`, `no_push` and `no push` all
  // give `no_push`. One guard name repeated is no clash. A hold exists only for a profile with a
  // stop rule. Names that differ outside ASCII stay apart, unless another guard is named exactly
  // as the mapped result.
  const UserLayerCase cases[] = {
      {"two guards", "guards:\n  - {name: no.push, tool: Bash, message: m}\n  - {name: no_push, tool: Bash, message: m}\n",
       ": guards[1].name: the guard `no_push` would share its grant file with the guard `no.push`, since both map to "
       "`no_push`"},
      {"a base guard and a profile's",
       "guards: [{name: 'no push', tool: Bash, message: m}]\nprofiles:\n  p:\n    guards: [{name: no.push, tool: "
       "Bash, message: m}]\n",
       ": profiles.p.guards[0].name: the guard `no.push` would share its grant file with the guard `no push`, since "
       "both map to `no_push`"},
      {"one guard in the base and in a profile", "guards: [{name: g, tool: Bash, message: m}]\nprofiles:\n  p:\n    "
       "guards: [{name: g, tool: Read, message: m}]\n", ""},
      {"two profiles with stop rules", "profiles:\n  deep.work: {stop: {hold: h}}\n  deep_work: {stop: {hold: h}}\n",
       ": profiles.deep_work: the stop rule's hold `profile-deep_work` would share its file with the hold "
       "`profile-deep.work`, since both map to `profile-deep_work`"},
      {"a profile without a stop rule makes no hold", "profiles:\n  deep.work: {stop: {hold: h}}\n  deep_work: {}\n",
       ""},
      {"guards whose names differ only outside ASCII",
       "guards:\n  - {name: 強制禁止, tool: Bash, message: m}\n  - {name: 削除禁止, tool: Bash, message: m}\n", ""},
      {"profiles whose names differ only outside ASCII",
       "profiles:\n  レビュー: {stop: {hold: h}}\n  リリース: {stop: {hold: h}}\n", ""},
      {"a guard named as another's file",
       "guards:\n  - {name: 強制禁止, tool: Bash, message: m}\n  - {name: ____-085ca7fb41c7cd2b, tool: Bash, message: m}\n",
       ": guards[1].name: the guard `____-085ca7fb41c7cd2b` would share its grant file with the guard `強制禁止`, since "
       "both map to `____-085ca7fb41c7cd2b`"},
  };
  expect_user_layers(cases);
}

TEST_F(Layers, GateConfig) {
  struct Case {
    const char* name;
    std::optional<std::string> user, repo;
    std::string error;  // empty: Ok; "{repo}" stands for the repository layer's path
  };
  // Any outcome but Ok fails. No layer gives the gate's reason appended. A broken repo under a
  // valid user layer gives the fixed "could not be read" text. A broken repo alone gives its parse
  // error after its path.
  const Case cases[] = {
      {"absent", {}, {}, "no config at .vesk/vesk.yml; the gate's own reason"},
      {"degraded", "reminders: []\n", "sectons: []\n",
       ".vesk/vesk.yml could not be read, so the checks it declares cannot run"},
      {"broken", {}, "sectons: []\n", "{repo}: unknown field `sectons`, expected one of `reminders`, `sections`, "
       "`max_inject_bytes`, `profiles`, `default_profile`, `transitions`, `git`, `github`, `guards`, `agents`, "
       "`reviews`"},
      {"user layer alone", "git: [{name: g, on: [pre-push], command: [make]}]\n", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own tree and HOME, so no case's layers reach the next.
    TestDir fresh;
    ScopedEnv fresh_home("HOME", fresh.path("home").c_str());
    if (c.user) fresh.write("home/.config/vesk/vesk.yml", *c.user);
    if (c.repo) fresh.write("work/.vesk/vesk.yml", *c.repo);
    // `work` is created even when no repo layer is written, so the working directory exists in
    // every case.
    fresh.mkdir("work");
    Warnings warnings;
    auto config = load_gate_config(fresh.path("work"), "the gate's own reason", warnings);
    if (c.error.empty()) {
      ASSERT_TRUE(config.has_value()) << config.error();
      // The user layer alone is Ok, and its git entry is marked user-scoped like any user entry.
      EXPECT_EQ(config->git.size(), 1u);
      EXPECT_TRUE(config->git[0].user_scoped);
    } else {
      ASSERT_FALSE(config.has_value());
      std::string error = c.error;
      // 6 is the length of "{repo}".
      if (error.starts_with("{repo}")) error.replace(0, 6, fresh.path("work/.vesk/vesk.yml"));
      EXPECT_EQ(config.error(), error);
    }
  }
}

TEST_F(Layers, ConfigFileAsItIs) {
  // The profile using `only` would be dropped by a layered load; load_config_file keeps it and
  // prints nothing.
  dir.write("plain.yml", "guards: [{name: g, tool: Bash, message: m}]\nprofiles: {old: {only: []}}\n");
  dir.write("blank.yml", " \n");
  dir.write("bad.yml", "sectons: []\n");
  // A FIFO: read_config_text refuses it from the status taken before any read, so the load never
  // waits on it.
  dir.fifo("pipe.yml");

  testing::internal::CaptureStderr();
  auto plain = load_config_file(dir.path("plain.yml"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(plain.has_value());
  ASSERT_TRUE(plain->has_value());
  EXPECT_EQ((*plain)->guards.size(), 1u);
  EXPECT_TRUE((*plain)->profiles.contains("old"));  // no profile dropped

  // A missing file and a blank one both succeed, with no config.
  for (const char* none : {"missing.yml", "blank.yml"}) {
    auto outcome = load_config_file(dir.path(none));
    ASSERT_TRUE(outcome.has_value()) << none;
    EXPECT_FALSE(outcome->has_value()) << none;
  }
  auto bad = load_config_file(dir.path("bad.yml"));
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().starts_with(dir.path("bad.yml") + ": unknown field `sectons`")) << bad.error();
  auto pipe = load_config_file(dir.path("pipe.yml"));
  ASSERT_FALSE(pipe.has_value());
  // The pipe is refused with a message, not skipped the way a missing file is.
  EXPECT_EQ(pipe.error(), dir.path("pipe.yml") + " is not a regular file");
}

TEST_F(Layers, RemovedProfileKeysForCheck) {
  write_user("profiles:\n  z: {cadence: {a: {prompts: 1}}}\n  a: {only: [x], cadence: {a: {}}}\n  ok: {}\n");
  write_repo("profiles:\n  r: {only: []}\n");
  // Stderr is captured to show that the call prints nothing.
  testing::internal::CaptureStderr();
  auto problems = list_removed_profile_keys(work());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // Expected order: the user layer's profiles `a` then `z`, then the repo's `r`. `ok` uses no
  // removed key, so it yields nothing.
  EXPECT_EQ(problems, (std::vector<std::string>{
                          "profile `a` uses the removed key(s) only, cadence. Declare the entries inside the "
                          "profile instead.",
                          "profile `z` uses the removed key(s) cadence. Declare the entries inside the profile "
                          "instead.",
                          "profile `r` uses the removed key(s) only. Declare the entries inside the profile instead.",
                      }));
}

TEST_F(Layers, RemovedProfileKeysNeverBlock) {
  // A FIFO at the user path and a link to /dev/zero at the repo path. The reader skips both as
  // unreadable, so the call returns with nothing listed instead of blocking.
  dir.fifo("home/.config/vesk/vesk.yml");
  dir.symlink("/dev/zero", "work/.vesk/vesk.yml");
  EXPECT_TRUE(list_removed_profile_keys(work()).empty());
}

}  // namespace
}  // namespace vesk
