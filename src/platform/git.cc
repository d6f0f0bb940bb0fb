#include "platform/git.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include "platform/env.h"
#include "platform/git_dir.h"
#include "platform/text.h"

namespace vesk {
namespace {

// Far more than any note or configuration value; a larger answer is read and dropped.
constexpr std::size_t kAnswerLimit = 16u << 20;
constexpr std::size_t kErrorTextLimit = 4096;

std::string seconds_text(std::chrono::milliseconds budget) {
  const auto ms = budget.count();
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
  return std::to_string(ms) + " ms";
}

// The first line of what git wrote on standard error, for a message.
std::string first_line(std::string_view text) {
  text = trim_white_space(text);
  return std::string(text.substr(0, text.find('\n')));
}

ChildSpec git_launch(std::vector<std::string> argv, const std::string& dir) {
  ChildSpec launch;
  argv.insert(argv.begin(), "git");
  launch.argv = std::move(argv);
  launch.working_directory = dir;
  launch.input = ChildStream::Null;
  launch.output = ChildStream::Pipe;
  launch.errors = ChildStream::Pipe;
  launch.errors_kept = kErrorTextLimit;
  launch.search_path = true;
  return launch;
}

std::optional<std::size_t> parse_size(std::string_view text) {
  std::size_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

}  // namespace

GitObjectReader::GitObjectReader(std::string git_dir, std::chrono::milliseconds budget)
    : git_dir_(std::move(git_dir)), budget_(budget) {}

std::string GitObjectReader::give_up(std::string reason) {
  failure_ = std::move(reason);
  if (child_) child_->kill_and_reap();
  child_.reset();
  return *failure_;
}

Status GitObjectReader::start() {
  deadline_ = Clock::now() + budget_;
  // Every question names objects by their ids, which git reads as objects even where a
  // ref has the same name; it need not warn of such a ref on a pipe nobody drains.
  ChildSpec launch =
      git_launch({"--git-dir=" + git_dir_, "-c", "core.warnAmbiguousRefs=false", "cat-file", "--batch"}, "");
  launch.input = ChildStream::Pipe;
  auto child = Child::start(launch);
  if (!child) return fail(give_up("git did not start: " + child.error()));
  child_.emplace(std::move(*child));
  return {};
}

Status GitObjectReader::fill() {
  auto read = child_->read_output_until(pending_, deadline_);
  if (read && *read > 0) return {};
  return fail(stopped());
}

// Gives up on a child whose pipe failed or ended: it passed the deadline, or it ended
// (what it said on standard error tells why).
std::string GitObjectReader::stopped() {
  if (Clock::now() >= deadline_) return give_up("git cat-file did not answer within " + seconds_text(budget_));
  std::string said = first_line(child_->errors_so_far());
  return give_up("git cat-file failed: " + (said.empty() ? std::string("it ended without an answer") : said));
}

Result<std::string> GitObjectReader::read_line() {
  std::size_t searched = 0;
  while (true) {
    auto end = pending_.find('\n', searched);
    if (end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return line;
    }
    searched = pending_.size();
    if (auto more = fill(); !more) return fail(more.error());
  }
}

Result<std::string> GitObjectReader::read_bytes(std::size_t count, bool keep) {
  std::string kept;
  if (keep) kept.reserve(count);
  while (count > 0) {
    if (pending_.empty()) {
      if (auto more = fill(); !more) return fail(more.error());
    }
    std::size_t take = std::min(count, pending_.size());
    if (keep) kept.append(pending_, 0, take);
    pending_.erase(0, take);
    count -= take;
  }
  return kept;
}

Result<GitObjectReader::Answer> GitObjectReader::ask(std::string_view name, bool keep_bytes) {
  auto answers = ask_all({std::string(name)}, keep_bytes);
  if (!answers) return fail(answers.error());
  return std::move(answers->front());
}

// Every question goes down the pipe before the first answer is read, so that git answers
// them all in one go. They are short, so the pipe takes them all while git has not read
// them, and git never waits on an answer this process is not reading yet.
Result<std::vector<GitObjectReader::Answer>> GitObjectReader::ask_all(const std::vector<std::string>& names,
                                                                      bool keep_bytes) {
  if (failure_) return fail(*failure_);
  std::string questions;
  for (const std::string& name : names) {
    if (name.empty() || name.find_first_of(std::string_view("\n\0", 2)) != std::string::npos) {
      return fail("not an object name");
    }
    questions.append(name).push_back('\n');
  }
  if (!child_) {
    if (auto started = start(); !started) return fail(started.error());
  }
  if (auto written = child_->write_input_until(questions, deadline_); !written) return fail(stopped());
  std::vector<Answer> answers(names.size());
  bool too_large = false;  // said once every answer is read, so that the next question gets its own
  for (Answer& answer : answers) {
    auto header = read_line();
    if (!header) return fail(header.error());
    // "<id> <type> <size>", or "<name> missing" (also "ambiguous") when there is no such object.
    auto words = split_whitespace_words(*header);
    std::optional<std::size_t> size;
    if (words.size() == 3) size = parse_size(words[2]);
    if (!size) continue;
    answer.found = true;
    answer.id = std::string(words[0]);
    answer.type = std::string(words[1]);
    auto bytes = read_bytes(*size + 1, keep_bytes && *size <= kAnswerLimit);
    if (!bytes) return fail(bytes.error());
    too_large = too_large || (keep_bytes && *size > kAnswerLimit);
    if (keep_bytes && !too_large) {
      bytes->pop_back();  // the line feed after the contents
      answer.bytes = std::move(*bytes);
    }
  }
  if (too_large) return fail("the object is too large");
  return answers;
}

// git reads a full id of its own object format as that object, and any other text as a
// name it looks up among the refs (a tag or branch named like an id included). Only an
// answer that names the very id asked for shows that git read the object: the commit
// itself, or the tag that led to the commit. Neither question makes git send the bytes
// of a blob or a tree.
Result<std::string> GitObjectReader::peel_to_commit(std::string_view object_id) {
  const std::string id = to_ascii_lower(object_id);
  if (!is_git_object_id(id)) return fail("not an object id");
  auto commit = ask(id + "^{commit}", false);
  if (!commit) return fail(commit.error());
  if (!commit->found) return fail("no commit by that id");
  if (commit->id == id) return std::move(commit->id);
  auto tag = ask(id + "^{tag}", false);
  if (!tag) return fail(tag.error());
  if (!tag->found || tag->id != id) return fail("no commit by that id");
  return std::move(commit->id);
}

Result<std::string> GitObjectReader::commit_tree_id(std::string_view object_id) {
  auto commit = peel_to_commit(object_id);
  if (!commit) return fail(commit.error());
  auto tree = ask(*commit + "^{tree}", false);
  if (!tree) return fail(tree.error());
  if (!tree->found) return fail("the commit has no tree");
  return std::move(tree->id);
}

Result<std::vector<std::optional<std::string>>> GitObjectReader::read_tree_paths(std::string_view tree_id,
                                                                                 const std::vector<std::string>& paths) {
  std::vector<std::string> names;
  names.reserve(paths.size());
  for (const std::string& path : paths) names.push_back(std::string(tree_id) + ":" + path);
  auto answers = ask_all(names, true);
  if (!answers) return fail(answers.error());
  std::vector<std::optional<std::string>> blobs;
  for (Answer& answer : *answers) {
    if (!answer.found) {
      blobs.emplace_back();
      continue;
    }
    if (answer.type != "blob") return fail("the entry is a " + answer.type + ", not a blob");
    blobs.emplace_back(std::move(answer.bytes));
  }
  return blobs;
}

std::string describe_git_exit(std::string_view command, const GitRun& run) {
  const std::string said = first_line(run.errors);
  return format_text("{} ended with {}{}", {command, std::to_string(run.exit_code), said.empty() ? "" : ": " + said});
}

Result<GitRun> run_git(const std::vector<std::string>& args, const std::string& dir,
                       std::chrono::milliseconds budget, const std::optional<std::string>& pwd) {
  DeadlineRequest request;
  request.launch = git_launch(args, dir);
  if (pwd) request.launch.environment = environment_with("PWD", *pwd);
  request.output_cap = kAnswerLimit;
  request.read_time = budget;
  auto run = run_under_deadline(request);
  if (!run) return fail("git did not start: " + run.error());
  if (run->end != DeadlineEnd::Finished) return fail("git did not finish within " + seconds_text(budget));
  if (!run->status || !run->status->code) return fail("git ended abnormally");
  return GitRun{*run->status->code, std::move(run->output.bytes), std::move(run->errors)};
}

Result<std::optional<std::string>> find_push_remote(const std::string& dir, const std::string& git_dir,
                                                    std::string_view branch_ref, std::chrono::milliseconds budget) {
  // Reading configuration runs nothing; no pager starts on a pipe, and none is asked for.
  std::vector<std::string> git = {"--no-pager"};
  if (!git_dir.empty()) git.push_back("--git-dir=" + git_dir);
  auto ask = [&](std::vector<std::string> args) -> Result<std::string> {
    args.insert(args.begin(), git.begin(), git.end());
    auto run = run_git(args, dir, budget);
    if (!run) return fail(run.error());
    if (run->exit_code != 0) return fail(describe_git_exit("git " + args[git.size()], *run));
    return std::move(run->output);
  };
  if (!branch_ref.empty()) {
    // git names the remote only where the configuration chose one, and nothing for a
    // branch that does not exist here.
    auto chosen = ask({"for-each-ref", "--count=1", "--format=%(push:remotename)", std::string(branch_ref)});
    if (!chosen) return fail(chosen.error());
    std::string_view name = trim_white_space(*chosen);
    if (!name.empty()) return std::optional<std::string>(std::string(name));
  }
  auto listed = ask({"remote"});
  if (!listed) return fail(listed.error());
  const std::vector<std::string_view> names = split_lines(*listed, LineEnding::TextFile);
  if (names.empty()) return std::optional<std::string>();
  if (std::find(names.begin(), names.end(), "origin") != names.end()) return std::optional<std::string>("origin");
  if (names.size() == 1) return std::optional<std::string>(std::string(names.front()));
  return std::optional<std::string>(std::string());
}

}  // namespace vesk
