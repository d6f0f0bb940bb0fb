#include "platform/files.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/test_dir.h"

namespace vesk {
namespace {

using test::TestDir;

ino_t inode_of(const std::string& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_ino;
}

// Every name of a hard-linked file sees the new bytes, whatever the lengths.
TEST(RewriteFileInPlace, EveryNameSeesTheNewBytes) {
  struct Case {
    std::string old_bytes;
    std::string new_bytes;
  };
  const Case cases[] = {
      {"{}\n", "{\n  \"hooks\": {}\n}\n"},                     // grows
      {"{\n  \"hooks\": {}\n}\n", "{}\n"},                     // shrinks
      {"{\"a\":1}\n", "{\"b\":2}\n"},                         // same length
      {"", std::string(70000, 'x')},                          // from nothing, past one read
      {std::string(70000, 'x'), ""},                          // to nothing
  };
  for (const Case& c : cases) {
    TestDir dir;
    dir.write("settings.json", c.old_bytes);
    ASSERT_EQ(::link(dir.path("settings.json").c_str(), dir.path("second.json").c_str()), 0);
    EXPECT_TRUE(rewrite_file_in_place(dir.path("settings.json"), c.new_bytes).has_value());
    EXPECT_EQ(read_small_file(dir.path("settings.json")), c.new_bytes);
    EXPECT_EQ(read_small_file(dir.path("second.json")), c.new_bytes);
    EXPECT_EQ(inode_of(dir.path("settings.json")), inode_of(dir.path("second.json")));
  }
}

TEST(RewriteFileInPlace, RefusesAFinalLink) {
  TestDir dir;
  dir.write("target.json", "{}\n");
  dir.symlink("target.json", "settings.json");
  auto written = rewrite_file_in_place(dir.path("settings.json"), "changed");
  ASSERT_FALSE(written.has_value());
  EXPECT_FALSE(written.error().left_cut.has_value());
  EXPECT_EQ(read_small_file(dir.path("target.json")), "{}\n");
}

// Under a file-size limit the new bytes that do not fit are never begun: the old ones
// stay whole, also when the file is already longer than the limit.
TEST(RewriteFileInPlace, FileSizeLimitLeavesTheOldBytesWhole) {
  struct Case {
    std::size_t old_length;
    std::size_t new_length;
    bool fits;
  };
  const Case cases[] = {{100, 1500, false}, {3000, 2000, false}, {100, 1000, true}, {3000, 900, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.old_length) + " to " + std::to_string(c.new_length));
    TestDir dir;
    const std::string old_bytes(c.old_length, 'o');
    const std::string new_bytes(c.new_length, 'n');
    dir.write("settings.json", old_bytes);
    // The limit applies in a child alone, with SIGXFSZ ignored so that writes fail.
    pid_t pid = ::fork();
    if (pid == 0) {
      ::signal(SIGXFSZ, SIG_IGN);
      struct rlimit limit {1024, 1024};
      ::setrlimit(RLIMIT_FSIZE, &limit);
      auto written = rewrite_file_in_place(dir.path("settings.json"), new_bytes);
      ::_exit(written ? 0 : (written.error().left_cut ? 2 : 1));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.fits ? 0 : 1);
    EXPECT_EQ(read_small_file(dir.path("settings.json")), c.fits ? new_bytes : old_bytes);
  }
}

}  // namespace
}  // namespace vesk
