// `vesk doctor`: the report of what is live in a clone, line by line.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "git_world.h"
#include "guard_payloads.h"
#include "harness.h"
#include "run_case.h"
#include "state/state_dir.h"

namespace vesk::test {
namespace {

namespace fs = std::filesystem;

// The guards block expected when no configuration loaded: no config at all, a broken repository
// layer alone, or a broken user layer. Tests either match it as a substring or concatenate it into
// the whole expected report, so every character and the trailing newline matter.
const char* kNoConfigGuards =
    "guards:  NONE ACTIVE \u2014 the config did not load\n"
    "         Every configured refusal is off until the config parses; the built-in `vesk-privileged` guard stays "
    "active.\n";
// The guards block for a configuration that loaded but declares no guards. In every full report
// compared here it sits after the hooks line (and any git block) and before the handlers line.
const char* kNoGuards =
    "guards:  none active\n"
    "         (the built-in `vesk-privileged` guard stays active; a broken or unreadable user config disarms every "
    "configured guard)\n";
// The hooks line expected whenever no settings file registers a `vesk hook` command. This includes
// files that do not parse and a `hooks` value that is an array.
const char* kNotRegistered = "hooks:   NOT registered (run `vesk init`)\n";

// The seven events that count as full coverage: settings_with over all of them yields "all 7
// events". The PARTIAL expectations list the missing events in this same order.
const char* kAllEvents[] = {"PostToolBatch", "PreToolUse",       "PostToolUse", "PostToolUseFailure",
                            "SessionStart",  "UserPromptSubmit", "Stop"};

// A settings file whose listed events run `command`.
std::string settings_with(const std::vector<std::string>& events, const std::string& command = "vesk hook") {
  // Builds compact JSON by string concatenation, so event names and the command are spliced in
  // unescaped and must hold no quote or backslash. For example, settings_with({"Stop"}) gives
  // {"permissions":{"allow":[]},"hooks":{"Stop":[{"matcher":"","hooks":[{"type":"command","command":"vesk
  // hook"}]}]}}.
  std::string text = "{\"permissions\":{\"allow\":[]},\"hooks\":{";
  for (std::size_t i = 0; i < events.size(); ++i) {
    // A comma goes before every entry but the first; an empty list leaves "hooks":{}.
    if (i > 0) text += ",";
    text += "\"" + events[i] + "\":[{\"matcher\":\"\",\"hooks\":[{\"type\":\"command\",\"command\":\"" + command +
            "\"}]}]";
  }
  return text + "}}";
}

// The state line as doctor prints it when the root resolves to world.state. A marker or NOT
// WRITABLE line, when present, follows it indented.
std::string state_line(const World& world) { return "state:   " + world.state + "\n"; }

TEST(Doctor, CloneWithoutConfiguration) {
  World world;
  // Makes the working directory a git clone, so the report describes a repository; with no config,
  // the config line names the repository path it looked for.
  ASSERT_EQ(world.exec({"/usr/bin/git", "init", "-q", "."}).code, 0);
  // The extra words are there to show doctor ignores arguments: the output and exit code are those
  // of a bare `doctor`.
  RunResult r = world.run({"doctor", "--ignored", "args"});
  EXPECT_EQ(r.out, "config:  absent (.vesk/vesk.yml)\n" + state_line(world) + kNotRegistered + kNoConfigGuards +
                       "handlers: none declared\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.code, 0);
}

// Under core.hooksPath the report names each declared hook's script there: reached by
// vesk, skipped by git, or not calling vesk, whether or not vesk's own scripts are
// installed, with both ways out while one calls no vesk.
TEST(Doctor, GitHookScriptsUnderCoreHooksPath) {
  World world;
  // Keeps the machine's system git configuration, which could set core.hooksPath, out of what
  // doctor reads.
  world.env["GIT_CONFIG_NOSYSTEM"] = "1";
  ASSERT_EQ(world.exec({"/usr/bin/git", "init", "-q", "."}).code, 0);
  world.write(".vesk/vesk.yml", "git:\n  - name: t\n    on: [pre-commit, pre-push]\n    command: [\"true\"]\n");
  // With only git entries declared, the config counts 0 reminders and 0 sections. The git block
  // goes between these lines and lines_after_git, and it is absent while vesk's own scripts in
  // .git/hooks are installed and run by git.
  const std::string lines_before_git = "config:  ok (0 reminder(s), 0 section(s))\n" + state_line(world) + kNotRegistered;
  const std::string lines_after_git = std::string(kNoGuards) + "handlers: none declared\n";
  ASSERT_EQ(world.run({"init", "--git"}).out, "installed: pre-commit, pre-push\n");
  // Baseline: with the scripts installed and no hooksPath, the report has no git line at all.
  EXPECT_EQ(world.run({"doctor"}).out, lines_before_git + lines_after_git);

  // From here on git runs hooks from .husky. The steps below build on each other's files, so their
  // order matters.
  ASSERT_EQ(world.exec({"/usr/bin/git", "config", "core.hooksPath", ".husky"}).code, 0);
  // canonical resolves symlinks in the work path, because doctor prints the resolved path.
  const std::string work = fs::canonical(world.work).string();
  const std::string there = work + "/.husky";
  const std::string situation = "core.hooksPath is set to `.husky` in the repository's git configuration, so git runs "
                                "the hooks in " + there + " and never the scripts in " + work + "/.git/hooks.\n";
  // The remedy names the repository's own config file, the one the plain `git config` above wrote
  // core.hooksPath into.
  const std::string ways_out = "         Either unset it (`git config --file " + work + "/.git/config --unset-all "
                               "core.hooksPath`) and run `vesk init --git`, or call `vesk githook <hook>` from the "
                               "scripts in " + there + ".\n";
  // A script that hands pre-commit to vesk. The third step writes it at 0644 and the fourth makes
  // it executable, separating "git skips it" from "git runs it".
  const std::string calls = "#!/bin/sh\nexec vesk githook pre-commit \"$@\"\n";
  const std::string reached = "         ok  pre-commit: " + there + "/pre-commit calls `vesk githook pre-commit`, and "
                              "git runs it.\n";
  // pre-push has no script in .husky until the fifth step, so every earlier expectation includes
  // this BAD line.
  const std::string push_absent =
      "         BAD pre-push: there is no " + there + "/pre-push, so none of the pre-push entries run.\n";
  // label goes to SCOPED_TRACE, plant changes the clone before doctor runs, and git_lines is the
  // expected git block alone.
  struct Step {
    const char* label;
    std::function<void()> plant;
    std::string git_lines;
  };
  // Once every declared hook is reached, the git line loses NOT RUN and the ways out. The last
  // step shows that removing vesk's own .git/hooks scripts leaves that report unchanged.
  const Step steps[] = {
      {"no script there", [] {},
       "git:     NOT RUN \u2014 " + situation + "         BAD pre-commit: there is no " + there +
           "/pre-commit, so none of the pre-commit entries run.\n" + push_absent + ways_out},
      {"a script that calls no vesk", [&] { world.write(".husky/pre-commit", "#!/bin/sh\nnpm test\n", 0755); },
       "git:     NOT RUN \u2014 " + situation + "         BAD pre-commit: " + there + "/pre-commit does not call "
           "`vesk githook pre-commit`, so none of the pre-commit entries run.\n" + push_absent + ways_out},
      {"a script that calls vesk, but that git skips", [&] { world.write(".husky/pre-commit", calls, 0644); },
       "git:     NOT RUN \u2014 " + situation + "         BAD pre-commit: " + there + "/pre-commit calls `vesk "
           "githook pre-commit`, but git skips it and none of the pre-commit entries run: it is not executable. Run "
           "`chmod +x " + there + "/pre-commit`.\n" + push_absent + ways_out},
      {"that script made executable", [&] { fs::permissions(world.path(".husky/pre-commit"), fs::perms(0755)); },
       "git:     NOT RUN \u2014 " + situation + reached + push_absent + ways_out},
      {"every declared hook's script there calls vesk",
       [&] { world.write(".husky/pre-push", "#!/bin/sh\nvesk githook pre-push \"$@\"\n", 0755); },
       "git:     " + situation + reached + "         ok  pre-push: " + there + "/pre-push calls `vesk githook "
           "pre-push`, and git runs it.\n"},
      {"so it is with none of vesk's own scripts installed",
       [&] { ASSERT_EQ(world.run({"init", "--git", "--uninstall"}).out, "removed: pre-commit, pre-push\n"); },
       "git:     " + situation + reached + "         ok  pre-push: " + there + "/pre-push calls `vesk githook "
           "pre-push`, and git runs it.\n"},
  };
  // All steps share one world, so a step that fails leaves the later steps with a clone their
  // expectations do not describe. An ASSERT inside a plant lambda returns only from the lambda, so
  // doctor still runs.
  for (const Step& step : steps) {
    SCOPED_TRACE(step.label);
    step.plant();
    RunResult r = world.run({"doctor"});
    EXPECT_EQ(r.out, lines_before_git + step.git_lines + lines_after_git);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.code, 0);
  }
}

// Scripts of vesk's that git skips, or runs without running a check: one without its
// execute bit, one cut short, one calling a vesk that is gone. The report names each
// until `vesk init --git` writes them again.
TEST(Doctor, GitHookScriptsThatRunNoCheck) {
  // Each case gets its own world. plant installs vesk's scripts and then damages them, and lines
  // builds the expected git block from that world's paths.
  struct Case {
    const char* label;
    std::function<void(World&)> plant;
    std::function<std::string(const World&)> lines;
  };
  const Case cases[] = {
      {"a script without its execute bit",
       [](World& world) {
         // init installs scripts only for the hooks the config declares, here pre-commit and
         // post-merge.
         ASSERT_EQ(world.run({"init", "--git"}).out, "installed: pre-commit, post-merge\n");
         // With the execute bit gone git skips the script, which doctor reports as NOT RUN.
         fs::permissions(world.path(".git/hooks/pre-commit"), fs::perms(0644));
       },
       [](const World&) -> std::string {
         return "git:     NOT RUN \u2014 vesk's script for the hook pre-commit is not executable, so git skips it "
                "and nothing runs on it.\n"
                "         Run `vesk init --git`.\n";
       }},
      {"a script cut short, and one calling a vesk that is gone",
       [](World& world) {
         // The scripts are installed by a copy of vesk under "old"; once it is removed, the
         // post-merge script calls a program that no longer exists, and the report names that path
         // under world.root.
         const std::string old = copy_of_vesk(world, "old");
         ASSERT_EQ(world.exec({old, "init", "--git"}).out, "installed: pre-commit, post-merge\n");
         fs::remove(old);
         const std::string text = world.read(".git/hooks/pre-commit");
         // Keeps the text before the first "if [" and writes it back executable, so git still runs
         // the truncated pre-commit script and doctor calls it DAMAGED. If the text held no "if
         // [", find would return npos and substr would keep the whole script.
         world.write(".git/hooks/pre-commit", text.substr(0, text.find("if [")), 0755);
       },
       [](const World& world) {
         // Each damaged script gets its own status line and its own "Run `vesk init --git`" line,
         // pre-commit first. The post-merge script path is canonical, while the missing program's
         // path uses world.root as it stands.
         return "git:     DAMAGED \u2014 vesk's script for the hook pre-commit is not the one `vesk init --git` "
                "writes: it was cut short or changed below its marker line, so it may run none of the declared "
                "checks.\n"
                "         Run `vesk init --git`.\n"
                "         NOT RUN \u2014 " + fs::canonical(world.work).string() + "/.git/hooks/post-merge calls " +
                world.root + "/old/vesk, which does not exist, so the post-merge hook fails before any check runs.\n"
                "         Run `vesk init --git`.\n";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    World world;
    world.env["GIT_CONFIG_NOSYSTEM"] = "1";
    ASSERT_EQ(world.exec({"/usr/bin/git", "init", "-q", "."}).code, 0);
    world.write(".vesk/vesk.yml", "git:\n  - name: t\n    on: [pre-commit, post-merge]\n    command: [\"true\"]\n");
    c.plant(world);
    // Built after plant because it reads the world's state path. No case touches the config, so
    // these lines match those of a healthy clone.
    const std::string lines_before_git =
        "config:  ok (0 reminder(s), 0 section(s))\n" + state_line(world) + kNotRegistered;
    const std::string lines_after_git = std::string(kNoGuards) + "handlers: none declared\n";
    expect_result(world.run({"doctor"}), lines_before_git + c.lines(world) + lines_after_git);

    // Reinstalling rewrites both scripts with the current vesk and the execute bit, after which
    // the git block vanishes from the report.
    ASSERT_EQ(world.run({"init", "--git"}).out, "installed: pre-commit, post-merge\n");
    EXPECT_EQ(world.run({"doctor"}).out, lines_before_git + lines_after_git);
  }
}

TEST(Doctor, ConfigurationLines) {
  struct Case {
    const char* name;
    std::string user_layer;
    std::string repo_layer;
    // Empty when the first line carries a path, in which case only its BROKEN opening with the
    // repository config's path is checked.
    std::string config_line;  // "" to compare only the opening
    std::string guards;
  };
  // "reminders: [" is an unterminated flow sequence. With a user layer present doctor reports
  // DEGRADED and counts only the user's reminder; alone, it disarms every configured guard.
  const Case cases[] = {
      {"repository layer only", "",
       "reminders:\n  - {name: r, every: {prompts: 2}, text: t}\nsections: []\n",
       "config:  ok (1 reminder(s), 0 section(s))\n", kNoGuards},
      {"both layers", "reminders:\n  - {name: u, every: {prompts: 1}, text: t}\n",
       "reminders:\n  - {name: r, every: {prompts: 2}, text: t}\n",
       "config:  ok (2 reminder(s), 0 section(s))\n", kNoGuards},
      {"broken repository layer over a user layer",
       "reminders:\n  - {name: u, every: {prompts: 1}, text: t}\n", "reminders: [\n",
       "config:  DEGRADED \u2014 the repo config did not parse; the user config alone is live (1 reminder(s), 0 "
       "section(s))\n",
       kNoGuards},
      {"broken repository layer alone", "", "reminders: [\n", "", kNoConfigGuards},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World world;
    if (!c.user_layer.empty()) world.write(world.home + "/.config/vesk/vesk.yml", c.user_layer);
    if (!c.repo_layer.empty()) world.write(".vesk/vesk.yml", c.repo_layer);
    RunResult r = world.run({"doctor"});
    EXPECT_EQ(r.code, 0);
    // If the output had no newline, find's npos plus one wraps to 0 and first is empty, which
    // fails both checks below.
    std::string first = r.out.substr(0, r.out.find('\n') + 1);
    if (c.config_line.empty()) {
      EXPECT_TRUE(first.starts_with("config:  BROKEN \u2014 " + world.path(".vesk/vesk.yml"))) << first;
    } else {
      EXPECT_EQ(first, c.config_line);
    }
    // Searched anywhere in the output, since the guards block's position depends on the lines
    // above it.
    EXPECT_NE(r.out.find(c.guards), std::string::npos) << r.out;
  }
}

TEST(Doctor, StateLines) {
  World world;
  // Puts a degraded marker in the state directory; while it exists, doctor adds an indented line
  // after the state line.
  write_degraded_marker(StateDir{world.state});
  RunResult marked = world.run({"doctor"});
  EXPECT_NE(marked.out.find(state_line(world) +
                            "         DEGRADED marker present (a session found a broken config)\n"),
            std::string::npos)
      << marked.out;

  // Replaces the whole env map with these three variables unset, so no state root can be resolved.
  // Doctor still exits 0 and prints UNRESOLVABLE between the config and hooks lines.
  world.env = {{"VESK_STATE_DIR", std::nullopt}, {"HOME", std::nullopt}, {"XDG_STATE_HOME", std::nullopt}};
  RunResult none = world.run({"doctor"});
  EXPECT_EQ(none.code, 0);
  EXPECT_NE(none.out.find("\nstate:   UNRESOLVABLE (set VESK_STATE_DIR or HOME)\nhooks:   "), std::string::npos)
      << none.out;
}

// A state root that cannot be written loses every count: doctor says so instead of
// showing the path as healthy.
TEST(Doctor, StateRootThatCannotBeWritten) {
  World world;
  // A regular file stands where a directory must be, either as the root itself or as its parent.
  // In both cases the reason names this file, since it is the component that is not a directory.
  world.write(world.root + "/plain-file", "");
  for (const std::string& root : {world.root + "/plain-file", world.root + "/plain-file/below"}) {
    SCOPED_TRACE(root);
    world.env["VESK_STATE_DIR"] = root;
    RunResult r = world.run({"doctor"});
    EXPECT_EQ(r.code, 0);
    // Doctor still exits 0 here, unlike in the root-owned case further down.
    EXPECT_NE(r.out.find("state:   " + root + "\n         NOT WRITABLE (" + world.root +
                         "/plain-file: Not a directory): counts are lost, and no hold can refuse a stop\nhooks:   "),
              std::string::npos)
        << r.out;
  }
  // A root not made yet is fine while its nearest existing parent can be written.
  world.env["VESK_STATE_DIR"] = world.root + "/not-yet/state";
  // not-yet/state does not exist, but world.root can be written, so the state line is followed
  // directly by the hooks line.
  RunResult fresh = world.run({"doctor"});
  EXPECT_NE(fresh.out.find("state:   " + world.root + "/not-yet/state\nhooks:   "), std::string::npos) << fresh.out;
}

// What a root hook of an older release left in the account's HOME (`~/.local` and
// `~/.local/state`, root's and closed): doctor names the one command that gives them back,
// and once it is run the root can be written.
TEST(Doctor, StateRootBehindDirectoriesRootLeft) {
  // chown to uid 0 and become() with an ordinary account need root, so elsewhere the test is
  // skipped.
  if (!can_switch_accounts()) GTEST_SKIP() << "needs root to leave directories owned by root";
  World world;
  // With VESK_STATE_DIR unset, vesk derives the root under the account's HOME, and the next lines
  // read that root back from doctor's own output.
  world.env["VESK_STATE_DIR"] = std::nullopt;
  const Account me = ordinary_account();
  world.become(me);
  // The root the hook would use, made with its parents by root, closed, as an older hook did.
  const std::string line = world.run({"doctor"}).out;
  // Takes the text after "state:   " (9 characters) up to the end of the line, so the test need
  // not know how the root's last component is formed.
  const std::size_t at = line.find("state:   ") + 9;
  const std::string root = line.substr(at, line.find('\n', at) - at);
  ASSERT_TRUE(root.starts_with(world.home + "/.local/state/vesk/")) << line;
  fs::create_directories(root);
  // Walks from the root up to, but not including, HOME, giving each directory to uid 0 with mode
  // 0700. The loop ends only because root was asserted to start with HOME plus
  // "/.local/state/vesk/".
  for (std::string dir = root; dir != world.home; dir = fs::path(dir).parent_path().string()) {
    ASSERT_EQ(::chown(dir.c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(dir.c_str(), 0700), 0);
  }
  // The fix chowns ~/.local and ~/.local/state alone and only the vesk subtree recursively. The
  // test expects this exact text in both the hook's message and doctor's.
  const std::string you = std::to_string(me.uid);
  const std::string fix = "sudo chown " + you + " " + world.home + "/.local " + world.home + "/.local/state && sudo "
                          "chown -R " + you + " " + world.home + "/.local/state/vesk";
  // The hook says it at the session's start, where the counts would be lost unseen.
  const std::string start = R"({"vesk_event":"session_start","session_id":"s1"})";
  // At session start the hook warns on stderr with the fix but still exits 0.
  RunResult hook = world.hook(start);
  EXPECT_EQ(hook.code, 0);
  EXPECT_EQ(hook.err, "vesk: the state root " + root + " cannot be written: counts are lost, and no hold can refuse "
                      "a stop. Run `" + fix + "`.\n");
  RunResult r = world.run({"doctor"});
  // An unwritable root under directories root left makes doctor exit 1, where the plain-file roots
  // above exit 0.
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_NE(r.out.find("): counts are lost, and no hold can refuse a stop (run `" + fix + "`)\n"), std::string::npos)
      << r.out;
  // An empty identity runs the command without switching accounts, that is as root, so each "sudo
  // " prefix is erased first. The saved identity is put back, so the checks after it run as the
  // ordinary account again.
  const Identity saved = world.identity;
  world.identity = {};
  std::string as_root = fix;
  // Each pass searches from the start again and erases the five characters "sudo " until none is
  // left.
  for (std::size_t sudo; (sudo = as_root.find("sudo ")) != std::string::npos;) as_root.erase(sudo, 5);
  ASSERT_EQ(world.exec({"/bin/sh", "-c", as_root}).code, 0);
  world.identity = saved;
  // Once the directories are given back, the session-start hook prints nothing.
  EXPECT_EQ(world.hook(start).err, "");
  RunResult mended = world.run({"doctor"});
  EXPECT_EQ(mended.code, 0) << mended.out;
  EXPECT_EQ(mended.out.find("NOT WRITABLE"), std::string::npos) << mended.out;
}

TEST(Doctor, HookRegistration) {
  // Seven events; one case below adds Notification, which doctor also counts, giving "all 8
  // events".
  const std::vector<std::string> all(std::begin(kAllEvents), std::end(kAllEvents));
  struct Case {
    const char* name;
    // A nullopt file is not written. user lives under HOME/.claude; repo and local live under the
    // working directory's .claude.
    std::optional<std::string> user, repo, local;
    std::string line;
  };
  // Counts are shown per layer in user, repo, local order. A program named by path with options
  // still counts, "vesker hook" does not, and an array under hooks or text that is not JSON counts
  // as no registration.
  const Case cases[] = {
      {"local file from init", std::nullopt, std::nullopt, settings_with(all),
       "hooks:   registered (local (7)), all 7 events\n"},
      {"user and local", settings_with({"Stop", "PreToolUse"}), std::nullopt, settings_with(all),
       "hooks:   registered (user (2) + local (7)), all 7 events\n"},
      {"spread over three files", settings_with({"Stop", "SessionStart"}),
       settings_with({"PostToolBatch", "PreToolUse", "PostToolUse", "Stop"}),
       settings_with({"PostToolUseFailure", "UserPromptSubmit", "Notification"}),
       "hooks:   registered (user (2) + repo (4) + local (3)), all 8 events\n"},
      {"partial", std::nullopt, std::nullopt, settings_with({"SessionStart", "Stop"}),
       "hooks:   PARTIAL (local (2)); missing PostToolBatch, PreToolUse, PostToolUse, PostToolUseFailure, "
       "UserPromptSubmit\n"},
      {"program by path with options", std::nullopt, settings_with({"Stop"}, "/opt/bin/vesk hook --quiet"),
       std::nullopt,
       "hooks:   PARTIAL (repo (1)); missing PostToolBatch, PreToolUse, PostToolUse, PostToolUseFailure, "
       "SessionStart, UserPromptSubmit\n"},
      {"other commands only", std::nullopt, std::nullopt, settings_with(all, "vesker hook"), kNotRegistered},
      {"hooks is an array", std::nullopt, "{\"hooks\":[{\"Stop\":[]}]}", std::nullopt, kNotRegistered},
      {"not JSON", "{\"hooks\":", std::nullopt, "not json", kNotRegistered},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World world;
    if (c.user) world.write(world.home + "/.claude/settings.json", *c.user);
    if (c.repo) world.write(".claude/settings.json", *c.repo);
    if (c.local) world.write(".claude/settings.local.json", *c.local);
    RunResult r = world.run({"doctor"});
    EXPECT_EQ(r.code, 0);
    // The leading newline makes the match start at the beginning of a line.
    EXPECT_NE(r.out.find("\n" + c.line), std::string::npos) << r.out;
  }
}

TEST(Doctor, UserSettingsNeedHome) {
  World world;
  world.write(world.home + "/.claude/settings.json",
              settings_with(std::vector<std::string>(std::begin(kAllEvents), std::end(kAllEvents))));
  // Without HOME the user settings file cannot be found, so a fully registered file there still
  // reports NOT registered.
  world.env["HOME"] = std::nullopt;
  RunResult r = world.run({"doctor"});
  EXPECT_NE(r.out.find("\n" + std::string(kNotRegistered)), std::string::npos) << r.out;
}

TEST(Doctor, GuardLines) {
  World world;
  // The second guard's tool pattern `Bash(` is invalid. The report still counts 3 active, marks it
  // BAD with its error on the next line, and shows (command) where no field is given.
  world.write(world.home + "/.config/vesk/vesk.yml",
              "guards:\n"
              "  - {name: no-force-push, tool: Bash, matches: 'git push .*--force', message: no}\n"
              "  - {name: broken, tool: 'Bash(', message: no}\n"
              "  - {name: edits, tool: Edit, field: file_path, matches: '\\.env$', message: no}\n");
  RunResult r = world.run({"doctor"});
  EXPECT_EQ(r.code, 0);
  auto at = r.out.find("guards:  ");
  ASSERT_NE(at, std::string::npos) << r.out;
  // The guards block runs up to the handlers line.
  std::string guards = r.out.substr(at, r.out.find("handlers:") - at);
  EXPECT_EQ(guards,
            "guards:  3 active\n"
            "  ok  no-force-push on Bash (command)\n"
            "  BAD broken on Bash( (command)\n"
            "      guard `broken`: the tool pattern is invalid\n"
            "  ok  edits on Edit (file_path)\n");
}

TEST(Doctor, HandlerLines) {
  struct Case {
    const char* name;
    std::string handlers;
    bool trust;
    std::string lines;  // "" to compare only the opening of the line
  };
  // Base handlers are listed before profile handlers, and profiles by name, p before q, though q
  // is declared first. Empty profile lists add nothing, and a handler with no events shows BAD
  // with nothing after the arrow.
  const Case cases[] = {
      {"only profile handlers", "profiles:\n  p:\n    - {name: h, events: [stop], command: [true]}\n", false,
       "handlers: 1 declared; this directory is NOT trusted (run `vesk trust`)\n"
       "  BAD profile `p`: h -> stop\n"},
      {"base and profile handlers, counted together",
       "handlers:\n  - {name: branch, events: [stop], command: [/usr/bin/git, branch], every: {prompts: 1}}\n"
       "profiles:\n"
       "  q:\n    - {name: ok, events: [prompt], command: [/bin/true], every: {prompts: 1}}\n"
       "  p:\n    - {name: h, events: [stop], command: [true], blocks: true}\n"
       "  none: []\n",
       true,
       "handlers: 3 declared; this directory is trusted\n"
       "  ok  branch -> stop\n"
       "  BAD profile `p`: h -> stop\n"
       "  ok  profile `q`: ok -> prompt\n"},
      {"profiles whose lists are empty", "profiles:\n  p: []\n", false, "handlers: none declared\n"},
      {"untrusted",
       "handlers:\n"
       "  - {name: branch, events: [session_start, prompt], command: [/usr/bin/git, branch], every: {prompts: 5}}\n"
       "  - {name: empty, events: [], command: [true]}\n",
       false,
       "handlers: 2 declared; this directory is NOT trusted (run `vesk trust`)\n"
       "  ok  branch -> session_start prompt\n"
       "  BAD empty -> \n"},
      {"trusted", "handlers:\n  - {name: branch, events: [stop], command: [/usr/bin/git, branch], every: {prompts: 1}}\n", true,
       "handlers: 1 declared; this directory is trusted\n"
       "  ok  branch -> stop\n"},
      {"does not load", "handlers: {\n", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World world;
    // Mode 0644 and a 0755 directory keep other accounts from writing either; a world-writable
    // file changes the report, as the next test shows.
    world.write(world.home + "/.config/vesk/handlers.yml", c.handlers, 0644);
    fs::permissions(world.home + "/.config/vesk", fs::perms(0755));
    // The trusted file lists the working directory on its own line, with mode 0600.
    if (c.trust) world.write(world.home + "/.config/vesk/trusted", world.work + "\n", 0600);
    RunResult r = world.run({"doctor"});
    EXPECT_EQ(r.code, 0);
    auto at = r.out.find("handlers:");
    ASSERT_NE(at, std::string::npos) << r.out;
    std::string lines = r.out.substr(at);
    if (c.lines.empty()) {
      // A file that does not load must give a single handlers line, and that line must end the
      // report.
      EXPECT_TRUE(lines.starts_with("handlers: ") && lines.find('\n') == lines.size() - 1) << lines;
    } else {
      EXPECT_EQ(lines, c.lines);
    }
  }
}

// Every account can write it, so doctor fails and names the fix.
TEST(Doctor, HandlersFileWritableByOthers) {
  World world;
  const std::string path = world.home + "/.config/vesk/handlers.yml";
  // Mode 0666 lets every account write the file. Doctor reports it on the handlers line and again
  // on a files line that ends the report, and exits 1.
  world.write(path, "handlers: []\n", 0666);
  RunResult r = world.run({"doctor"});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(r.out.ends_with("\nhandlers: " + path + " is writable by everyone (mode 0666). Refusing to run its "
                              "handlers. Run `chmod go-w " + path + "`.\nfiles:   " + path + " is writable by everyone "
                              "(mode 0666), so none of its handlers runs. Run `chmod go-w " + path + "`.\n"))
      << r.out;
}

TEST(Doctor, UnreadableWorkingDirectory) {
  World world;
  fs::create_directories(world.work + "/gone");
  // A shell that removes its own working directory before vesk starts.
  world.env["PATH"] = "/usr/bin:/bin";
  // sh -c takes the argument after the script as $0, here vesk_binary(). cd then rmdir leaves the
  // shell inside a removed directory, and exec hands that directory to vesk.
  RunResult r = world.exec({"/bin/sh", "-c", "cd gone && rmdir ../gone && exec \"$0\" doctor", vesk_binary()});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "vesk: cannot resolve the working directory\n");
  // Doctor prints no report lines at all: only the error on stderr, with exit 1.
  EXPECT_EQ(r.code, 1);
}

// Whatever the configuration, the built-in guard refuses `vesk allow` and `vesk trust`:
// the guards lines must not say that nothing refuses.
TEST(Doctor, GuardLinesKeepTheBuiltInGuardActive) {
  const struct {
    const char* name;
    std::string user_layer;
    const char* guards;
  } cases[] = {
      {"a broken user configuration", "guards: [\n", kNoConfigGuards},
      {"no configuration", "", kNoConfigGuards},
      {"a configuration without guards", "reminders: []\n", kNoGuards},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World world;
    if (!c.user_layer.empty()) world.write(world.home + "/.config/vesk/vesk.yml", c.user_layer);
    RunResult r = world.run({"doctor"});
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.out.find(c.guards), std::string::npos) << r.out;
    // Even with a broken, absent or guardless configuration, the hook given bash_call's payload
    // for `vesk allow x` is refused by the built-in guard and exits 2.
    RunResult hook = world.hook(bash_call("vesk allow x"));
    EXPECT_TRUE(hook.err.ends_with("vesk: refused by the guard `vesk-privileged`.\n\n`vesk trust` and `vesk allow` "
                                   "grant rights an agent may not grant itself. The user runs them, outside the hook: "
                                   "`!vesk allow <guard>` or `!vesk trust` in the harness, or from any shell.\n"))
        << hook.err;
    EXPECT_EQ(hook.code, 2);
  }
}

}  // namespace
}  // namespace vesk::test
