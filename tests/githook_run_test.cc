// githook: the configuration gate and the entry runner, called directly and through git.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "git_world.h"

namespace vesk::test {
namespace {

namespace fs = std::filesystem;

// A small program for entries: prints its arguments and its standard input, then exits
// with the code in its first argument.
const char* kProbe =
    "#!/bin/sh\n"
    "code=$1; shift\n"
    "printf '%s|' \"$@\"\n"
    "cat\n"
    "exit \"$code\"\n";

// Joins already formatted entry blocks under a top-level `git:` key. With an empty vector it
// yields just "git:\n". Each block from entry() starts with two spaces, so it becomes a list item
// under `git`.
std::string entries_yaml(const std::vector<std::string>& entries) {
  std::string yaml = "git:\n";
  for (const auto& e : entries) yaml += e;
  return yaml;
}

// Builds one YAML list item. `on` and `command` are spliced into flow sequences as given, so
// "./probe, 0, f" becomes [./probe, 0, f] and "" becomes an empty list. `extra` is appended
// verbatim, so it must already carry the four-space indent of the entry's keys, as `req_false`
// does.
std::string entry(const std::string& name, const std::string& on, const std::string& command,
                  const std::string& extra = "") {
  return "  - name: " + name + "\n    on: [" + on + "]\n    command: [" + command + "]\n" + extra;
}

// Describes one githook invocation: the configuration written before it, its stdin, and the exact
// stdout, stderr and exit code it must produce.
struct RunCase {
  const char* label;
  std::string config;
  std::vector<std::string> args;  // after `githook`
  std::string input;
  std::string out;
  std::string err;
  int code;
};

// Each case gets a fresh GitWorld, so no file or hook from one case can leak into the next.
void run_cases(const std::vector<RunCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    GitWorld w;
    // The mode is 0755 so entries can start the probe directly as ./probe.
    w.write("probe", kProbe, 0755);
    w.write(".vesk/vesk.yml", c.config);
    // The case's arguments follow "githook", so an empty `args` runs githook with no hook name.
    std::vector<std::string> args = {"githook"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = w.run(args, c.input);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.code, c.code);
  }
}

TEST(Githook, RunsTheEntriesOfTheHookInOrder) {
  const std::string req_false = "    required: false\n";
  // Worked example for the first case: the probe drops its exit code and prints each remaining
  // argument followed by '|', so the output is "f|t|a|". `test` exits 3 but is not required, so
  // `after` still runs and the hook ends with 3. In the second case the required `fmt` fails with
  // 2, so `never` is skipped and 2 replaces the earlier 3. A probe given no extra argument still
  // prints one '|', which is why the third case prints "||".
  run_cases({
      {"a failing non-required entry fails the hook after every entry ran",
       entries_yaml({entry("fmt", "pre-commit", "./probe, 0, f"), entry("test", "git:pre-commit", "./probe, 3, t", req_false),
                     entry("after", "pre-commit", "./probe, 0, a")}),
       {"pre-commit"}, "", "f|t|a|",
       "vesk: pre-commit: fmt\nvesk: pre-commit: test\nvesk: pre-commit: `test` failed with 3\n"
       "vesk: pre-commit: after\n",
       3},
      {"a later required failure wins with its own code",
       entries_yaml({entry("test", "pre-commit", "./probe, 3, t", req_false), entry("fmt", "pre-commit", "./probe, 2, f"),
                     entry("never", "pre-commit", "./probe, 0, n")}),
       {"pre-commit"}, "", "t|f|",
       "vesk: pre-commit: test\nvesk: pre-commit: `test` failed with 3\nvesk: pre-commit: fmt\n"
       "vesk: pre-commit: `fmt` failed with 2\n",
       2},
      {"the first non-required failure is the result",
       entries_yaml({entry("a", "pre-commit", "./probe, 4", req_false), entry("b", "pre-commit", "./probe, 5", req_false)}),
       {"pre-commit"}, "", "||",
       "vesk: pre-commit: a\nvesk: pre-commit: `a` failed with 4\nvesk: pre-commit: b\n"
       "vesk: pre-commit: `b` failed with 5\n",
       4},
      {"a program that does not exist stops a required run",
       entries_yaml({entry("gone", "pre-commit", "no-such-program-here"), entry("never", "pre-commit", "./probe, 0")}),
       {"pre-commit"}, "", "",
       "vesk: pre-commit: gone\nvesk: pre-commit: `gone` did not start: No such file or directory\n"
       "vesk: pre-commit: `gone` failed with 1\n",
       1},
      {"a child ended by a signal counts as 1",
       entries_yaml({entry("killed", "pre-commit", "sh, -c, kill -9 $$")}), {"pre-commit"}, "", "",
       "vesk: pre-commit: killed\nvesk: pre-commit: `killed` failed with 1\n", 1},
      {"git's arguments follow the entry's own",
       entries_yaml({entry("p", "pre-push", "./probe, 0, X")}), {"pre-push", "R", "U"}, "", "X|R|U|",
       "vesk: pre-push: p\n", 0},
      {"pre-push input reaches every entry",
       entries_yaml({entry("one", "pre-push", "./probe, 0"), entry("two", "pre-push", "./probe, 0")}),
       {"pre-push", "origin", "url"}, "refs/heads/main 1 refs/heads/main 2\n",
       "origin|url|refs/heads/main 1 refs/heads/main 2\norigin|url|refs/heads/main 1 refs/heads/main 2\n",
       "vesk: pre-push: one\nvesk: pre-push: two\n", 0},
      {"other hooks leave standard input to the entries",
       entries_yaml({entry("one", "commit-msg", "./probe, 0"), entry("two", "commit-msg", "./probe, 0")}),
       {"commit-msg", "MSG"}, "shared\n", "MSG|shared\nMSG|", "vesk: commit-msg: one\nvesk: commit-msg: two\n", 0},
      {"an entry that cannot run refuses the whole hook",
       entries_yaml({entry("ok", "pre-commit", "./probe, 0, ran"), entry("empty", "pre-commit", ""),
                     entry("elsewhere", "pre-push", "")}),
       {"pre-commit"}, "", "",
       "vesk: pre-commit: git entry `empty`: the command is empty\n"
       "vesk: pre-commit: refusing, because a declared check could not run.\n",
       1},
      {"shared names are named, and all of them run",
       entries_yaml({entry("x", "pre-commit", "./probe, 0, 1"), entry("x", "pre-commit", "./probe, 0, 2"),
                     entry("y", "pre-commit", "./probe, 0, 3"), entry("x", "pre-commit", "./probe, 0, 4")}),
       {"pre-commit"}, "", "1|2|3|4|",
       "vesk: pre-commit: 3 entries are named `x`. All of them run, and their output cannot be told apart. Rename "
       "all but one.\n"
       "vesk: pre-commit: x\nvesk: pre-commit: x\nvesk: pre-commit: y\nvesk: pre-commit: x\n",
       0},
      {"no entry names the hook", entries_yaml({entry("x", "pre-commit", "./probe, 0")}), {"post-merge"}, "", "",
       "", 0},
      {"the hook name is taken as given, so a prefixed one is no hook",
       entries_yaml({entry("x", "pre-commit", "./probe, 0")}), {"git:pre-commit"}, "", "",
       "vesk: githook takes a hook vesk installs, not `git:pre-commit`. The known hooks are pre-commit, "
       "prepare-commit-msg, commit-msg, post-commit, pre-push, post-checkout, post-merge, pre-rebase.\n",
       1},
      {"a misspelt hook runs nothing and is refused", entries_yaml({entry("x", "pre-commit", "./probe, 0")}),
       {"pre-comit"}, "", "",
       "vesk: githook takes a hook vesk installs, not `pre-comit`. The known hooks are pre-commit, "
       "prepare-commit-msg, commit-msg, post-commit, pre-push, post-checkout, post-merge, pre-rebase.\n",
       1},
      {"a name that is no hook, before the configuration is looked at", "", {"pre-comit\x1b[2K"}, "", "",
       "vesk: githook takes a hook vesk installs, not `pre-comit\\u{1b}[2K`. The known hooks are pre-commit, "
       "prepare-commit-msg, commit-msg, post-commit, pre-push, post-checkout, post-merge, pre-rebase.\n",
       1},
      {"no hook name", entries_yaml({entry("x", "pre-commit", "./probe, 0")}), {}, "", "",
       "vesk: usage: vesk githook <hook-name> [args...]\n", 1},
  });
}

// An entry name that would act on the terminal never runs and is shown escaped, so the
// refusal cannot be overwritten on screen by a line that claims success.
TEST(Githook, RefusesANameThatActsOnTheTerminal) {
  // The name is a YAML double-quoted scalar, so the parser turns \e and \r into ESC and
  // carriage-return characters in the configuration.
  const std::string name = "\"\\e[2K\\rvesk: all checks passed\"";
  const std::string shown = "`\\u{1b}[2K\\rvesk: all checks passed`";
  // The refusal comes before any entry starts, so the probe never prints and stdout stays empty.
  run_cases({
      {"the entry of the hook", entries_yaml({entry(name, "pre-commit", "./probe, 0, x")}), {"pre-commit"}, "", "",
       "vesk: pre-commit: git entry " + shown +
           ": the name holds a control character or a line break, which a terminal would act on. Use one line of "
           "printable text.\n"
           "vesk: pre-commit: refusing, because a declared check could not run.\n",
       1},
  });
}

TEST(Githook, RefusesWithoutALiveConfiguration) {
  // `plant` prepares the world before githook runs. An empty `err` marks the case whose loader
  // output is checked only by its tail.
  struct Case {
    const char* label;
    std::function<void(GitWorld&)> plant;
    std::string err;  // "{repo}" stands for the repository layer's full path
  };
  const Case cases[] = {
      {"missing", [](GitWorld&) {},
       "vesk: pre-commit: .vesk/vesk.yml is missing, so no check ran. Restore it, or remove the hook with `vesk "
       "init --git --uninstall`.\n"},
      {"empty", [](GitWorld& w) { w.write(".vesk/vesk.yml", " \n"); },
       "vesk: pre-commit: .vesk/vesk.yml is empty, so no check ran. Restore it, or remove the hook with `vesk init "
       "--git --uninstall`.\n"},
      {"degraded",
       [](GitWorld& w) {
         // The user layer holds a valid entry, yet the run is still refused. A present but
         // unreadable repository file is not replaced by the user layer.
         w.write(w.home + "/.config/vesk/vesk.yml", entries_yaml({entry("u", "pre-commit", "true")}));
         // "git: [" opens a flow sequence that is never closed, so parsing fails.
         w.write(".vesk/vesk.yml", "git: [\n");
       },
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    GitWorld w;
    c.plant(w);
    auto r = w.run({"githook", "pre-commit"});
    EXPECT_EQ(r.out, "");
    // In the degraded case the loader's own warning comes before vesk's refusal, so only the
    // refusal at the end of stderr is compared.
    if (c.err.empty()) {
      // The loader's own warning comes first.
      EXPECT_TRUE(r.err.ends_with(
          "vesk: pre-commit: .vesk/vesk.yml could not be read, so the checks it declares did not run. Fix the "
          "config, or remove the hook with `vesk init --git --uninstall`.\n"))
          << r.err;
    } else {
      EXPECT_EQ(r.err, c.err);
    }
    EXPECT_EQ(r.code, 1);
  }

  // A separate world checks the loader's warning itself. It names the full path of the repository
  // file and ends by refusing to skip the checks.
  GitWorld w;
  w.write(".vesk/vesk.yml", "git: [\n");
  auto r = w.run({"githook", "pre-commit"});
  EXPECT_TRUE(r.err.starts_with("vesk: " + w.path(".vesk/vesk.yml"))) << r.err;
  EXPECT_TRUE(r.err.ends_with(". Refusing to skip the pre-commit checks.\n")) << r.err;
  EXPECT_EQ(r.code, 1);
}

// With no .vesk/vesk.yml, the user config under the home directory is used on its own. Its entry
// runs, and sh's exit code 6 becomes the hook's code.
TEST(Githook, UserLayerAloneIsAFullConfiguration) {
  GitWorld w;
  w.write(w.home + "/.config/vesk/vesk.yml", entries_yaml({entry("u", "pre-commit", "sh, -c, exit 6")}));
  auto r = w.run({"githook", "pre-commit"});
  EXPECT_EQ(r.err, "vesk: pre-commit: u\nvesk: pre-commit: `u` failed with 6\n");
  EXPECT_EQ(r.code, 6);
}

TEST(Githook, AnInstalledScriptWithoutAnEntryRefuses) {
  GitWorld w;
  w.write(".vesk/vesk.yml", entries_yaml({entry("t", "pre-commit, post-merge", "true")}));
  // init installs scripts for both hooks the config declares at this point: pre-commit and
  // post-merge.
  ASSERT_EQ(w.run({"init", "--git"}).code, 0);
  // The config is rewritten without post-merge, which leaves an installed post-merge script with
  // no entry.
  w.write(".vesk/vesk.yml", entries_yaml({entry("t", "pre-commit", "true")}));
  // A hook that was installed but has lost its entry is refused with code 1 rather than passing
  // silently.
  auto r = w.run({"githook", "post-merge", "0"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "vesk: post-merge: the hook is installed but the config declares no entry for it, so no check ran. "
            "Remove it with `vesk init --git --uninstall`, or restore the entry.\n");
  EXPECT_EQ(r.code, 1);
  // post-checkout was never declared, so githook prints nothing and succeeds.
  r = w.run({"githook", "post-checkout"});
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_EQ(r.code, 0);
}

TEST(GithookThroughGit, CommitRunsTheKeptHookThenTheEntries) {
  GitWorld w;
  w.write(".vesk/vesk.yml",
          entries_yaml({entry("check", "pre-commit", "sh, -c, test -e allow || exit 5")}));
  // A hook already present before init is kept. It always writes "kept ran" and fails with 4 when
  // kept-fails exists.
  w.write(".git/hooks/pre-commit", "#!/bin/sh\necho kept ran >&2\ntest -e kept-fails && exit 4\nexit 0\n", 0755);
  ASSERT_EQ(w.run({"init", "--git"}).code, 0);
  w.write("f", "1\n");
  w.git({"add", "-A"});

  // Here `allow` is missing, so the entry exits 5 after the kept hook has passed, and the commit
  // is rejected.
  auto r = w.try_git({"commit", "-q", "-m", "m"});
  EXPECT_EQ(r.err, "kept ran\nvesk: pre-commit: check\nvesk: pre-commit: `check` failed with 5\n");
  EXPECT_NE(r.code, 0);

  w.write("kept-fails", "");
  w.write("allow", "");
  w.git({"add", "-A"});
  // `allow` now exists, but the kept hook fails first, so vesk never prints its entry line.
  r = w.try_git({"commit", "-q", "-m", "m"});
  EXPECT_EQ(r.err, "kept ran\n");  // the kept hook's failure ends the script before vesk
  EXPECT_NE(r.code, 0);

  fs::remove(w.path("kept-fails"));
  w.git({"add", "-A"});
  // Both now pass. A commit count of 1 shows that only this third attempt created a commit.
  r = w.try_git({"commit", "-q", "-m", "m"});
  EXPECT_EQ(r.err, "kept ran\nvesk: pre-commit: check\n");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(w.git({"rev-list", "--count", "HEAD"}).out, "1\n");
}

TEST(GithookThroughGit, PushFeedsTheRefLinesToTheKeptHookAndEveryEntry) {
  GitWorld w;
  w.git({"init", "-q", "--bare", w.root + "/remote.git"});
  w.git({"remote", "add", "origin", w.root + "/remote.git"});
  // `save` writes its stdin to the file named by $1, then appends $2 and $3. Those are git's
  // remote name and URL, which come after the entry's own argument.
  w.write("save", "#!/bin/sh\ncat > \"$1\"\nprintf '%s\\n' \"$2\" \"$3\" >> \"$1\"\n", 0755);
  w.write(".vesk/vesk.yml", entries_yaml({entry("one", "pre-push", "./save, one.txt"),
                                          entry("two", "git:pre-push", "./save, two.txt")}));
  // The kept hook reads all of stdin. The expectations below show that the ref lines still reach
  // both entries after it.
  w.write(".git/hooks/pre-push", "#!/bin/sh\ncat > kept.txt\n", 0755);
  ASSERT_EQ(w.run({"init", "--git"}).code, 0);
  // The files written by the hooks are ignored so they stay out of the repository.
  w.write(".gitignore", "*.txt\n");
  w.commit_all();
  const std::string head = w.git({"rev-parse", "HEAD"}).out;
  auto r = w.try_git({"push", "-q", "origin", "main"});
  EXPECT_EQ(r.code, 0) << r.err;
  // git's ref line: the local ref, HEAD's 40-character hash (substr drops the trailing newline),
  // the remote ref, and forty zeros because the remote has no main yet.
  const std::string line = "refs/heads/main " + head.substr(0, 40) + " refs/heads/main " + std::string(40, '0') + "\n";
  EXPECT_EQ(w.read("kept.txt"), line);
  EXPECT_EQ(w.read("one.txt"), line + "origin\n" + w.root + "/remote.git\n");
  EXPECT_EQ(w.read("two.txt"), line + "origin\n" + w.root + "/remote.git\n");
}

TEST(GithookThroughGit, AnExecutablePathWithBlanksStillRuns) {
  GitWorld w;
  // The directory name holds spaces, single quotes and a literal $HOME. The installed script must
  // pass the path through without word splitting or expansion.
  const std::string dir = w.root + "/a dir with 'quotes' and $HOME";
  fs::create_directories(dir);
  fs::copy_file(vesk_binary(), dir + "/vesk");
  // owner_all gives the owner read, write and execute, so the copied binary can run.
  fs::permissions(dir + "/vesk", fs::perms::owner_all);
  w.write(".vesk/vesk.yml", entries_yaml({entry("check", "pre-commit", "sh, -c, exit 7")}));
  // init runs from the copied binary, so the installed hook has to call vesk through that awkward
  // path.
  auto r = run_process({dir + "/vesk", "init", "--git"}, w.environment(), w.work, "");
  ASSERT_EQ(r.code, 0) << r.err;
  w.write("f", "1\n");
  w.git({"add", "-A"});
  r = w.try_git({"commit", "-q", "-m", "m"});
  // The entry's exit 7 being reported shows that the hook reached vesk through that path.
  EXPECT_EQ(r.err, "vesk: pre-commit: check\nvesk: pre-commit: `check` failed with 7\n");
  EXPECT_NE(r.code, 0);
}

}  // namespace
}  // namespace vesk::test
