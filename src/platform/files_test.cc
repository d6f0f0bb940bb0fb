#include "platform/files.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "platform/test_dir.h"

namespace vesk {
namespace {

using test::TestDir;

ino_t inode_of(const std::string& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_ino;
}

// A scratch name left beside a replaced file goes when its writer no longer works under
// it. Where the file system has locks, its lock says so, whatever its id reads as here
// (a live writer in another PID namespace may bear the id of an ended process here);
// without locks, its id does.
TEST(ReplaceFile, RemovesScratchNamesOnlyOfEndedWriters) {
  struct Case {
    const char* name;
    bool locks;
    bool ended_id;  // else the id of init, which runs
    bool locked;
    bool removed;
  };
  const Case cases[] = {
      {"locks: locked, an ended id", true, true, true, false},
      {"locks: unlocked, a live id", true, false, false, true},
      {"locks: unlocked, an ended id", true, true, false, true},
      {"no locks: an ended id", false, true, false, true},
      {"no locks: a live id", false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestDir dir;
    pid_t id = 1;
    if (c.ended_id) {
      id = ::fork();
      if (id == 0) ::_exit(0);
      ASSERT_GT(id, 0);
      ::waitpid(id, nullptr, 0);
    }
    const std::string scratch = dir.path(".vesk-write-" + std::to_string(id));
    dir.write(".vesk-write-" + std::to_string(id), "being written");
    std::optional<FileLock> writer;
    if (c.locked) writer = try_lock_file(scratch).lock;
    ASSERT_EQ(writer.has_value(), c.locked);
    pretend_file_locks_unsupported(!c.locks);
    const Status replaced = replace_file(dir.path("state"), "new", dir.root());
    pretend_file_locks_unsupported(false);
    ASSERT_TRUE(replaced);
    EXPECT_EQ(file_status(scratch, false).has_value(), !c.removed);
    EXPECT_EQ(read_small_file(dir.path("state")), "new");
  }
}

// Every name of a hard-linked file sees the new bytes, whatever the lengths.
// With own_only, a file that another account owns is not read, and a write never lands in
// it: a file of this account's takes its name. This account's own file is written in place.
TEST(OwnOnly, AnotherAccountsFileIsNeitherReadNorWrittenInto) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another account";
  constexpr uid_t kOther = 61002;
  TestDir d;
  const std::string file = d.path("f");
  d.write("f", "theirs");
  ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
  ASSERT_EQ(::chown(file.c_str(), kOther, kOther), 0);

  auto refused = read_text_file(file, {.own_only = true});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, FileErrorKind::NotOwned);
  EXPECT_EQ(refused.error().owner, kOther);
  EXPECT_EQ(read_text_file(file).value_or(""), "theirs");

  const ino_t theirs = inode_of(file);
  ASSERT_TRUE(write_file(file, "mine", 0600, /*own_only=*/true));
  struct stat st {};
  ASSERT_EQ(::lstat(file.c_str(), &st), 0);
  EXPECT_NE(st.st_ino, theirs);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(read_text_file(file, {.own_only = true}).value_or(""), "mine");

  ASSERT_TRUE(write_file(file, "again", 0600, /*own_only=*/true));
  EXPECT_EQ(inode_of(file), st.st_ino);
  EXPECT_EQ(read_text_file(file).value_or(""), "again");
}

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

// The ACL attribute's bytes: a u32 version, then (tag, permission, id) entries.
std::string acl_bytes(std::initializer_list<std::tuple<std::uint16_t, std::uint16_t, std::uint32_t>> entries,
                      std::uint32_t version = 2) {
  std::string bytes;
  auto put = [&](std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
  };
  put(version, 4);
  for (const auto& [tag, perm, id] : entries) {
    put(tag, 2);
    put(perm, 2);
    put(id, 4);
  }
  return bytes;
}

TEST(AclWriters, TheMaskCapsEveryEntryButTheOwnersAndOthers) {
  constexpr std::uint16_t kUserObj = 0x01, kUser = 0x02, kGroupObj = 0x04, kGroup = 0x08, kMask = 0x10, kOther = 0x20;
  constexpr std::uint32_t kNone = 0xffffffff;
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<AclWriters> writers;
  };
  const Case cases[] = {
      {"a named user and group under a writing mask",
       acl_bytes({{kUserObj, 6, kNone}, {kUser, 6, 1001}, {kGroupObj, 4, kNone}, {kGroup, 7, 50}, {kMask, 6, kNone},
                  {kOther, 4, kNone}}),
       AclWriters{false, {1001}, {50}}},
      {"a mask without write silences them",
       acl_bytes({{kUserObj, 6, kNone}, {kUser, 6, 1001}, {kGroupObj, 6, kNone}, {kGroup, 6, 50}, {kMask, 4, kNone},
                  {kOther, 4, kNone}}),
       AclWriters{false, {}, {}}},
      {"the owning group's entry under a writing mask",
       acl_bytes({{kUserObj, 6, kNone}, {kUser, 4, 1001}, {kGroupObj, 6, kNone}, {kMask, 6, kNone}, {kOther, 4, kNone}}),
       AclWriters{true, {}, {}}},
      {"no mask: the owning group's entry alone",
       acl_bytes({{kUserObj, 6, kNone}, {kGroupObj, 6, kNone}, {kOther, 0, kNone}}), AclWriters{true, {}, {}}},
      {"entries that only read", acl_bytes({{kUserObj, 7, kNone}, {kUser, 5, 1001}, {kMask, 7, kNone}}),
       AclWriters{false, {}, {}}},
      {"another version", acl_bytes({{kUserObj, 6, kNone}}, 1), std::nullopt},
      {"a cut entry", acl_bytes({{kUserObj, 6, kNone}}).substr(0, 10), std::nullopt},
      {"too short for a version", std::string("\x02\x00", 2), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<AclWriters> writers = parse_acl_writers(c.bytes);
    ASSERT_EQ(writers.has_value(), c.writers.has_value());
    if (!writers) continue;
    EXPECT_EQ(writers->owning_group, c.writers->owning_group);
    EXPECT_EQ(writers->users, c.writers->users);
    EXPECT_EQ(writers->groups, c.writers->groups);
  }
}

// A file without an ACL, or on a file system without ACLs, has none to read.
TEST(AclWriters, AFileWithoutAnAclHasNone) {
  TestDir dir;
  dir.write("f", "x");
  auto writers = read_acl_writers(dir.path("f"), AclKind::Access);
  ASSERT_TRUE(writers) << writers.error();
  EXPECT_FALSE(writers->has_value());
  EXPECT_FALSE(read_acl_writers(dir.path("missing"), AclKind::Access));
}

}  // namespace
}  // namespace vesk
