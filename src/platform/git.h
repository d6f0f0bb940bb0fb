// Questions only git itself answers: objects, and configuration as git reads it from
// every scope. Each starts git as a child, so only the commands that need the answers
// use this file; the repository's own files are read by platform/git_dir.h.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"
#include "platform/result.h"

namespace vesk {

// Reads objects through one `git cat-file --batch` child, started at the first question
// and fed every question of the run over its one pipe, under one deadline for them all.
// Once git cannot answer (it did not start, ended, or the deadline passed), every later
// question fails with the same reason.
class GitObjectReader {
 public:
  GitObjectReader(std::string git_dir, std::chrono::milliseconds budget);
  GitObjectReader(const GitObjectReader&) = delete;
  GitObjectReader& operator=(const GitObjectReader&) = delete;

  // Peels the object that a full object id names (40 or 64 hexadecimal digits, either
  // case) to a commit, following tags, and answers the commit's id in lower-case
  // hexadecimal. The text is read as an object id and nothing else: git takes any other
  // text, an id of the other object format too, for a name it looks up among the refs.
  Result<std::string> peel_to_commit(std::string_view object_id);

  // Peels the object that a full object id names to a commit, as peel_to_commit does,
  // and answers the id of that commit's tree.
  Result<std::string> commit_tree_id(std::string_view object_id);

  // The bytes of the blob at each "/"-separated path in a tree, in order, all asked at
  // once; none for a path where the tree has no entry. An entry that is not a blob is an
  // error.
  Result<std::vector<std::optional<std::string>>> read_tree_paths(std::string_view tree_id,
                                                                  const std::vector<std::string>& paths);

  // Why git cannot answer; absent while it can.
  const std::optional<std::string>& failure() const { return failure_; }

 private:
  struct Answer {
    bool found = false;
    std::string id;
    std::string type;
    std::string bytes;
  };
  Result<Answer> ask(std::string_view name, bool keep_bytes);
  Result<std::vector<Answer>> ask_all(const std::vector<std::string>& names, bool keep_bytes);
  Status start();
  Result<std::string> read_line();
  Result<std::string> read_bytes(std::size_t count, bool keep);
  Status fill();
  std::string stopped();
  std::string give_up(std::string reason);

  std::string git_dir_;
  std::chrono::milliseconds budget_;
  Clock::time_point deadline_{};
  std::optional<Child> child_;
  std::string pending_;  // answer bytes read but not consumed yet
  std::optional<std::string> failure_;
};

// What one run of git printed and how it ended.
struct GitRun {
  int exit_code = 0;
  std::string output;
  std::string errors;
};

// "<command> ended with <code>", and the first line git wrote on standard error after
// ": " when there was one: a run that failed, worded for a message.
std::string describe_git_exit(std::string_view command, const GitRun& run);

// Runs `git ARGS` in `dir` with this process's environment, reading its output until it
// ends or the budget is spent; a git that overruns is killed. Fails when git does not
// start, is killed, or ends by a signal. With `pwd`, git sees PWD set to it, as a shell
// that reached `dir` by that path would set it: git names a relative git directory by it.
Result<GitRun> run_git(const std::vector<std::string>& args, const std::string& dir,
                       std::chrono::milliseconds budget, const std::optional<std::string>& pwd = std::nullopt);

// The remote a push goes to when it names none, as git's configuration picks it for the
// branch `branch_ref` (its pushRemote, then remote.pushDefault, then its remote; skipped
// when `branch_ref` is empty); else "origin" when the repository has it; else its only
// remote. Empty when it has several and none of these picks one; none when it has no
// remote. `git_dir` names the repository; when empty, git finds it from `dir`.
Result<std::optional<std::string>> find_push_remote(const std::string& dir, const std::string& git_dir,
                                                    std::string_view branch_ref, std::chrono::milliseconds budget);

}  // namespace vesk
