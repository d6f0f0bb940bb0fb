/*
 * Tests branch reading and `when` matching against real files laid out in a fresh temporary
 * directory per test, removed after each test; the environment cases set and unset process
 * variables, so they touch global state.
 */
#include "handler/when.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace vesk {
namespace {

namespace fs = std::filesystem;

class WhenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the trailing XXXXXX in place, so the buffer must be writable and then names
    // the created directory.
    std::string pattern = (fs::temp_directory_path() / "vesk-when-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root = pattern;
  }
  void TearDown() override { fs::remove_all(root); }

  void write(const std::string& relative, const std::string& text) {
    fs::path path = fs::path(root) / relative;
    fs::create_directories(path.parent_path());
    // The stream is a temporary, so the file is flushed and closed by the end of this line.
    std::ofstream(path) << text;
  }

  std::string root;
};

TEST_F(WhenTest, BranchFromGitDirectory) {
  write("repo/.git/HEAD", "ref: refs/heads/feat/x\n");
  EXPECT_EQ(read_current_branch(root + "/repo"), "feat/x");
  // A subdirectory has no .git of its own.
  fs::create_directories(root + "/repo/sub");
  EXPECT_EQ(read_current_branch(root + "/repo/sub"), std::nullopt);
}

TEST_F(WhenTest, BranchFromWorktreeFileWithRelativeGitDir) {
  // Blanks around "ref:" and the ref are tolerated, and the relative gitdir resolves against the
  // directory holding the .git file.
  write("main/.git/worktrees/wt/HEAD", "  ref:   refs/heads/topic  \n");
  write("wt/.git", "gitdir: ../main/.git/worktrees/wt\n");
  EXPECT_EQ(read_current_branch(root + "/wt"), "topic");
}

TEST_F(WhenTest, NoBranchCases) {
  // A bare commit id is a detached HEAD; "badlink" has a .git file without "gitdir:", "nohead" a
  // .git directory without HEAD.
  write("detached/.git/HEAD", "0123456789abcdef0123456789abcdef01234567\n");
  write("badlink/.git", "not a link\n");
  write("nohead/.git/config", "");
  EXPECT_EQ(read_current_branch(root + "/detached"), std::nullopt);
  EXPECT_EQ(read_current_branch(root + "/badlink"), std::nullopt);
  EXPECT_EQ(read_current_branch(root + "/nohead"), std::nullopt);
  EXPECT_EQ(read_current_branch(root + "/missing"), std::nullopt);
}

TEST_F(WhenTest, EveryDeclaredPredicateMustPass) {
  write("repo/.git/HEAD", "ref: refs/heads/feat/x\n");
  write("repo/package.json", "{}");
  std::string repo = root + "/repo";
  ::setenv("VESK_WHEN_TEST", "yes", 1);
  ::unsetenv("VESK_WHEN_TEST_UNSET");
  struct Case {
    const char* name;
    When when;
    bool matches;
  };
  // When's fields are, in order, the path to exist, the cwd prefix, the branch prefix and the
  // environment pairs, as the case names show.
  const Case cases[] = {
      {"nothing declared", When{}, true},
      {"file exists", When{"package.json", {}, {}, {}}, true},
      {"directory exists", When{".git", {}, {}, {}}, true},
      {"absolute file", When{repo + "/package.json", {}, {}, {}}, true},
      {"file missing", When{"Cargo.toml", {}, {}, {}}, false},
      {"cwd prefix", When{{}, root, {}, {}}, true},
      {"cwd prefix with trailing slash", When{{}, root + "/", {}, {}}, true},
      {"cwd prefix is not a byte prefix", When{{}, root + "/re", {}, {}}, false},
      {"branch prefix", When{{}, {}, "feat/", {}}, true},
      {"other branch", When{{}, {}, "fix/", {}}, false},
      {"env equal", When{{}, {}, {}, {{"VESK_WHEN_TEST", "yes"}}}, true},
      {"env differs", When{{}, {}, {}, {{"VESK_WHEN_TEST", "no"}}}, false},
      {"env unset", When{{}, {}, {}, {{"VESK_WHEN_TEST_UNSET", ""}}}, false},
      {"one failing among passing", When{"package.json", root, "fix/", {}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case runs with the repository as working directory, so its .git supplies the branch
    // feat/x.
    EXPECT_EQ(when_matches(c.when, repo), c.matches);
  }
  EXPECT_TRUE(when_matches(std::nullopt, repo));
  ::unsetenv("VESK_WHEN_TEST");
}

}  // namespace
}  // namespace vesk
