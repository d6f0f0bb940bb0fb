// Where git looks for hook scripts, as `init --git`, `check` and `doctor` learn it from
// git itself: an include that only the path the user took matches, an empty
// core.hooksPath, and a hooks directory that is a link to a folder this clone does not own.
// Every run is an ordinary account's.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "git_world.h"
#include "run_case.h"

namespace vesk::test {
namespace {

namespace fs = std::filesystem;

const std::string kGate = "git:\n  - {name: gate, on: [pre-commit], command: [sh, -c, 'echo gate ran; exit 3']}\n";
const std::string kGateRefused = "vesk: pre-commit: gate\ngate ran\nvesk: pre-commit: `gate` failed with 3\n";
const std::string kConfigOk = "config ok: 0 reminder(s), 0 section(s), 0 guard(s), cap 4096 bytes\n";
const std::string kNoScriptCallsVesk =
    "The config declares the hook pre-commit, and no script there calls `vesk githook pre-commit`, so none of its "
    "entries run.";

// The command between backticks in `message` that begins with `start`; empty when there is none.
std::string backticked(const std::string& message, const std::string& start) {
  const std::size_t at = message.find("`" + start);
  if (at == std::string::npos) return "";
  const std::size_t end = message.find('`', at + 1);
  return message.substr(at + 1, end - at - 1);
}

// The `git:` lines of `doctor`.
std::string doctor_git_lines(const std::string& out) {
  const std::size_t at = out.find("\ngit:     ");
  if (at == std::string::npos) return "";
  std::size_t end = at + 1;
  do {
    end = out.find('\n', end) + 1;
  } while (out.compare(end, 9, "         ") == 0);
  return out.substr(at + 1, end - at - 1);
}

// The repository sits in storage that the user reaches through the link ~/work, as in
// git's own example for `gitdir:`; the user's global config includes a core.hooksPath for
// every repository under ~/work. Every command runs from a directory the user reached
// through the link, with PWD set as a shell sets it there.
class LinkedWorkWorld : public GitWorld {
 public:
  explicit LinkedWorkWorld(const std::string& condition) : GitWorld(/*init_repository=*/false) {
    repo = fs::canonical(root).string() + "/storage/work/repo";
    fs::create_directories(repo + "/sub");
    symlink(fs::canonical(root).string() + "/storage/work", home + "/work");
    linked = home + "/work/repo";
    git({"init", "-q", "-b", "main", repo}, root);
    // In the user's own config, which vesk reads in a subdirectory too.
    write(home + "/.config/vesk/vesk.yml", kGate);
    write(repo + "/sub/.keep", "");
    write(home + "/work-hooks.cfg", "[core]\n\thooksPath = .githooks\n");
    write(home + "/.gitconfig", "[includeIf \"" + condition + "\"]\n\tpath = ~/work-hooks.cfg\n");
    write(root + "/bin/.keep", "");
    symlink(vesk_binary(), root + "/bin/vesk");
    env["PATH"] = root + "/bin:/usr/local/bin:/usr/bin:/bin";
    become(ordinary_account());
  }

  // Runs the program from `dir` as a shell that went there would: PWD names it as given.
  RunResult from(const std::string& dir, std::vector<std::string> argv) {
    env["PWD"] = dir;
    return run_process(argv, environment(), dir, "", false, identity);
  }
  RunResult vesk_from(const std::string& dir, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {vesk_binary()};
    argv.insert(argv.end(), args.begin(), args.end());
    return from(dir, argv);
  }
  RunResult commit_from(const std::string& dir) {
    return from(dir, {kGit, "commit", "-q", "--allow-empty", "-m", "change"});
  }

  std::string repo;    // the work tree, links resolved
  std::string linked;  // the same, through ~/work
};

// git matches `gitdir:~/work/` (and `gitdir/i:`) against the path the user took, so a
// commit at the top runs the hooks of the included core.hooksPath, and one from a
// subdirectory those in .git/hooks. From either place `init --git` installs nothing,
// and `check` and `doctor` name the diversion; the printed unset, run as printed from
// there, gives the gate back at the top.
TEST(HooksLookup, AnIncludeThatOnlyTheLinkedPathMatches) {
  struct Case {
    const char* label;
    std::string condition;
    std::string below;  // the subdirectory the commands run in; empty: the top
  };
  const Case cases[] = {
      {"gitdir, at the top", "gitdir:~/work/", ""},
      {"gitdir, in a subdirectory", "gitdir:~/work/", "/sub"},
      {"gitdir/i, at the top", "gitdir/i:~/WORK/", ""},
      {"gitdir/i, in a subdirectory", "gitdir/i:~/WORK/", "/sub"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    LinkedWorkWorld w(c.condition);
    const std::string dir = w.linked + c.below;
    const std::string top = w.linked;

    // What git does: the team's script in .githooks runs for a commit at the top only.
    w.write(w.repo + "/.githooks/pre-commit", "#!/bin/sh\necho team hook ran >&2\n", 0755);
    EXPECT_EQ(w.commit_from(top).err, "team hook ran\n");
    EXPECT_EQ(w.commit_from(top + "/sub").err, "");
    fs::remove_all(w.repo + "/.githooks");

    const std::string there = w.repo + "/.githooks";
    std::string situation = "core.hooksPath is set to `.githooks` in your global git configuration, so git runs the "
                            "hooks in " + there + " and never the scripts in " + w.repo + "/.git/hooks.";
    if (!c.below.empty()) {
      situation += " That is so for git run at the top of the work tree (" + top + "); run from " + dir +
                   ", git runs the hooks in " + w.repo + "/.git/hooks.";
    }
    const std::string unset =
        "unset it (`git config --file " + w.home + "/work-hooks.cfg --unset-all core.hooksPath`)";

    expect_result(w.vesk_from(dir, {"init", "--git"}), "",
                  "vesk: " + situation + " vesk installed nothing. Either " + unset +
                      ", or call `vesk githook <hook>` from the scripts in " + there + ".\n",
                  1);
    EXPECT_FALSE(w.exists(w.repo + "/.git/hooks/pre-commit"));
    const std::string ways_out =
        "Either " + unset + " and run `vesk init --git`, or call `vesk githook <hook>` from the scripts in " + there +
        ".";
    RunResult check = w.vesk_from(dir, {"check"});
    expect_result(check, "", "vesk: " + situation + " " + kNoScriptCallsVesk + " " + ways_out + "\n", 1);
    EXPECT_EQ(doctor_git_lines(w.vesk_from(dir, {"doctor"}).out),
              "git:     NOT RUN \u2014 " + situation + "\n         BAD pre-commit: there is no " + there +
                  "/pre-commit, so none of the pre-commit entries run.\n         " + ways_out + "\n");

    const std::string command = backticked(check.err, "git config --file");
    RunResult unset_run = w.from(dir, {"/bin/sh", "-c", command});
    ASSERT_EQ(unset_run.code, 0) << command << "\n" << unset_run.err;
    expect_result(w.vesk_from(dir, {"init", "--git"}), "installed: pre-commit\n");
    expect_result(w.vesk_from(dir, {"check"}), kConfigOk);
    RunResult commit = w.commit_from(top);
    EXPECT_EQ(commit.err, kGateRefused);
    EXPECT_NE(commit.code, 0);
  }
}

// Where git and vesk agree on the hooks directory, asking git finds no diversion: a
// subdirectory, a linked work tree, a submodule, a bare repository, and GIT_DIR with
// GIT_WORK_TREE. `init --git` installs there, `check` passes, `doctor` says nothing of
// git, and git runs the gate.
TEST(HooksLookup, WhereGitAndVeskAgree) {
  struct Case {
    const char* label;
    std::function<std::string(CloneWorld&)> arrange;  // answers the directory the commands run in
    std::string hooks;                                // where the script lands, below the root
    bool commits;                                     // a commit can be made there
  };
  const Case cases[] = {
      {"a subdirectory",
       [](CloneWorld& w) {
         w.write("sub/dir/.keep", "");
         return w.path("sub/dir");
       },
       "work/.git/hooks", true},
      {"a linked work tree",
       [](CloneWorld& w) {
         w.git({"worktree", "add", "-q", w.root + "/linked"});
         return w.root + "/linked";
       },
       "work/.git/hooks", true},
      {"a submodule",
       [](CloneWorld& w) {
         w.git({"init", "-q", "-b", "main", w.root + "/lib"}, w.root);
         w.git({"commit", "-q", "--allow-empty", "--no-verify", "-m", "lib"}, w.root + "/lib");
         w.git({"-c", "protocol.file.allow=always", "submodule", "add", "-q", w.root + "/lib", "lib"});
         return w.path("lib");
       },
       "work/.git/modules/lib/hooks", true},
      {"a bare repository", [](CloneWorld& w) { return w.origin; }, "origin.git/hooks", false},
      {"GIT_DIR and GIT_WORK_TREE",
       [](CloneWorld& w) {
         fs::rename(w.path(".git"), w.root + "/store.git");
         w.env["GIT_DIR"] = w.root + "/store.git";
         w.env["GIT_WORK_TREE"] = w.work;
         return w.work;
       },
       "store.git/hooks", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    CloneWorld w;
    w.write(w.home + "/.config/vesk/vesk.yml", kGate);
    const std::string dir = c.arrange(w);
    w.become(ordinary_account());
    w.env["PWD"] = dir;
    const auto vesk = [&](const std::vector<std::string>& args) { return w.run_in(dir, args); };
    expect_result(vesk({"init", "--git"}), "installed: pre-commit\n");
    EXPECT_TRUE(w.exists(w.root + "/" + c.hooks + "/pre-commit"));
    expect_result(vesk({"check"}), kConfigOk);
    EXPECT_EQ(doctor_git_lines(vesk({"doctor"}).out), "");
    if (!c.commits) continue;
    RunResult commit = w.try_git({"commit", "-q", "--allow-empty", "-m", "gated"}, dir);
    EXPECT_EQ(commit.err, kGateRefused);
    EXPECT_NE(commit.code, 0);
  }
}

// An empty core.hooksPath sends git to the root of the file system (it looks for
// /pre-commit), so vesk's installed scripts never run. The only advice is to unset it,
// and the unset, run as printed, gives the gate back.
TEST(HooksLookup, AnEmptyCoreHooksPath) {
  CloneWorld w(kGate);
  w.become(ordinary_account());
  expect_result(w.run({"init", "--git"}), "installed: pre-commit\n");
  w.git({"config", "core.hooksPath", ""});
  ASSERT_EQ(w.git({"rev-parse", "--git-path", "hooks/pre-commit"}).out, "/pre-commit\n");
  EXPECT_EQ(w.try_git({"commit", "-q", "--allow-empty", "-m", "unseen"}).code, 0) << "git runs no gate";

  const std::string work = fs::canonical(w.work).string();
  const std::string situation = "core.hooksPath is set to an empty value in the repository's git configuration, so "
                                "git looks for the hooks in / and never runs the scripts in " + work + "/.git/hooks.";
  const std::string unset = "Unset it (`git config --file " + work + "/.git/config --unset-all core.hooksPath`)";
  expect_result(w.run({"init", "--git"}), "", "vesk: " + situation + " vesk installed nothing. " + unset + ".\n", 1);
  RunResult check = w.run({"check"});
  expect_result(check, "",
                "vesk: " + situation + " " + kNoScriptCallsVesk + " " + unset + " and run `vesk init --git`.\n", 1);
  EXPECT_EQ(doctor_git_lines(w.run({"doctor"}).out),
            "git:     NOT RUN \u2014 " + situation +
                "\n         BAD pre-commit: there is no /pre-commit, so none of the pre-commit entries run.\n         " +
                unset + " and run `vesk init --git`.\n");

  const std::string command = backticked(check.err, "git config --file");
  RunResult unset_run = w.exec({"/bin/sh", "-c", command});
  ASSERT_EQ(unset_run.code, 0) << command << "\n" << unset_run.err;
  expect_result(w.run({"init", "--git"}), "installed: pre-commit\n");
  expect_result(w.run({"check"}), kConfigOk);
  RunResult commit = w.try_git({"commit", "-q", "--allow-empty", "-m", "seen"});
  EXPECT_EQ(commit.err, kGateRefused);
  EXPECT_NE(commit.code, 0);
}

const std::string kTeamHook = "#!/bin/sh\necho team check ran >&2\n";

// The old way to share hooks: .git/hooks is a link to a folder the repository tracks.
// `init --git` writes nothing through it (the work tree stays clean), `check` and
// `doctor` name the link, and the printed copy, run as printed, lets `init --git`
// install in a folder of this clone's own, where the team's hook still runs first.
TEST(HooksLookup, ALinkedHooksFolderThatTheRepositoryTracks) {
  CloneWorld w(kGate);
  w.write("githooks/pre-commit", kTeamHook, 0755);
  w.commit_all("team hooks");
  fs::remove_all(w.path(".git/hooks"));
  w.symlink("../githooks", w.path(".git/hooks"));
  w.become(ordinary_account());
  const std::string work = fs::canonical(w.work).string();
  const std::string link = work + "/.git/hooks";
  const std::string situation = link + " is a symbolic link to " + work + "/githooks, a folder that a repository may "
                                "track or other clones may share, so vesk writes no scripts through it.";
  const std::string ways_out = "Either call `vesk githook <hook>` from the scripts in " + work + "/githooks, or "
                               "replace the link with a folder of this clone's own, a copy of those scripts (`rm " +
                               link + " && cp -R " + work + "/githooks " + link + "`), and run `vesk init --git`.";

  RunResult init = w.run({"init", "--git"});
  expect_result(init, "", "vesk: cannot write the hooks: " + situation + " vesk installed nothing. " + ways_out + "\n",
                1);
  EXPECT_EQ(w.read("githooks/pre-commit"), kTeamHook);
  EXPECT_FALSE(w.exists("githooks/pre-commit.local"));
  EXPECT_EQ(w.git({"status", "--porcelain"}).out, "");
  expect_result(w.run({"check"}), "",
                "vesk: " + situation + " " + kNoScriptCallsVesk + " " + ways_out + "\n",
                1);
  EXPECT_EQ(doctor_git_lines(w.run({"doctor"}).out),
            "git:     NOT RUN \u2014 " + situation + "\n         BAD pre-commit: " + link +
                "/pre-commit does not call `vesk githook pre-commit`, so none of the pre-commit entries run.\n"
                "         " + ways_out + "\n");

  const std::string command = backticked(init.err, "rm ");
  RunResult copied = w.exec({"/bin/sh", "-c", command});
  ASSERT_EQ(copied.code, 0) << command << "\n" << copied.err;
  expect_result(w.run({"init", "--git"}), "installed: pre-commit\n",
                "vesk: kept the existing pre-commit as pre-commit.local, and calls it first.\n");
  expect_result(w.run({"check"}), kConfigOk);
  RunResult commit = w.try_git({"commit", "-q", "--allow-empty", "-m", "gated"});
  EXPECT_EQ(commit.err, "team check ran\n" + kGateRefused);
  EXPECT_NE(commit.code, 0);
  EXPECT_EQ(w.git({"status", "--porcelain"}).out, "");
}

// A folder many clones share through a link. `init --git` writes nothing there; what an
// earlier `init --git` wrote through the link, byte for byte, `--uninstall` still takes
// back with its kept hook, and it leaves everything else there alone. The other way on,
// a script there that calls `vesk githook`, runs the gate, and `check` passes.
TEST(HooksLookup, ALinkedHooksFolderThatClonesShare) {
  CloneWorld w(kGate);
  const std::string shared = fs::canonical(w.root).string() + "/shared-hooks";
  w.write(shared + "/pre-commit", kTeamHook, 0755);
  fs::remove_all(w.path(".git/hooks"));
  w.symlink(shared, w.path(".git/hooks"));
  w.become(ordinary_account());
  EXPECT_EQ(w.run({"init", "--git"}).code, 1);
  EXPECT_EQ(w.read(shared + "/pre-commit"), kTeamHook);
  EXPECT_FALSE(w.exists(shared + "/pre-commit.local"));

  // What an earlier vesk left there: its whole script with the team's hook kept aside, a
  // script of its cut short, and a lone kept name.
  fs::rename(shared + "/pre-commit", shared + "/pre-commit.local");
  const std::string invocation = fs::canonical(vesk_binary()).string() + " githook";
  const std::string whole = "#!/bin/sh\n# Installed by vesk. Edit .vesk/vesk.yml, then run `vesk init --git`.\n"
                      "# vesk keeps a hook it did not write as pre-commit.local and calls it first.\n"
                      "if [ -x \"$(dirname \"$0\")/pre-commit.local\" ]; then\n"
                      "\t\"$(dirname \"$0\")/pre-commit.local\" \"$@\" || exit $?\n"
                      "fi\n"
                      "exec " + invocation + " pre-commit \"$@\"\n";
  w.write(shared + "/pre-commit", whole, 0755);
  const std::string cut_push = "#!/bin/sh\n# Installed by vesk. Edit .vesk/vesk.yml, then run `vesk init --git`.\n";
  w.write(shared + "/pre-push", cut_push, 0755);
  w.write(shared + "/post-commit.local", kTeamHook, 0755);

  expect_result(w.run({"init", "--git", "--uninstall"}), "removed: pre-commit\n");
  EXPECT_EQ(w.read(shared + "/pre-commit"), kTeamHook);
  EXPECT_FALSE(w.exists(shared + "/pre-commit.local"));
  EXPECT_EQ(w.read(shared + "/pre-push"), cut_push);
  EXPECT_EQ(w.read(shared + "/post-commit.local"), kTeamHook);
  EXPECT_FALSE(w.exists(shared + "/post-commit"));

  w.write(shared + "/pre-commit", "#!/bin/sh\n/bin/sh \"$(dirname \"$0\")/team-check\" || exit $?\n"
                                  "exec vesk githook \"$(basename \"$0\")\" \"$@\"\n", 0755);
  w.write(shared + "/team-check", kTeamHook, 0755);
  expect_result(w.run({"check"}), kConfigOk);
  RunResult commit = w.try_git({"commit", "-q", "--allow-empty", "-m", "gated"});
  EXPECT_EQ(commit.err, "team check ran\n" + kGateRefused);
  EXPECT_NE(commit.code, 0);
}

}  // namespace
}  // namespace vesk::test
