// A test world with a git repository in its working directory and a git that reads
// no configuration of the machine it runs on.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"

namespace vesk::test {

inline constexpr const char* kGit = "/usr/bin/git";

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
    RunResult r = run_process(argv, environment(), dir.empty() ? work : path(dir), input);
    EXPECT_EQ(r.code, 0) << "git failed: " << r.err;
    return r;
  }

  // Runs git and hands back whatever happened, for runs that are meant to fail.
  RunResult try_git(const std::vector<std::string>& args, const std::string& dir = "",
                    const std::string& input = "") const {
    std::vector<std::string> argv = {kGit};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process(argv, environment(), dir.empty() ? work : path(dir), input);
  }

  // Runs vesk in another directory of the world.
  RunResult run_in(const std::string& dir, const std::vector<std::string>& args,
                   const std::string& input = "") const {
    std::vector<std::string> argv = {vesk_binary()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process(argv, environment(), path(dir), input);
  }

  void commit_all(const std::string& message = "c") const {
    git({"add", "-A"});
    git({"commit", "-q", "--no-verify", "-m", message});
  }
};

}  // namespace vesk::test
