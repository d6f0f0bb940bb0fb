// A test world with a git repository in its working directory and a git that reads
// no configuration of the machine it runs on.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "harness.h"

namespace vesk::test {

inline constexpr const char* kGit = "/usr/bin/git";

// A configuration with the mistakes a new user makes in git entries and workflows: a
// misspelt hook, an empty command, a misspelt event and a step reusing no entry.
inline constexpr const char* kNewUserMistakes =
    "git:\n"
    "  - {name: typo, on: [pre_commit], command: [make]}\n"
    "  - {name: empty, on: [pre-commit], command: []}\n"
    "github:\n"
    "  - name: w\n"
    "    on: [pul_request]\n"
    "    steps:\n"
    "      - use_git: nonexistent\n";

// Gates that show what they were handed: pre-commit its argument count, pre-push its
// two arguments and its standard input; and the lines that name them as they run.
inline const std::string kRecordingGates =
    "git:\n"
    "  - name: lint\n"
    "    on: [pre-commit]\n"
    "    command: [sh, -c, 'echo \"pre-commit $#\"', lint]\n"
    "  - name: refs\n"
    "    on: [git:pre-push]\n"
    "    command: [sh, -c, 'echo \"pre-push $1 [$2]\"; cat', refs]\n";
inline const std::string kGateNames = "vesk: pre-commit: lint\nvesk: pre-push: refs\n";

// The refusal while the repository has no refs/notes/reviews (a clone fetches no notes):
// the refused commit, how to fetch the notes from `remote` (nothing of fetching when the
// clone has no remote: `remote` empty), then how to sign off.
inline std::string no_notes_ref(const std::string& commit, const std::string& remote_ref = "refs/heads/main",
                                const std::string& remote = "origin") {
  std::string text = "reviews: this clone has no refs/notes/reviews, so it holds no sign-off for " + commit +
                     " (pushing to " + remote_ref + ").\n";
  if (!remote.empty()) {
    text += "  A clone fetches no notes. The sign-offs are on the remote once their reviewer pushed them\n"
            "  (`git push " + remote + " refs/notes/reviews`). Fetch them, then run this again:\n"
            "    git fetch " + remote + " refs/notes/reviews:refs/notes/reviews\n";
  }
  return text +
         "  When nobody signed off yet, `vesk reviews` lists what a change must pass here, and a\n"
         "  reviewer who did not write the change reads it, then records one line:\n"
         "    git notes --ref=reviews append -m 'signoff[<review>] PASS " +
         commit.substr(0, 7) + " <what was checked, and how>' " + commit + "\n";
}

// The lines of a refusal that fetch and merge the notes, as the shell is to run them.
inline std::string fetch_commands(const std::string& refusal) {
  std::string commands;
  for (const std::string prefix : {"    git fetch ", "    git notes --ref=reviews merge "}) {
    const std::size_t at = refusal.find(prefix);
    if (at == std::string::npos) continue;
    commands += refusal.substr(at + 4, refusal.find('\n', at) + 1 - (at + 4));
  }
  return commands;
}

// The object formats the installed git makes repositories in: "sha1", and "sha256"
// where it can.
inline const std::vector<std::string>& git_object_formats() {
  static const std::vector<std::string> formats = [] {
    World probe;
    std::vector<std::string> made = {"sha1"};
    if (run_process({kGit, "init", "-q", "--object-format=sha256", "probe"}, probe.environment(), probe.root, "")
            .code == 0) {
      made.push_back("sha256");
    }
    return made;
  }();
  return formats;
}

// A copy of the built vesk at `dir`/vesk below the world's root, as a second installation
// of vesk would be; answers its path.
inline std::string copy_of_vesk(const World& w, const std::string& dir) {
  const std::string path = w.root + "/" + dir + "/vesk";
  std::filesystem::create_directories(w.root + "/" + dir);
  std::filesystem::copy_file(vesk_binary(), path);
  std::filesystem::permissions(path, std::filesystem::perms(0755));
  return path;
}

class GitWorld : public World {
 public:
  explicit GitWorld(bool init_repository = true) {
    env["GIT_CONFIG_NOSYSTEM"] = "1";
    env["GIT_AUTHOR_NAME"] = "T";
    env["GIT_AUTHOR_EMAIL"] = "t@example.com";
    env["GIT_COMMITTER_NAME"] = "T";
    env["GIT_COMMITTER_EMAIL"] = "t@example.com";
    if (init_repository) git({"init", "-q", "-b", "main"});
  }

  // Runs git in `dir` (the working directory by default); a failure fails the test.
  RunResult git(const std::vector<std::string>& args, const std::string& dir = "",
                const std::string& input = "") const {
    std::vector<std::string> argv = {kGit};
    argv.insert(argv.end(), args.begin(), args.end());
    RunResult r = run_process(argv, environment(), dir.empty() ? work : path(dir), input, false, identity);
    EXPECT_EQ(r.code, 0) << "git failed: " << r.err;
    return r;
  }

  // Runs git and hands back whatever happened, for runs that are meant to fail.
  RunResult try_git(const std::vector<std::string>& args, const std::string& dir = "",
                    const std::string& input = "") const {
    std::vector<std::string> argv = {kGit};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process(argv, environment(), dir.empty() ? work : path(dir), input, false, identity);
  }

  // Runs vesk in another directory of the world.
  RunResult run_in(const std::string& dir, const std::vector<std::string>& args,
                   const std::string& input = "") const {
    std::vector<std::string> argv = {vesk_binary()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process(argv, environment(), path(dir), input, false, identity);
  }

  void commit_all(const std::string& message = "c") const {
    git({"add", "-A"});
    git({"commit", "-q", "--no-verify", "-m", message});
  }
};

// A clone of the bare repository "origin.git" beside the working directory, holding one
// commit on main that origin holds too, with the built vesk on PATH as `vesk`, as the
// commands of `git:` entries name it. A non-empty `config` is committed as .vesk/vesk.yml.
// Both repositories use the object format given ("sha1" or "sha256").
class CloneWorld : public GitWorld {
 public:
  explicit CloneWorld(const std::string& config = "", const std::string& object_format = "sha1")
      : GitWorld(false), origin(root + "/origin.git") {
    write(root + "/bin/.keep", "");
    symlink(vesk_binary(), root + "/bin/vesk");
    env["PATH"] = root + "/bin:/usr/local/bin:/usr/bin:/bin";
    const std::string format = "--object-format=" + object_format;
    git({"init", "-q", "--bare", format, "-b", "main", origin}, root);
    if (object_format == "sha1") {
      git({"clone", "-q", origin, "."});
    } else {
      // git clones an empty repository in its own default format, so start this one alike.
      git({"init", "-q", format, "-b", "main", "."});
      git({"remote", "add", "origin", origin});
    }
    if (!config.empty()) write(".vesk/vesk.yml", config);
    git({"add", "-A"});
    git({"commit", "-q", "--allow-empty", "--no-verify", "-m", "first"});
    git({"push", "-q", "--no-verify", "origin", "main"});
  }

  // The full id of a revision.
  std::string sha(const std::string& revision = "HEAD", const std::string& dir = "") const {
    std::string out = git({"rev-parse", revision}, dir).out;
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  const std::string origin;  // the URL of the remote "origin"
};

}  // namespace vesk::test
