/*
 * Tests build_child_path first against literal PATH strings and then against a temporary tree
 * holding symbolic links, and tests ChildEnvironment's replacement, ordering and name filtering.
 * Each case writes PATH into this process's environment before the call, because build_child_path
 * reads the variable itself rather than taking it as an argument.
 */
#include "handler/child.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include "platform/test_dir.h"

namespace vesk {
namespace {

TEST(BuildChildPath, DropsRelativeEmptyAndRepositoryEntries) {
  struct Case {
    const char* path;
    const char* cwd;
    const char* out;
  };
  // Case 1 drops `/repo/node_modules/.bin` (under the working directory), the empty entry between
  // `::` and the relative `bin`, but keeps `/repository/bin`, so the prefix test works on whole
  // path components. With a working directory of `/`, every absolute entry lies under it, so
  // nothing is kept.
  const Case cases[] = {
      {"/repo/node_modules/.bin:/usr/bin::bin:/repository/bin", "/repo", "/usr/bin:/repository/bin"},
      {"/repo:/repo/:/repo//x:/usr/bin", "/repo/", "/usr/bin"},
      {".:./bin:/bin", "/work", "/bin"},
      {"/usr/bin:/bin", "/", ""},
      {"", "/repo", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    ::setenv("PATH", c.path, 1);
    EXPECT_EQ(build_child_path(c.cwd), c.out);
  }
  ::unsetenv("PATH");
  // With PATH unset, value_or gives an empty string, the loop sees one empty entry and skips it,
  // and the result is empty.
  EXPECT_EQ(build_child_path("/repo"), "");
}

// Text comparison alone misses an entry that reaches the repository through a link.
TEST(BuildChildPath, DropsEntriesThatLeadIntoTheRepositoryThroughALink) {
  // The tree is a real repository and tool directory, plus two links under `elsewhere` that lead
  // into the repository, so only link resolution can catch them.
  test::TestDir dir;
  dir.mkdir("repo/bin");
  dir.mkdir("tools/bin");
  dir.symlink(dir.path("repo"), "elsewhere/lnk");
  dir.symlink(dir.path("repo/bin"), "elsewhere/bin-link");
  struct Case {
    std::string path;
    std::string cwd;
    std::string out;
  };
  // The last case keeps `elsewhere`: it holds links into the repository but does not itself
  // resolve into it.
  const Case cases[] = {
      {dir.path("elsewhere/lnk/bin") + ":" + dir.path("tools/bin"), dir.path("repo"), dir.path("tools/bin")},
      {dir.path("elsewhere/bin-link") + ":/usr/bin", dir.path("repo"), "/usr/bin"},
      // Not there yet, but the repository could make it.
      {dir.path("elsewhere/lnk/later/bin") + ":/usr/bin", dir.path("repo"), "/usr/bin"},
      // The working directory itself reached through the link.
      {dir.path("repo/bin") + ":" + dir.path("tools/bin"), dir.path("elsewhere/lnk"), dir.path("tools/bin")},
      {dir.path("elsewhere") + ":" + dir.path("tools/bin"), dir.path("repo"),
       dir.path("elsewhere") + ":" + dir.path("tools/bin")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    test::ScopedEnv path("PATH", c.path.c_str());
    EXPECT_EQ(build_child_path(c.cwd), c.out);
  }
}

// Names and values here are only what set and pass_through receive; the parent variable is removed
// again at the end.
TEST(ChildEnvironment, LaterValueReplacesEarlierAndBadNamesAreSkipped) {
  ::setenv("VESK_CHILD_TEST", "from parent", 1);
  ChildEnvironment environment;
  environment.set("A", "1");
  environment.set("B", "2");
  environment.set("A", "3");
  environment.pass_through("VESK_CHILD_TEST");
  environment.pass_through("VESK_CHILD_TEST_UNSET");
  environment.pass_through("");
  environment.pass_through("A=B");
  // Setting A a second time keeps A in its first place with the new value. The unset variable, the
  // empty name and the name holding "=" add nothing.
  EXPECT_EQ(environment.entries(), (std::vector<std::string>{"A=3", "B=2", "VESK_CHILD_TEST=from parent"}));
  ::unsetenv("VESK_CHILD_TEST");
}

}  // namespace
}  // namespace vesk
