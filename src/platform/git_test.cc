#include "platform/git.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/test_dir.h"

namespace vesk {
namespace {

// Runs a shell command in a directory; the tests build real repositories with git.
void sh(const std::string& dir, const std::string& command) {
  const std::string line = "cd '" + dir + "' && " + command + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(line.c_str()), 0) << command;
}

constexpr const char* kGitIdentity =
    "git -c user.name=t -c user.email=t@example.com -c init.defaultBranch=main";

TEST(GitRepositoryTest, DiscoversEachKindOfRepository) {
  test::TestDir dir;
  const std::string root = dir.root();
  sh(root, std::string(kGitIdentity) + " init -q work && mkdir -p work/a/b");
  sh(root + "/work", std::string(kGitIdentity) + " commit -q --allow-empty -m one");
  sh(root + "/work", std::string(kGitIdentity) + " worktree add -q ../linked");
  sh(root, std::string(kGitIdentity) + " init -q --bare bare.git");

  auto work = discover_git_repository(root + "/work/a/b");
  ASSERT_TRUE(work) << work.error();
  EXPECT_EQ(work->kind, GitRepoKind::WorkTree);
  EXPECT_EQ(work->git_dir, root + "/work/.git");

  auto linked = discover_git_repository(root + "/linked");
  ASSERT_TRUE(linked) << linked.error();
  EXPECT_EQ(linked->kind, GitRepoKind::LinkedWorkTree);
  EXPECT_EQ(linked->git_dir, root + "/work/.git/worktrees/linked");

  auto bare = discover_git_repository(root + "/bare.git");
  ASSERT_TRUE(bare) << bare.error();
  EXPECT_EQ(bare->kind, GitRepoKind::Bare);
  EXPECT_EQ(bare->git_dir, root + "/bare.git");

  auto none = discover_git_repository(root);
  EXPECT_FALSE(none);
  EXPECT_FALSE(none.error().empty());
}

TEST(GitRepositoryTest, ResolvesCommitsAndReadsNotesTrees) {
  test::TestDir dir;
  const std::string repo = dir.root() + "/repo";
  sh(dir.root(), std::string(kGitIdentity) + " init -q repo");
  sh(repo, std::string(kGitIdentity) + " commit -q --allow-empty -m one");
  sh(repo, std::string(kGitIdentity) + " tag -a -m tagged v1");
  sh(repo, std::string(kGitIdentity) + " notes --ref=reviews add -m 'signoff[x] PASS abc' HEAD");

  auto opened = GitRepository::open_discovered(repo);
  ASSERT_TRUE(opened) << opened.error();
  auto head = opened->resolve_commit_id("HEAD");
  ASSERT_TRUE(head) << head.error();
  EXPECT_EQ(head->size(), 40u);
  // An annotated tag peels to the commit it names.
  EXPECT_EQ(opened->resolve_commit_id("v1").value_or(""), *head);
  EXPECT_FALSE(opened->resolve_commit_id(std::string(40, '1')));

  auto tree = opened->reference_tree_id("refs/notes/reviews");
  ASSERT_TRUE(tree) << tree.error();
  auto note = opened->read_tree_path(*tree, *head);
  ASSERT_TRUE(note) << note.error();
  ASSERT_TRUE(note->has_value());
  EXPECT_EQ(**note, "signoff[x] PASS abc\n");

  auto missing = opened->read_tree_path(*tree, head->substr(0, 2) + "/" + head->substr(2));
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_FALSE(missing->has_value());

  EXPECT_FALSE(opened->reference_tree_id("refs/notes/none"));
}

}  // namespace
}  // namespace vesk
