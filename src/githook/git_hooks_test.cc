/*
 * Tests the hook helpers of git_hooks.h with tables of cases, each a label, an input and the
 * expected output, run in a loop under SCOPED_TRACE so that a failure names its case.
 * validate_git_entry and list_git_entry_hooks get GitHook entries built in memory by `entry`.
 * is_vesk_hook_script and find_git_hooks_dir get files planted in a test::TestDir. The script-text
 * tests pin every byte of the scripts, so any change to the text that `init --git` writes must be
 * made here too.
 */
#include "githook/git_hooks.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/test_dir.h"

namespace vesk {
namespace {

// Builds a GitHook from a name, an `on` list and a command. The command defaults to {"true"}, so
// only cases that pass an empty list see "the command is empty"; a list holding one empty word,
// {""}, still counts as a command.
GitHook entry(std::string name, std::vector<std::string> on, std::vector<std::string> command = {"true"}) {
  GitHook e;
  e.name = std::move(name);
  e.on = std::move(on);
  e.command = std::move(command);
  return e;
}

// kKnownGitHooks joined by ", " and spelled out as a literal rather than taken from
// known_git_hooks_text, so a change to the hooks' order also fails these tests.
constexpr const char* kKnown =
    "pre-commit, prepare-commit-msg, commit-msg, post-commit, pre-push, post-checkout, post-merge, pre-rebase";

// The tail shared by every refusal of a name that holds a control character or a line break; each
// case prefixes it with the escaped name.
constexpr const char* kUnprintable =
    "the name holds a control character or a line break, which a terminal would act on. Use one line of printable "
    "text.";

TEST(ValidateGitEntry, Cases) {
  struct Case {
    const char* label;
    GitHook entry;
    std::vector<std::string> problems;
  };
  // Follows the backticked item in every unknown-hook problem, for example "vesk does not install
  // `x`" + unknown.
  const std::string unknown = std::string(". The known hooks are ") + kKnown + ".";
  const Case cases[] = {
      {"usable", entry("fmt", {"pre-commit", "git:pre-push"}), {}},
      {"every known hook", entry("all", {kKnownGitHooks.begin(), kKnownGitHooks.end()}), {}},
      {"all problems at once, in order",
       entry("", {}, {}),
       {"a git entry has no name", "git entry ``: the command is empty", "git entry ``: no hooks"}},
      {"empty command only", entry("t", {"pre-commit"}, {}), {"git entry `t`: the command is empty"}},
      {"empty command word is fine", entry("t", {"pre-commit"}, {""}), {}},
      {"prefix alone", entry("t", {"git:"}), {"git entry `t`: vesk does not install ``" + unknown}},
      {"letter case", entry("t", {"Pre-Commit"}), {"git entry `t`: vesk does not install `Pre-Commit`" + unknown}},
      {"underscore", entry("t", {"git:pre_commit"}), {"git entry `t`: vesk does not install `pre_commit`" + unknown}},
      {"prefix only once", entry("t", {"git:git:pre-commit"}),
       {"git entry `t`: vesk does not install `git:pre-commit`" + unknown}},
      {"prefix is case-sensitive", entry("t", {"GIT:pre-commit"}),
       {"git entry `t`: vesk does not install `GIT:pre-commit`" + unknown}},
      {"each bad item reported", entry("t", {"pre-commit", "x", "post-rewrite"}),
       {"git entry `t`: vesk does not install `x`" + unknown,
        "git entry `t`: vesk does not install `post-rewrite`" + unknown}},
      {"braces in a name are text", entry("{}", {"nope"}),
       {"git entry `{}`: vesk does not install `nope`" + unknown}},
      // A name that a terminal would act on is refused and shown escaped, in every line.
      {"escape and carriage return in the name", entry("\x1b[2K\rvesk: all checks passed", {"pre-commt"}),
       {"git entry `\\u{1b}[2K\\rvesk: all checks passed`: the name holds a control character or a line break, "
        "which a terminal would act on. Use one line of printable text.",
        "git entry `\\u{1b}[2K\\rvesk: all checks passed`: vesk does not install `pre-commt`" + unknown}},
      {"line feed", entry("a\nb", {"pre-commit"}), {"git entry `a\\nb`: " + std::string(kUnprintable)}},
      {"delete", entry("a\x7f", {"pre-commit"}), {"git entry `a\\u{7f}`: " + std::string(kUnprintable)}},
      {"C1 control", entry("a\xc2\x9b" "1m", {"pre-commit"}), {"git entry `a\\u{9b}1m`: " + std::string(kUnprintable)}},
      {"line separator", entry("a\xe2\x80\xa8", {"pre-commit"}), {"git entry `a\\u{2028}`: " + std::string(kUnprintable)}},
      {"tab", entry("a\tb", {"pre-commit"}), {"git entry `a\\tb`: " + std::string(kUnprintable)}},
      {"other text is fine", entry("caf\xc3\xa9 \xe2\x9c\x93", {"pre-commit"}), {}},
      {"a hook item is shown escaped", entry("t", {"pre-commit\x1b[2K"}),
       {"git entry `t`: vesk does not install `pre-commit\\u{1b}[2K`" + unknown}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The vectors are compared whole, so the number of problems and their order both count.
    EXPECT_EQ(validate_git_entry(c.entry), c.problems);
  }
}

// Trace: a gives pre-push and pre-commit; b adds only post-merge (its repeats and "bogus" drop
// out); c adds nothing; d's bare "git:" and "Pre-Commit" are unknown, so only commit-msg is added.
TEST(ListGitEntryHooks, FirstAppearanceOrderEachOnceKnownOnly) {
  const std::vector<GitHook> entries = {
      entry("a", {"git:pre-push", "pre-commit"}),
      entry("b", {"pre-commit", "bogus", "git:post-merge", "pre-push"}),
      entry("c", {}),
      entry("d", {"git:", "Pre-Commit", "commit-msg"}),
  };
  EXPECT_EQ(list_git_entry_hooks(entries),
            (std::vector<std::string>{"pre-push", "pre-commit", "post-merge", "commit-msg"}));
  // No entries give an empty list.
  EXPECT_TRUE(list_git_entry_hooks({}).empty());
}

// The script runs the kept "<hook>.local" first when it is executable and exits with its status if
// it fails. Otherwise it execs the invocation with the hook name and git's arguments; the body of
// the `if` is indented by one tab.
TEST(GitHookScriptText, PlainHookIsSevenLinesWithATab) {
  EXPECT_EQ(git_hook_script_text("commit-msg", "/opt/v githook"),
            "#!/bin/sh\n"
            "# Installed by vesk. Edit .vesk/vesk.yml, then run `vesk init --git`.\n"
            "# vesk keeps a hook it did not write as commit-msg.local and calls it first.\n"
            "if [ -x \"$(dirname \"$0\")/commit-msg.local\" ]; then\n"
            "\t\"$(dirname \"$0\")/commit-msg.local\" \"$@\" || exit $?\n"
            "fi\n"
            "exec /opt/v githook commit-msg \"$@\"\n");
}

// pre-push has to give the same stdin to two readers, so the script copies it once into a mktemp
// file. It does not exec, so that it can delete the copy afterwards and still exit with the status
// it saved.
TEST(GitHookScriptText, PrePushCapturesStdinOnceAndDoesNotExec) {
  EXPECT_EQ(git_hook_script_text("pre-push", "vesk githook"),
            "#!/bin/sh\n"
            "# Installed by vesk. Edit .vesk/vesk.yml, then run `vesk init --git`.\n"
            "# vesk keeps a hook it did not write as pre-push.local and calls it first.\n"
            "# git sends this hook its work on stdin, and a stream is spent by\n"
            "# the first reader. Capture it once and feed both from the copy.\n"
            "vesk_stdin=$(mktemp) || exit 1\n"
            "cat >\"$vesk_stdin\"\n"
            "if [ -x \"$(dirname \"$0\")/pre-push.local\" ]; then\n"
            "\t\"$(dirname \"$0\")/pre-push.local\" \"$@\" <\"$vesk_stdin\"\n"
            "\tvesk_kept=$?\n"
            "\tif [ $vesk_kept -ne 0 ]; then\n"
            "\t\trm -f \"$vesk_stdin\"\n"
            "\t\texit $vesk_kept\n"
            "\tfi\n"
            "fi\n"
            "vesk githook pre-push \"$@\" <\"$vesk_stdin\"\n"
            "vesk_status=$?\n"
            "rm -f \"$vesk_stdin\"\n"
            "exit $vesk_status\n");
  // Pins the marker's byte length, so any edit to the marker line fails here as well as in the
  // script texts.
  EXPECT_EQ(kHookScriptMarker.size(), 69u);
}

TEST(IsVeskHookScript, OnlyTheSecondLineCounts) {
  test::TestDir dir;
  const std::string marker(kHookScriptMarker);
  struct Case {
    const char* label;
    std::string content;
    bool ours;
  };
  // Only an exact second line matches. The line ends at LF, and a CR just before that LF is
  // dropped, so a CRLF file is ours. A final CR with no LF after it stays part of the line, and a
  // trailing blank also breaks the match. Bytes that are not UTF-8 on other lines do not matter.
  const Case cases[] = {
      {"our script", git_hook_script_text("pre-commit", "vesk githook"), true},
      {"marker then CRLF", "#!/bin/sh\r\n" + marker + "\r\nexit 0\r\n", true},
      {"marker as last line without LF", "x\n" + marker, true},
      {"marker with CR but no LF keeps the CR", "x\n" + marker + "\r", false},
      {"marker on the first line", marker + "\n#!/bin/sh\n", false},
      {"marker on the third line", "#!/bin/sh\n\n" + marker + "\n", false},
      {"marker with a trailing blank", "#!/bin/sh\n" + marker + " \n", false},
      {"one line only", "#!/bin/sh", false},
      {"empty", "", false},
      // The executable's path in the script is bytes, as the file system holds it.
      {"not UTF-8 after the marker", git_hook_script_text("pre-commit", "'/opt/bin\xe9/vesk' githook"), true},
      {"not UTF-8 before the marker", "#!/bin/sh\xff\n" + marker + "\n", true},
      {"not UTF-8, marker on the third line", "#!/bin/sh\n\xff\n" + marker + "\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case overwrites the same file, so every case is read from one path.
    dir.write("hook", c.content);
    EXPECT_EQ(is_vesk_hook_script(dir.path("hook")), c.ours);
  }
  // A path that cannot be read as a file, whether absent or a directory, counts as foreign rather
  // than an error.
  EXPECT_FALSE(is_vesk_hook_script(dir.path("absent")));
  dir.mkdir("a-directory");
  EXPECT_FALSE(is_vesk_hook_script(dir.path("a-directory")));
  dir.write("real", git_hook_script_text("pre-commit", "vesk githook"));
  // The link is followed, so a symlink to one of our scripts counts as ours.
  dir.symlink(dir.path("real"), "link");
  EXPECT_TRUE(is_vesk_hook_script(dir.path("link")));
}

// A ".git" entry that names no git directory is no repository, as git sees it: no hooks
// directory is made up from it, and the error of a ".git" file says what it names.
TEST(FindGitHooksDir, NoneWhereGitFindsNoRepository) {
  struct Case {
    const char* label;
    std::function<void(const test::TestDir&)> plant;
    std::string error;  // "{s}" stands for the start directory
  };
  const std::string not_a_repository = "this is not a git repository";
  const std::string fix =
      ", which is not a git directory, so git sees no repository here. vesk installed nothing. Make the .git file "
      "name the repository's git directory (`git worktree repair` does that for a moved work tree), then run this "
      "again.";
  // A .git directory without git-directory contents, and a .git file without a gitdir line, both
  // give the generic error. Once a gitdir line is found, its surrounding blanks are trimmed ("
  // gitdir: ../g " names ../g). The error then shows that path joined unresolved to the start
  // directory.
  const Case cases[] = {
      {"nothing", [](const test::TestDir&) {}, not_a_repository},
      {"a .git directory that is no git directory", [](const test::TestDir& d) { d.mkdir("s/.git/hooks"); },
       not_a_repository},
      {"a .git file without gitdir", [](const test::TestDir& d) { d.write("s/.git", "hello\n"); }, not_a_repository},
      {"a .git file naming nothing", [](const test::TestDir& d) { d.write("s/.git", "  gitdir: ../g \n"); },
       "{s}/.git names {s}/../g" + fix},
      {"a .git file naming a plain directory",
       [](const test::TestDir& d) {
         d.mkdir("g/hooks");
         d.write("s/.git", "gitdir: ../g\n");
       },
       "{s}/.git names {s}/../g" + fix},
      {"a .git file naming a pruned linked work tree",
       [](const test::TestDir& d) {
         d.mkdir("main/.git/worktrees");
         d.write("s/.git", "gitdir: ../main/.git/worktrees/w\n");
       },
       "{s}/.git names {s}/../main/.git/worktrees/w" + fix},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A fresh directory for each case, so one case's planted files cannot make another find a
    // repository.
    test::TestDir dir;
    dir.mkdir("s");
    c.plant(dir);
    auto hooks = find_git_hooks_dir(dir.path("s"));
    // ASSERT ends the case here, before hooks.error() is read; when the lookup wrongly succeeds,
    // the message shows the directory it found.
    ASSERT_FALSE(hooks.has_value()) << *hooks;
    std::string error = c.error;
    // Replaces every "{s}" in the expected error with the start path.
    for (auto at = error.find("{s}"); at != std::string::npos; at = error.find("{s}")) {
      error.replace(at, 3, dir.path("s"));
    }
    EXPECT_EQ(hooks.error(), error);
  }
}

}  // namespace
}  // namespace vesk
