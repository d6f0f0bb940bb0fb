// init --git and init --git --uninstall against real repositories.
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "git_world.h"
#include "run_case.h"

namespace vesk::test {
namespace {

namespace fs = std::filesystem;

const std::string kMarker = "# Installed by vesk. Edit .vesk/vesk.yml, then run `vesk init --git`.";

std::string invocation() { return fs::canonical(vesk_binary()).string() + " githook"; }

std::string plain_script(const std::string& hook) {
  return "#!/bin/sh\n" + kMarker + "\n# vesk keeps a hook it did not write as " + hook +
         ".local and calls it first.\n"
         "if [ -x \"$(dirname \"$0\")/" + hook + ".local\" ]; then\n"
         "\t\"$(dirname \"$0\")/" + hook + ".local\" \"$@\" || exit $?\n"
         "fi\n"
         "exec " + invocation() + " " + hook + " \"$@\"\n";
}

mode_t mode_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

const char* kTwoEntries =
    "git:\n"
    "  - name: fmt\n"
    "    on: [git:pre-push, pre-commit]\n"
    "    command: [true]\n"
    "  - name: lint\n"
    "    on: [pre-commit]\n"
    "    command: [true]\n";

TEST(InitGit, InstallsInOrderOfFirstAppearanceAndUninstalls) {
  GitWorld w;
  w.write(".vesk/vesk.yml", kTwoEntries);
  auto r = w.run({"init", "--git"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "installed: pre-push, pre-commit\n");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(w.read(".git/hooks/pre-commit"), plain_script("pre-commit"));
  EXPECT_EQ(mode_of(w.path(".git/hooks/pre-commit")), 0755u);
  EXPECT_EQ(mode_of(w.path(".git/hooks/pre-push")), 0755u);
  EXPECT_NE(w.read(".git/hooks/pre-push").find("\n" + invocation() + " pre-push \"$@\" <\"$vesk_stdin\"\n"),
            std::string::npos);

  // Again: the same scripts, nothing kept aside.
  r = w.run({"init", "--git"});
  EXPECT_EQ(r.out + r.err, "installed: pre-push, pre-commit\n");
  EXPECT_EQ(w.read(".git/hooks/pre-commit"), plain_script("pre-commit"));
  EXPECT_FALSE(w.exists(".git/hooks/pre-commit.local"));

  r = w.run({"init", "--git", "--uninstall"});
  EXPECT_EQ(r.out + r.err, "removed: pre-commit, pre-push\n");
  EXPECT_EQ(r.code, 0);
  EXPECT_FALSE(w.exists(".git/hooks/pre-commit"));
  EXPECT_FALSE(w.exists(".git/hooks/pre-push"));

  r = w.run({"init", "--git", "--uninstall"});
  EXPECT_EQ(r.out + r.err, "no vesk git hooks were installed\n");
  EXPECT_EQ(r.code, 0);
}

TEST(InitGit, KeepsAForeignHookAndRestoresItOnUninstall) {
  struct Case {
    const char* label;
    mode_t mode;
    std::string err;
  };
  const std::string kept = "vesk: kept the existing pre-commit as pre-commit.local, and calls it first.\n";
  const Case cases[] = {
      {"executable", 0755, kept},
      {"not executable", 0644,
       kept + "vesk: pre-commit.local is not executable, so it does not run. Run `chmod +x` on it. git did not "
              "run it either.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    GitWorld w;
    w.write(".vesk/vesk.yml", "git:\n  - name: t\n    on: [pre-commit]\n    command: [true]\n");
    w.write(".git/hooks/pre-commit", "#!/bin/sh\necho mine\n", c.mode);
    auto r = w.run({"init", "--git"});
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "installed: pre-commit\n");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(w.read(".git/hooks/pre-commit.local"), "#!/bin/sh\necho mine\n");
    EXPECT_EQ(mode_of(w.path(".git/hooks/pre-commit.local")), c.mode);
    EXPECT_EQ(w.read(".git/hooks/pre-commit"), plain_script("pre-commit"));

    // A second install rewrites our script and leaves the kept hook alone.
    r = w.run({"init", "--git"});
    EXPECT_EQ(r.out + r.err, "installed: pre-commit\n");
    EXPECT_EQ(w.read(".git/hooks/pre-commit.local"), "#!/bin/sh\necho mine\n");

    r = w.run({"init", "--git", "--uninstall"});
    EXPECT_EQ(r.out + r.err, "removed: pre-commit\n");
    EXPECT_EQ(w.read(".git/hooks/pre-commit"), "#!/bin/sh\necho mine\n");
    EXPECT_FALSE(w.exists(".git/hooks/pre-commit.local"));
  }
}

TEST(InitGit, AForeignHookWithItsKeptNameTakenStopsTheWholeInstall) {
  GitWorld w;
  w.write(".vesk/vesk.yml",
          "git:\n  - name: t\n    on: [pre-push, pre-commit, commit-msg]\n    command: [true]\n");
  w.write(".git/hooks/pre-commit", "foreign\n", 0755);
  w.write(".git/hooks/pre-commit.local", "older\n", 0755);
  w.symlink("nowhere", ".git/hooks/commit-msg");
  w.symlink("nowhere-either", ".git/hooks/commit-msg.local");
  auto r = w.run({"init", "--git"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "vesk: cannot write the hooks: pre-commit, commit-msg was written by another tool, and pre-commit.local, "
            "commit-msg.local is already taken. vesk installed nothing, because an overwrite loses that file. Move "
            "or merge pre-commit.local, commit-msg.local, then run this again.\n");
  EXPECT_EQ(r.code, 1);
  EXPECT_FALSE(w.exists(".git/hooks/pre-push"));
  EXPECT_EQ(w.read(".git/hooks/pre-commit"), "foreign\n");
  EXPECT_EQ(w.read(".git/hooks/pre-commit.local"), "older\n");
}

TEST(InitGit, UninstallLeavesForeignHooksAndRestoresALoneKeptHook) {
  GitWorld w;
  w.write(".git/hooks/pre-commit.local", "kept\n", 0755);
  w.write(".git/hooks/post-merge", "foreign\n", 0755);
  w.write(".git/hooks/post-merge.local", "kept too\n", 0755);
  w.write(".git/hooks/pre-push", "#!/bin/sh\r\n" + kMarker + "\r\nexit 0\r\n", 0755);
  auto r = w.run({"init", "--git", "--uninstall"});
  EXPECT_EQ(r.out + r.err, "removed: pre-commit (restored a kept hook), pre-push\n");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(w.read(".git/hooks/pre-commit"), "kept\n");
  EXPECT_FALSE(w.exists(".git/hooks/pre-push"));
  EXPECT_EQ(w.read(".git/hooks/post-merge"), "foreign\n");
  EXPECT_EQ(w.read(".git/hooks/post-merge.local"), "kept too\n");
}

TEST(InitGit, ConfigurationOutcomes) {
  const RunCase cases[] = {
      {.name = "absent", .args = {"init", "--git"}, .out = "the config declares no git entries. Nothing to install.\n"},
      {.name = "no git entries", .files = {{".vesk/vesk.yml", "git: []\n"}}, .args = {"init", "--git"},
       .out = "the config declares no git entries. Nothing to install.\n"},
      {.name = "entry problems, every one printed",
       .files = {{".vesk/vesk.yml", "git:\n  - name: a\n    on: []\n    command: []\n  - name: b\n    on: [Pre-Commit]\n    command: [x]\n"}},
       .args = {"init", "--git"}, .err = "vesk: git entry `a`: the command is empty\nvesk: git entry `a`: no hooks\n"
       "vesk: git entry `b`: vesk does not install `Pre-Commit`. The known hooks are pre-commit, "
       "prepare-commit-msg, commit-msg, post-commit, pre-push, post-checkout, post-merge, pre-rebase.\n", .code = 1},
  };
  for (const RunCase& c : cases) {
    GitWorld w;
    expect_run(w, c);
    EXPECT_FALSE(w.exists(".git/hooks/pre-commit"));
  }
}

TEST(InitGit, OutsideARepository) {
  GitWorld w(/*init_repository=*/false);
  w.write(".vesk/vesk.yml", kTwoEntries);
  auto r = w.run({"init", "--git"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "vesk: cannot write the hooks: this is not a git repository\n");
  EXPECT_EQ(r.code, 1);
  r = w.run({"init", "--git", "--uninstall"});
  EXPECT_EQ(r.out + r.err, "no vesk git hooks were installed\n");
  EXPECT_EQ(r.code, 0);
}

// A ".git" file whose target is missing or no git directory (git says "not a git
// repository" there): init --git refuses and writes nothing, and neither uninstall nor
// check acts on, or reports, the scripts in the directory it names.
TEST(InitGit, AGitFileThatNamesNoRepository) {
  struct Case {
    const char* name;
    std::string target;  // what the .git file names, below the root
    std::string hooks;   // a hooks directory there, below the root, with a script of this program; empty: none
  };
  const Case cases[] = {
      {"a missing target", "missing", ""},
      {"a plain directory", "plain", "plain/hooks"},
      {"a pruned linked work tree", "main/.git/worktrees/gone", "main/.git/hooks"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GitWorld w(/*init_repository=*/false);
    const std::string target = w.root + "/" + c.target;
    const std::string hooks = w.root + "/" + (c.hooks.empty() ? c.target + "/hooks" : c.hooks);
    if (!c.hooks.empty()) w.write(hooks + "/pre-commit", plain_script("pre-commit"), 0755);
    w.write(".git", "gitdir: " + target + "\n");
    ASSERT_EQ(w.try_git({"status"}).err, "fatal: not a git repository: " + target + "\n");

    w.write(".vesk/vesk.yml", kTwoEntries);
    expect_result(w.run({"init", "--git"}), "",
                  "vesk: cannot write the hooks: " + w.work + "/.git names " + target +
                      ", which is not a git directory, so git sees no repository here. vesk installed nothing. Make "
                      "the .git file name the repository's git directory (`git worktree repair` does that for a "
                      "moved work tree), then run this again.\n",
                  1);
    EXPECT_FALSE(w.exists(hooks + "/pre-push"));
    EXPECT_EQ(w.exists(w.root + "/" + c.target), c.target == "plain");

    expect_result(w.run({"init", "--git", "--uninstall"}), "no vesk git hooks were installed\n");
    if (!c.hooks.empty()) {
      EXPECT_EQ(w.read(hooks + "/pre-commit"), plain_script("pre-commit"));
    }

    // Without a configuration, an installed script would refuse every run; none is installed here.
    w.write(".vesk/vesk.yml", "");
    expect_result(w.run({"check"}), "no config at .vesk/vesk.yml. Nothing to validate.\n");
  }
}

// The repository git finds is the one the scripts go to: on a branch whose name is not
// UTF-8, and where GIT_DIR names it for a work tree that holds no .git. git then runs them.
TEST(InitGit, InstallsWhereGitFindsTheRepository) {
  const struct {
    const char* name;
    std::function<void(GitWorld&)> arrange;
    std::string hooks;  // below the root
  } cases[] = {
      {"a Latin-1 branch name", [](GitWorld& w) { w.git({"checkout", "-q", "-b", "wip-\xe9t\xe9"}); },
       "work/.git/hooks"},
      {"GIT_DIR and GIT_WORK_TREE",
       [](GitWorld& w) {
         fs::rename(w.path(".git"), w.root + "/store.git");
         w.env["GIT_DIR"] = w.root + "/store.git";
         w.env["GIT_WORK_TREE"] = w.work;
       },
       "store.git/hooks"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GitWorld w;
    w.write(".vesk/vesk.yml", "git:\n  - {name: refuse, on: [pre-commit], command: [\"false\"]}\n");
    w.commit_all();
    c.arrange(w);
    ASSERT_EQ(w.root + "/work", w.work);
    expect_result(w.run({"init", "--git"}), "installed: pre-commit\n");
    EXPECT_EQ(w.read(w.root + "/" + c.hooks + "/pre-commit"), plain_script("pre-commit"));
    RunResult refused = w.try_git({"commit", "-q", "--allow-empty", "-m", "gated"});
    EXPECT_EQ(refused.err, "vesk: pre-commit: refuse\nvesk: pre-commit: `refuse` failed with 1\n");
    EXPECT_EQ(refused.code, 1);
  }
}

TEST(InitGit, ALinkedWorkTreeInstallsIntoTheMainRepository) {
  GitWorld w;
  w.write("f", "x\n");
  w.commit_all();
  w.git({"worktree", "add", "-q", w.root + "/linked"});
  w.write(w.root + "/linked/.vesk/vesk.yml", kTwoEntries);
  auto r = w.run_in(w.root + "/linked", {"init", "--git"});
  EXPECT_EQ(r.out + r.err, "installed: pre-push, pre-commit\n");
  EXPECT_EQ(w.read(".git/hooks/pre-commit"), plain_script("pre-commit"));
  EXPECT_FALSE(w.exists(".git/worktrees/linked/hooks"));
  r = w.run_in(w.root + "/linked", {"init", "--git", "--uninstall"});
  EXPECT_EQ(r.out + r.err, "removed: pre-commit, pre-push\n");
}

TEST(InitGit, AStaleScriptStaysUntilUninstalled) {
  GitWorld w;
  w.write(".vesk/vesk.yml", "git:\n  - name: t\n    on: [pre-commit, post-merge]\n    command: [true]\n");
  EXPECT_EQ(w.run({"init", "--git"}).out, "installed: pre-commit, post-merge\n");
  w.write(".vesk/vesk.yml", "git:\n  - name: t\n    on: [pre-commit]\n    command: [true]\n");
  EXPECT_EQ(w.run({"init", "--git"}).out, "installed: pre-commit\n");
  EXPECT_EQ(w.read(".git/hooks/post-merge"), plain_script("post-merge"));
  EXPECT_EQ(w.run({"init", "--git", "--uninstall"}).out, "removed: pre-commit, post-merge\n");
}

// A commit whose hooks cannot hang the suite: timeout kills git with its whole process
// group, hook scripts included, and the run then ends with 128 + 9.
RunResult commit_within_deadline(GitWorld& w) {
  w.write("f", "y\n");
  w.git({"add", "f"});
  return w.exec({"/usr/bin/timeout", "-s", "KILL", "10", kGit, "commit", "-qm", "x"});
}

const char* kLintOnThreeHooks =
    "git:\n"
    "  - name: lint\n"
    "    on: [pre-commit, commit-msg, post-merge]\n"
    "    command: [sh, -c, echo lint-ran]\n";

// A vesk script someone edited so that the marker left its second line still calls
// "<hook>.local" from its own place: kept aside under that name it would call itself
// without end. Installing and uninstalling refuse it and touch no hook.
TEST(InitGit, AnEditedVeskScriptIsNeitherKeptAsideNorRemoved) {
  struct Case {
    const char* label;
    std::function<void(GitWorld&)> edit;
    std::string situation;  // the text both refusals open with
    std::string install_rest, uninstall_rest;
    std::string hooks_ran;  // what the commit's hooks print
  };
  const auto insert_after_first_line = [](GitWorld& w, const std::string& hook) {
    std::string text = w.read(".git/hooks/" + hook);
    text.insert(text.find('\n') + 1, "# local tweak\n");
    w.write(".git/hooks/" + hook, text, 0755);
  };
  const Case cases[] = {
      {"a line inserted above the marker",
       [&](GitWorld& w) {
         insert_after_first_line(w, "pre-commit");
         std::filesystem::remove(w.path(".git/hooks/commit-msg"));
       },
       "pre-commit is a vesk script with edits: it holds vesk's marker line, but not as its second line.",
       " vesk installed nothing, because kept as pre-commit.local it would call itself without end. Remove "
       "pre-commit, or move the marker line back to line 2, then run this again.",
       " vesk removed nothing, because removing it loses those edits. Remove pre-commit yourself, or move the marker "
       "line back to line 2, then run this again.",
       "vesk: pre-commit: lint\nlint-ran\n"},
      {"two hooks, one with its marker indented",
       [&](GitWorld& w) {
         insert_after_first_line(w, "pre-commit");
         std::string text = w.read(".git/hooks/commit-msg");
         text.replace(text.find(kMarker), 0, "  ");
         w.write(".git/hooks/commit-msg", text, 0755);
       },
       "pre-commit, commit-msg are vesk scripts with edits: they hold vesk's marker line, but not as their second "
       "line.",
       " vesk installed nothing, because kept as pre-commit.local, commit-msg.local they would call themselves "
       "without end. Remove pre-commit, commit-msg, or move the marker line back to line 2, then run this again.",
       " vesk removed nothing, because removing them loses those edits. Remove pre-commit, commit-msg yourself, or "
       "move the marker line back to line 2, then run this again.",
       "vesk: pre-commit: lint\nlint-ran\nvesk: commit-msg: lint\nlint-ran\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    GitWorld w;
    w.write(".vesk/vesk.yml", kLintOnThreeHooks);
    ASSERT_EQ(w.run({"init", "--git"}).out, "installed: pre-commit, commit-msg, post-merge\n");
    c.edit(w);
    const std::string pre_commit = w.read(".git/hooks/pre-commit");
    const bool had_commit_msg = w.exists(".git/hooks/commit-msg");

    expect_result(w.run({"init", "--git"}), "", "vesk: cannot write the hooks: " + c.situation + c.install_rest + "\n",
                  1);
    EXPECT_EQ(w.read(".git/hooks/pre-commit"), pre_commit);
    EXPECT_FALSE(w.exists(".git/hooks/pre-commit.local"));
    EXPECT_FALSE(w.exists(".git/hooks/commit-msg.local"));
    EXPECT_EQ(w.exists(".git/hooks/commit-msg"), had_commit_msg);

    // The edited script still runs as the hook itself, and ends.
    expect_result(commit_within_deadline(w), "", c.hooks_ran);

    expect_result(w.run({"init", "--git", "--uninstall"}), "",
                  "vesk: cannot remove the hooks: " + c.situation + c.uninstall_rest + "\n", 1);
    EXPECT_EQ(w.read(".git/hooks/pre-commit"), pre_commit);
    EXPECT_EQ(w.read(".git/hooks/post-merge"), plain_script("post-merge"));

    // The way out the refusal names: without the edited scripts, both work again.
    std::filesystem::remove(w.path(".git/hooks/pre-commit"));
    std::filesystem::remove(w.path(".git/hooks/commit-msg"));
    expect_result(w.run({"init", "--git"}), "installed: pre-commit, commit-msg, post-merge\n");
    EXPECT_FALSE(w.exists(".git/hooks/pre-commit.local"));
    expect_result(w.run({"init", "--git", "--uninstall"}), "removed: pre-commit, commit-msg, post-merge\n");
  }
}

// The executable's path is written into the scripts as the file system holds it, which
// need not be UTF-8: the scripts are still known as vesk's, so a second install rewrites
// them in place instead of keeping one aside to call itself.
TEST(InitGit, ScriptsNamingAnExecutableUnderANonUtf8PathAreVesks) {
  GitWorld w;
  const std::string bin = w.root + "/bin\xe9";
  std::filesystem::create_directories(bin);
  std::filesystem::copy_file(vesk_binary(), bin + "/vesk");
  std::filesystem::permissions(bin + "/vesk", std::filesystem::perms(0755));
  w.write(".vesk/vesk.yml", "git:\n  - name: lint\n    on: [pre-commit]\n    command: [sh, -c, echo lint-ran]\n");
  const std::vector<std::string> install = {bin + "/vesk", "init", "--git"};
  expect_result(w.exec(install), "installed: pre-commit\n");
  ASSERT_NE(w.read(".git/hooks/pre-commit").find("bin\xe9/vesk"), std::string::npos);
  expect_result(w.exec(install), "installed: pre-commit\n");
  EXPECT_FALSE(w.exists(".git/hooks/pre-commit.local"));
  expect_result(w.exec({bin + "/vesk", "check"}),
                "config ok: 0 reminder(s), 0 section(s), 0 guard(s), cap 4096 bytes\n");
  expect_result(commit_within_deadline(w), "", "vesk: pre-commit: lint\nlint-ran\n");
  expect_result(w.exec({bin + "/vesk", "init", "--git", "--uninstall"}), "removed: pre-commit\n");
  EXPECT_FALSE(w.exists(".git/hooks/pre-commit"));
}

// core.hooksPath, wherever git reads it from, sends git to another directory: init --git
// refuses rather than install scripts that never run.
TEST(InitGit, RefusesWhenCoreHooksPathSendsGitElsewhere) {
  struct Case {
    const char* label;
    std::vector<std::string> config;  // the git config command's arguments
    std::string hooks_path;           // where git then looks, relative to the work tree; empty: installs
    std::string set_in;
    std::string file;  // the file that sets it, under the world's root
  };
  const Case cases[] = {
      {"husky, in the repository", {"core.hooksPath", ".husky"}, ".husky", "the repository's git configuration",
       "work/.git/config"},
      {"githooks, global", {"--global", "core.hooksPath", ".githooks"}, ".githooks", "your global git configuration",
       "home/.gitconfig"},
      {"system", {"--system", "core.hooksPath", "hooks-of-the-system"}, "hooks-of-the-system",
       "the system's git configuration", "system-gitconfig"},
      {"the default directory, relative", {"core.hooksPath", ".git/hooks"}, "", "", ""},
      {"the default directory, through ./ and a trailing slash", {"core.hooksPath", "./.git/hooks/"}, "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    GitWorld w;
    w.env["GIT_CONFIG_NOSYSTEM"] = std::nullopt;
    w.env["GIT_CONFIG_SYSTEM"] = w.root + "/system-gitconfig";
    w.write(".vesk/vesk.yml", kTwoEntries);
    std::vector<std::string> args = {"config"};
    args.insert(args.end(), c.config.begin(), c.config.end());
    w.git(args);
    auto r = w.run({"init", "--git"});
    if (c.hooks_path.empty()) {
      EXPECT_EQ(r.out + r.err, "installed: pre-push, pre-commit\n");
      EXPECT_EQ(r.code, 0);
      EXPECT_EQ(w.read(".git/hooks/pre-commit"), plain_script("pre-commit"));
      continue;
    }
    const std::string work = fs::canonical(w.work).string();
    const std::string there = work + "/" + c.hooks_path;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "vesk: core.hooksPath is set to `" + c.hooks_path + "` in " + c.set_in + ", so git runs the hooks in " +
                         there + " and never the scripts in " + work + "/.git/hooks. vesk installed nothing. Either "
                         "unset it (`git config --file " + w.root + "/" + c.file + " --unset-all core.hooksPath`), or "
                         "call `vesk githook <hook>` from the scripts in " + there + ".\n");
    EXPECT_EQ(r.code, 1);
    EXPECT_FALSE(w.exists(".git/hooks/pre-commit"));
    EXPECT_FALSE(w.exists(".git/hooks/pre-push"));
    EXPECT_FALSE(w.exists(there));
  }
}

// The commands in backticks that a message gives for unsetting core.hooksPath.
std::vector<std::string> unset_commands(const std::string& message) {
  std::vector<std::string> commands;
  for (std::size_t at = message.find("`git config "); at != std::string::npos; at = message.find("`git config ", at)) {
    const std::size_t end = message.find('`', at + 1);
    commands.push_back(message.substr(at + 1, end - at - 1));
    at = end;
  }
  return commands;
}

// The advice to unset core.hooksPath names every file that sets it, however git reached
// the file (an include of the repository's or the global config, or two files at once),
// and the commands, run as printed through the shell, let `init --git` install.
TEST(InitGit, TheUnsetAdviceWorksAsPrinted) {
  struct Case {
    const char* label;
    std::function<void(GitWorld&)> set;
    std::vector<std::string> files;  // quoted as printed, under the world's root
  };
  const auto include_file = [](GitWorld& w, const std::string& name) {
    w.write(w.root + "/" + name, "[core]\n\thooksPath = .husky\n");
  };
  const Case cases[] = {
      {"included by the repository's config, by a relative path",
       [&](GitWorld& w) {
         include_file(w, "team's hooks.cfg");
         w.git({"config", "include.path", "../../team's hooks.cfg"});
       },
       {"'ROOT/team'\\''s hooks.cfg'"}},
      {"included by the global config",
       [&](GitWorld& w) {
         include_file(w, "global hooks.cfg");
         w.git({"config", "--global", "include.path", w.root + "/global hooks.cfg"});
       },
       {"'ROOT/global hooks.cfg'"}},
      {"set in the global config and the repository's, twice in the latter",
       [&](GitWorld& w) {
         w.git({"config", "--global", "core.hooksPath", ".githooks"});
         w.git({"config", "core.hooksPath", ".husky"});
         w.git({"config", "--add", "core.hooksPath", ".husky"});
       },
       {"ROOT/home/.gitconfig", "ROOT/work/.git/config"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    GitWorld w;
    w.write(".vesk/vesk.yml", kTwoEntries);
    c.set(w);
    RunResult refused = w.run({"init", "--git"});
    EXPECT_EQ(refused.code, 1);
    std::vector<std::string> expected;
    for (std::string file : c.files) {
      file.replace(file.find("ROOT"), 4, w.root);
      expected.push_back("git config --file " + file + " --unset-all core.hooksPath");
    }
    const std::vector<std::string> commands = unset_commands(refused.err);
    EXPECT_EQ(commands, expected) << refused.err;
    for (const std::string& command : commands) {
      RunResult ran = w.exec({"/bin/sh", "-c", command});
      EXPECT_EQ(ran.code, 0) << command << "\n" << ran.err;
    }
    expect_result(w.run({"init", "--git"}), "installed: pre-push, pre-commit\n");
  }
}

// A value that comes from the command line is in no file: the advice says so, and names
// no command that could not work.
TEST(InitGit, ACoreHooksPathFromTheCommandLineHasNoFileToEdit) {
  GitWorld w;
  w.write(".vesk/vesk.yml", kTwoEntries);
  w.env["GIT_CONFIG_COUNT"] = "1";
  w.env["GIT_CONFIG_KEY_0"] = "core.hooksPath";
  w.env["GIT_CONFIG_VALUE_0"] = ".husky";
  const std::string there = w.root + "/work/.husky";
  expect_result(w.run({"init", "--git"}), "",
                "vesk: core.hooksPath is set to `.husky` in a `-c` option or GIT_CONFIG_PARAMETERS, so git runs the "
                "hooks in " + there + " and never the scripts in " + w.root + "/work/.git/hooks. vesk installed "
                "nothing. Either drop the setting that the command line (a `-c` option, GIT_CONFIG_PARAMETERS or "
                "GIT_CONFIG_COUNT) gives, which no file holds, so there is none to edit, or call `vesk githook <hook>` "
                "from the scripts in " + there + ".\n",
                1);
  w.env.erase("GIT_CONFIG_COUNT");
  expect_result(w.run({"init", "--git"}), "installed: pre-push, pre-commit\n");
}

TEST(InitGit, UninstallWorksWhateverCoreHooksPathSays) {
  GitWorld w;
  w.write(".vesk/vesk.yml", kTwoEntries);
  EXPECT_EQ(w.run({"init", "--git"}).out, "installed: pre-push, pre-commit\n");
  w.git({"config", "core.hooksPath", ".husky"});
  auto r = w.run({"init", "--git", "--uninstall"});
  EXPECT_EQ(r.out + r.err, "removed: pre-commit, pre-push\n");
  EXPECT_EQ(r.code, 0);
  EXPECT_FALSE(w.exists(".git/hooks/pre-commit"));
  // Unset again, init --git installs.
  w.git({"config", "--unset", "core.hooksPath"});
  EXPECT_EQ(w.run({"init", "--git"}).out, "installed: pre-push, pre-commit\n");
}

TEST(InitGit, WithoutGitTheHooksPathCannotBeTold) {
  GitWorld w;
  w.write(".vesk/vesk.yml", kTwoEntries);
  w.env["PATH"] = w.root + "/no-programs";
  auto r = w.run({"init", "--git"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "vesk: cannot write the hooks: cannot read core.hooksPath: git did not start: No such file or "
                   "directory\n");
  EXPECT_EQ(r.code, 1);
  EXPECT_FALSE(w.exists(".git/hooks/pre-commit"));
}

const char* kFailingGate = "git:\n  - {name: gate, on: [pre-commit], command: [\"false\"]}\n";

// `init --git` with writes cut at `bytes`, as on a full disk: with SIGXFSZ ignored, the
// write that crosses the limit fails with EFBIG instead of ending the process.
RunResult init_git_with_file_size_limit(GitWorld& w, std::size_t bytes) {
  return w.exec({"/bin/sh", "-c", "trap '' XFSZ; exec /usr/bin/prlimit --fsize=" + std::to_string(bytes) + " \"$@\"",
                 "sh", vesk_binary(), "init", "--git"});
}

// Files of vesk's in the hooks directory besides the hooks, such as a scratch file.
std::vector<std::string> leftovers_in(const std::string& hooks_dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(hooks_dir)) {
    const std::string name = entry.path().filename().string();
    if (!name.ends_with(".sample") && name != "pre-commit") names.push_back(name);
  }
  return names;
}

// A script appears whole or not at all. A write cut short (here after the script's
// comments, where a script that git runs would pass every commit, or inside the path of
// the vesk it calls) leaves what stood there before.
TEST(InitGit, AWriteCutShortLeavesTheScriptThatWasThere) {
  const std::string script = plain_script("pre-commit");
  struct Case {
    const char* label;
    std::string installed_by;  // the vesk whose script stands before, below the root; empty: none
    std::size_t cut_at;
  };
  const Case cases[] = {
      {"no script before, cut after the comments", "", script.find("if [")},
      {"over a script of a vesk elsewhere, cut inside the path", "a vesk installed elsewhere/bin",
       script.find(invocation()) + 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    GitWorld w;
    w.write(".vesk/vesk.yml", kFailingGate);
    if (!c.installed_by.empty()) {
      ASSERT_EQ(w.exec({copy_of_vesk(w, c.installed_by), "init", "--git"}).out, "installed: pre-commit\n");
    }
    const std::string before = c.installed_by.empty() ? "" : w.read(".git/hooks/pre-commit");

    expect_result(init_git_with_file_size_limit(w, c.cut_at), "",
                  "vesk: cannot write the hooks: " + w.path(".git/hooks/pre-commit") + ": File too large\n", 1);
    EXPECT_EQ(leftovers_in(w.path(".git/hooks")), std::vector<std::string>{});
    RunResult commit = commit_within_deadline(w);
    if (!c.installed_by.empty()) {
      EXPECT_EQ(w.read(".git/hooks/pre-commit"), before);
      EXPECT_EQ(mode_of(w.path(".git/hooks/pre-commit")), 0755u);
      EXPECT_EQ(commit.err, "vesk: pre-commit: gate\nvesk: pre-commit: `gate` failed with 1\n");
      EXPECT_EQ(commit.code, 1);
      continue;
    }
    EXPECT_FALSE(w.exists(".git/hooks/pre-commit"));
    // No gate stands, and `check` says so.
    expect_result(w.run({"check"}), "",
                  "vesk: the config declares the hook pre-commit, which is not installed, so nothing runs on it. Run "
                  "`vesk init --git`.\n",
                  1);
  }
}

// A repository layer that does not read leaves the user layer alone, which is not the
// configuration the gates are declared in: `init --git` and `init --github` set up
// nothing from it, and touch nothing that stands.
TEST(InitGitAndGithub, NeverActOnAPartialConfiguration) {
  const std::string user_layer =
      "git:\n  - {name: mine, on: [post-merge], command: [\"true\"]}\n"
      "github:\n  - name: mine\n    on: [push]\n    steps:\n      - command: [make]\n";
  const std::string refusal_of_the_layer =
      "git[0]: unknown field `hooks`, expected one of `name`, `on`, `command`, `required` at line 2 column 17. Using "
      "the user config alone.\n";
  struct Case {
    const char* flag;
    std::string refusal;
  };
  const Case cases[] = {
      {"--git",
       "vesk: .vesk/vesk.yml could not be read, so the git entries it declares are unknown, and vesk installed "
       "nothing. Fix it, then run this again.\n"},
      {"--github",
       "vesk: .vesk/vesk.yml could not be read, so the workflows it declares are unknown, and vesk generated "
       "nothing. Fix it, then run this again.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flag);
    GitWorld w;
    w.write(".vesk/vesk.yml", kTwoEntries);
    ASSERT_EQ(w.run({"init", "--git"}).out, "installed: pre-push, pre-commit\n");
    w.write(w.home + "/.config/vesk/vesk.yml", user_layer);
    w.write(".vesk/vesk.yml", "git:\n  - {name: fmt, hooks: [pre-commit], command: [\"true\"]}\n");

    RunResult r = w.run({"init", c.flag});
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.ends_with(refusal_of_the_layer + c.refusal)) << r.err;
    EXPECT_EQ(r.code, 1);
    EXPECT_FALSE(w.exists(".git/hooks/post-merge"));
    EXPECT_EQ(w.read(".git/hooks/pre-commit"), plain_script("pre-commit"));
    EXPECT_TRUE(w.exists(".git/hooks/pre-push"));
    EXPECT_FALSE(w.exists(".github"));
  }
}

}  // namespace
}  // namespace vesk::test
