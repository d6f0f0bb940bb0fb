#include "platform/git.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "platform/test_dir.h"

namespace vesk {
namespace {

using namespace std::chrono_literals;

// Runs a shell command in a directory; the tests build real repositories with git.
void sh(const std::string& dir, const std::string& command) {
  const std::string line = "cd '" + dir + "' && " + command + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(line.c_str()), 0) << command;
}

std::string sh_output(const std::string& dir, const std::string& command) {
  const std::string line = "cd '" + dir + "' && " + command;
  std::string out;
  FILE* pipe = ::popen(line.c_str(), "r");
  char buffer[256];
  while (pipe && std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
  if (pipe) ::pclose(pipe);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

constexpr const char* kGit = "git -c user.name=t -c user.email=t@example.com -c init.defaultBranch=main";

std::string git(const std::string& args) { return std::string(kGit) + " " + args; }

// A repository with a commit, an annotated tag on it, and a notes commit under
// refs/notes/reviews that holds one note flat, one under a fan-out directory and a
// directory where a note's path would continue.
class GitObjectsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    repo = dir.path("repo");
    sh(dir.root(), git("init -q repo"));
    sh(repo, git("commit -q --allow-empty -m one"));
    sh(repo, git("commit -q --allow-empty -m two"));
    sh(repo, git("tag -a -m tagged v1 HEAD~1"));
    head = sh_output(repo, "git rev-parse HEAD");
    first = sh_output(repo, "git rev-parse HEAD~1");
    const std::string script =
        "commit refs/notes/reviews\n"
        "committer t <t@example.com> 0 +0000\n"
        "data 0\n"
        "M 100644 inline " + head + "\ndata 5\nflat\n\n"
        "M 100644 inline " + first.substr(0, 2) + "/" + first.substr(2) + "\ndata 7\nfanned\n\n";
    dir.write("notes.fi", script);
    sh(repo, "git fast-import --quiet < ../notes.fi");
  }

  test::TestDir dir;
  std::string repo;
  std::string head;
  std::string first;
};

TEST_F(GitObjectsTest, PeelsObjectIdsAndReadsNotesOverOneChild) {
  GitObjectReader reader(repo + "/.git", 10s);
  EXPECT_EQ(reader.peel_to_commit(head).value_or(""), head);
  // An annotated tag peels to the commit it names; upper-case ids resolve to the lower-case id.
  EXPECT_EQ(reader.peel_to_commit(sh_output(repo, "git rev-parse v1")).value_or(""), first);
  std::string upper = first;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(reader.peel_to_commit(upper).value_or(""), first);
  // An id that names nothing, or no commit, fails that question alone.
  EXPECT_FALSE(reader.peel_to_commit(std::string(40, '1')));
  EXPECT_FALSE(reader.peel_to_commit(sh_output(repo, "git rev-parse refs/notes/reviews:" + head)));  // a blob
  EXPECT_FALSE(reader.failure());

  const std::string notes = sh_output(repo, "git rev-parse refs/notes/reviews");
  auto tree = reader.commit_tree_id(notes);
  ASSERT_TRUE(tree) << tree.error();
  EXPECT_EQ(*tree, sh_output(repo, "git rev-parse refs/notes/reviews^{tree}"));
  // Several paths at once, each answered in its place; none where the tree holds nothing.
  auto blobs = reader.read_tree_paths(*tree, {head, first, first.substr(0, 2) + "/" + first.substr(2), head});
  ASSERT_TRUE(blobs) << blobs.error();
  EXPECT_EQ(*blobs, (std::vector<std::optional<std::string>>{"flat\n", std::nullopt, "fanned\n", "flat\n"}));
  auto directory = reader.read_tree_paths(*tree, {first.substr(0, 2), head});
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error(), "the entry is a tree, not a blob");
  // Every answer of that question was read, so the next question gets its own.
  EXPECT_EQ(reader.read_tree_paths(*tree, {head}).value_or(std::vector<std::optional<std::string>>{}),
            std::vector<std::optional<std::string>>{"flat\n"});
  EXPECT_FALSE(reader.commit_tree_id(*tree));  // a tree leads to no commit
  EXPECT_FALSE(reader.failure());
}

// Only an id is read, never a name git would look up among the refs, whatever refs the
// repository holds by that name.
TEST_F(GitObjectsTest, ReadsTextsOnlyAsObjectIds) {
  const std::string sha256_like = head + head.substr(0, 24);
  sh(repo, git("branch " + sha256_like + " HEAD"));
  const std::string to_tag = first + first.substr(0, 24);
  sh(repo, git("update-ref refs/tags/" + to_tag + " refs/tags/v1"));
  sh(repo, git("tag " + std::string(40, '1') + " HEAD"));
  sh(repo, git("tag " + first + " HEAD"));
  GitObjectReader reader(repo + "/.git", 10s);
  const struct {
    std::string text;
    std::optional<std::string> commit;
  } cases[] = {
      {"HEAD", std::nullopt},
      {"v1", std::nullopt},
      {"refs/notes/reviews", std::nullopt},
      {sha256_like, std::nullopt},                  // git would take the branch of that name
      {to_tag, std::nullopt},                       // or the annotated tag a tag of that name holds
      {std::string(40, '1'), std::nullopt},         // the tag of that name is not the object
      {first, first},                               // the object, not the tag of that name
      {head.substr(0, 12), std::nullopt},           // a prefix is no id
      {"two\n" + head, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto commit = reader.peel_to_commit(c.text);
    EXPECT_EQ(commit ? std::optional<std::string>(*commit) : std::nullopt, c.commit);
    auto tree = reader.commit_tree_id(c.text);
    EXPECT_EQ(tree.has_value(), c.commit.has_value());
  }
  EXPECT_FALSE(reader.failure());
}

TEST_F(GitObjectsTest, ReadsThroughALinkedWorkTree) {
  sh(repo, git("worktree add -q ../linked"));
  GitObjectReader reader(repo + "/.git/worktrees/linked", 10s);
  EXPECT_EQ(reader.peel_to_commit(head).value_or(""), head);
  auto tree = reader.commit_tree_id(sh_output(repo, "git rev-parse refs/notes/reviews"));
  ASSERT_TRUE(tree) << tree.error();
  EXPECT_EQ(reader.read_tree_paths(*tree, {head}).value_or(std::vector<std::optional<std::string>>{}),
            std::vector<std::optional<std::string>>{"flat\n"});
}

// A directory holding one program named git, for the failures of git itself.
std::string plant_fake_git(const test::TestDir& dir, const std::string& body) {
  dir.write("bin/git", "#!/bin/sh\n" + body + "\n");
  ::chmod(dir.path("bin/git").c_str(), 0755);
  return dir.path("bin");
}

TEST_F(GitObjectsTest, GitThatCannotAnswer) {
  // As in the program: a question written to a git that has gone fails instead of ending the process.
  ::signal(SIGPIPE, SIG_IGN);
  struct Case {
    const char* label;
    const char* fake_git;  // the script that stands in for git; none: the real one, or none on PATH
    bool git_on_path;
    std::string git_dir;
    std::chrono::milliseconds budget;
    std::string failure;
  };
  const Case cases[] = {
      {"no git on PATH", nullptr, false, repo + "/.git", 10s, "git did not start: No such file or directory"},
      {"not a repository", nullptr, true, dir.path("none"), 10s,
       "git cat-file failed: fatal: not a git repository: '" + dir.path("none") + "'"},
      {"a git that never answers", "exec /bin/sleep 30", true, repo + "/.git", 300ms,
       "git cat-file did not answer within 300 ms"},
      {"a git that ends at once", "exit 0", true, repo + "/.git", 10s,
       "git cat-file failed: it ended without an answer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test::TestDir bin;
    std::string path = !c.git_on_path ? bin.path("empty") : c.fake_git ? plant_fake_git(bin, c.fake_git) : "/usr/bin:/bin";
    test::ScopedEnv scoped_path("PATH", path.c_str());
    GitObjectReader reader(c.git_dir, c.budget);
    auto resolved = reader.peel_to_commit(head);
    ASSERT_FALSE(resolved);
    EXPECT_EQ(resolved.error(), c.failure);
    ASSERT_TRUE(reader.failure());
    EXPECT_EQ(*reader.failure(), c.failure);
    // Every later question fails the same way, without asking again.
    auto tree = reader.commit_tree_id(head);
    ASSERT_FALSE(tree);
    EXPECT_EQ(tree.error(), c.failure);
  }
}

TEST(RunGit, OutputExitCodeAndFailures) {
  test::TestDir dir;
  sh(dir.root(), git("init -q repo"));
  sh(dir.path("repo"), "git config core.hooksPath .husky");
  auto set = run_git({"config", "--get", "core.hooksPath"}, dir.path("repo"), 10s);
  ASSERT_TRUE(set) << set.error();
  EXPECT_EQ(set->exit_code, 0);
  EXPECT_EQ(set->output, ".husky\n");

  auto unset = run_git({"config", "--get", "core.nothing"}, dir.path("repo"), 10s);
  ASSERT_TRUE(unset) << unset.error();
  EXPECT_EQ(unset->exit_code, 1);
  EXPECT_EQ(unset->output, "");

  {
    test::ScopedEnv path("PATH", dir.path("empty").c_str());
    auto missing = run_git({"--version"}, dir.root(), 10s);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "git did not start: No such file or directory");
  }
  test::TestDir bin;
  test::ScopedEnv path("PATH", plant_fake_git(bin, "exec /bin/sleep 30").c_str());
  auto slow = run_git({"--version"}, dir.root(), 200ms);
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error(), "git did not finish within 200 ms");
}

}  // namespace
}  // namespace vesk
