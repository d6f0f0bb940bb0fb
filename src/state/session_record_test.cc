#include "state/session_record.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/files.h"
#include "platform/test_dir.h"
#include "state/state_test_support.h"

namespace vesk {
namespace {

using Dirs = std::vector<std::string>;

class RecordTest : public ::testing::Test {
 protected:
  test::TempState t;
  test::ScopedEnv no_override{"VESK_STATE_DIR", nullptr};
  test::ScopedEnv xdg{"XDG_STATE_HOME", t.root.c_str()};
  std::string record_file(const std::string& session) const { return join_path(t.root, "vesk/sessions/" + session); }
  // One event of the session's hook: it reads the record, then keeps it.
  void use(const std::string& directory, const std::string& session = "s", std::string_view host = "generic") {
    record_session_directory(session, read_session_record(session), directory, host);
  }
  ino_t inode(const std::string& session) const {
    struct stat st {};
    return ::stat(record_file(session).c_str(), &st) == 0 ? st.st_ino : 0;
  }
};

// The last used comes last; a directory used again moves there. A full record drops the
// least recently used, never the current one, however long ago it was first used.
TEST_F(RecordTest, KeepsTheDirectoriesInOrderOfUse) {
  EXPECT_TRUE(read_session_record("s").directories.empty());
  use("/a");
  use("/b");
  use("/a");
  EXPECT_EQ(read_session_record("s").directories, (Dirs{"/b", "/a"}));
  EXPECT_EQ(t.read(record_file("s")), R"(["host:generic","/b","/a"])");

  Dirs expected;
  for (std::size_t i = 0; i < kMaxRecordedDirectories; ++i) use("/d" + std::to_string(i));
  use("/d0");  // the first one, used again, is the current one
  use("/new");
  for (std::size_t i = 2; i < kMaxRecordedDirectories; ++i) expected.push_back("/d" + std::to_string(i));
  expected.insert(expected.end(), {"/d0", "/new"});
  EXPECT_EQ(read_session_record("s").directories, expected);
  EXPECT_TRUE(read_session_record("other").directories.empty());
}

// The hook writes only when the directory or the host changes.
TEST_F(RecordTest, TheSameDirectoryAndHostAgainWritesNothing) {
  use("/a");
  const ino_t first = inode("s");
  use("/a");
  EXPECT_EQ(inode("s"), first);
  use("/a", "s", "claude-code");
  EXPECT_EQ(t.read(record_file("s")), R"(["host:claude-code","/a"])");
  EXPECT_EQ(read_session_record("s").host, "claude-code");
}

// A path that is not UTF-8 is kept byte for byte in an element that older readers skip;
// what is not an absolute directory, and ids that break the session id rule, are never
// recorded.
TEST_F(RecordTest, RecordsOnlyWhatCanBeFoundAgain) {
  use("/plain");
  use("/bad\xff/d\xc3");
  EXPECT_EQ(t.read(record_file("s")), R"(["host:generic","/plain",{"b64":"L2JhZP8vZMM="}])");
  EXPECT_EQ(read_session_record("s").directories, (Dirs{"/plain", "/bad\xff/d\xc3"}));
  use("relative");
  EXPECT_EQ(read_session_record("s").directories.size(), 2u);
  for (const char* id : {"a/b", "..", ".vesk-write-12345"}) {
    SCOPED_TRACE(id);
    use("/a", id);
    EXPECT_TRUE(read_session_record(id).directories.empty());
  }
  EXPECT_FALSE(t.exists(join_path(t.root, "vesk/a")));
}

// Records of older releases (no host) and odd elements read as far as they can.
TEST_F(RecordTest, ReadsWhatItCanOfAnyRecord) {
  struct Case {
    const char* name;
    const char* text;
    Dirs directories;
    std::optional<std::string> host;
  };
  const Case cases[] = {
      {"an older release's", R"(["/a","/b"])", {"/a", "/b"}, std::nullopt},
      {"cut short", R"(["/a")", {}, std::nullopt},
      {"not an array", R"({"b64":"L2E="})", {}, std::nullopt},
      {"odd elements", R"(["/a",3,"rel",null,{"other":1},{"b64":"cmVs"},{"b64":"!!"},"/b"])", {"/a", "/b"},
       std::nullopt},
      {"the host anywhere, the last one read", R"(["/a","host:one","host:two"])", {"/a"}, "two"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    t.write(record_file("r"), c.text);
    SessionRecord record = read_session_record("r");
    EXPECT_EQ(record.directories, c.directories);
    EXPECT_EQ(record.host, c.host);
  }
}

// How a record of an older release is read: the nearest recorded directory at or above
// the start, else the one used last.
TEST_F(RecordTest, FindsTheNearestThenTheLastUsed) {
  const SessionRecord record{{"/repo", "/repo/packages/api", "/elsewhere"}, std::nullopt};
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
  for (const auto& c : cases) EXPECT_EQ(find_recorded_session_directory(record, c.start), c.found) << c.start;
  EXPECT_EQ(find_recorded_session_directory(SessionRecord{}, "/repo"), std::nullopt);
}

}  // namespace
}  // namespace vesk
