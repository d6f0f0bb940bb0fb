#include "state/session_record.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/files.h"
#include "platform/test_dir.h"
#include "state/state_test_support.h"

namespace vesk {
namespace {

class RecordTest : public ::testing::Test {
 protected:
  test::TempState t;
  test::ScopedEnv no_override{"VESK_STATE_DIR", nullptr};
  test::ScopedEnv xdg{"XDG_STATE_HOME", t.root.c_str()};
  std::string record_file(const std::string& session) const { return join_path(t.root, "vesk/sessions/" + session); }
};

// The last used comes last; a directory used again moves there, and the oldest go first
// once the record is full.
TEST_F(RecordTest, KeepsTheDirectoriesInOrderOfUse) {
  EXPECT_TRUE(read_session_record("s").empty());
  record_session_directory("s", "/a");
  record_session_directory("s", "/b");
  record_session_directory("s", "/a");
  EXPECT_EQ(read_session_record("s"), (std::vector<std::string>{"/b", "/a"}));
  EXPECT_EQ(t.read(record_file("s")), R"(["/b","/a"])");
  for (std::size_t i = 0; i < kMaxRecordedDirectories + 3; ++i) record_session_directory("s", "/d" + std::to_string(i));
  auto kept = read_session_record("s");
  ASSERT_EQ(kept.size(), kMaxRecordedDirectories);
  EXPECT_EQ(kept.front(), "/d3");
  EXPECT_EQ(kept.back(), "/d" + std::to_string(kMaxRecordedDirectories + 2));
  EXPECT_TRUE(read_session_record("other").empty());
}

// The hook writes only when the directory changes: the same directory again leaves the
// file as it was.
TEST_F(RecordTest, TheSameDirectoryAgainWritesNothing) {
  record_session_directory("s", "/a");
  struct stat before {};
  ASSERT_EQ(::stat(record_file("s").c_str(), &before), 0);
  record_session_directory("s", "/a");
  struct stat after {};
  ASSERT_EQ(::stat(record_file("s").c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);
}

// What is not an absolute directory, and ids that break the session id rule, are never
// recorded; a record that does not parse reads as none, and its odd entries are skipped.
TEST_F(RecordTest, RecordsOnlyWhatCanBeFoundAgain) {
  record_session_directory("s", "relative");
  record_session_directory("s", "/bad\xff");
  record_session_directory("a/b", "/a");
  record_session_directory("..", "/a");
  EXPECT_TRUE(read_session_record("s").empty());
  EXPECT_FALSE(t.exists(join_path(t.root, "vesk/a")));
  t.write(record_file("broken"), "[\"/a\"");
  EXPECT_TRUE(read_session_record("broken").empty());
  t.write(record_file("mixed"), R"(["/a",3,"rel",null,"/b"])");
  EXPECT_EQ(read_session_record("mixed"), (std::vector<std::string>{"/a", "/b"}));
}

// The nearest recorded directory at or above the start, else the one used last.
TEST_F(RecordTest, FindsTheNearestThenTheLastUsed) {
  record_session_directory("s", "/repo");
  record_session_directory("s", "/repo/packages/api");
  record_session_directory("s", "/elsewhere");
  struct Case {
    const char* start;
    const char* found;
  };
  const Case cases[] = {
      {"/repo/packages/api/src", "/repo/packages/api"},
      {"/repo/packages/api", "/repo/packages/api"},
      {"/repo/packages", "/repo"},
      {"/repo", "/repo"},
      {"/repository", "/elsewhere"},
      {"/", "/elsewhere"},
      {"/mnt/data", "/elsewhere"},
  };
  for (const auto& c : cases) EXPECT_EQ(find_recorded_session_directory(c.start, "s"), c.found) << c.start;
  EXPECT_EQ(find_recorded_session_directory("/repo", "unknown"), std::nullopt);
}

}  // namespace
}  // namespace vesk
