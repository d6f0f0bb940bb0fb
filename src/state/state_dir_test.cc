#include "state/state_dir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/files.h"
#include "platform/test_dir.h"
#include "state/state_test_support.h"

namespace vesk {
namespace {

using Opt = std::optional<std::string>;

TEST(StateDir, ComputedRoot) {
  struct Case {
    const char* name;
    Opt override_dir, xdg, home;
    const char* cwd;
    Opt expected;
  };
  const Case cases[] = {
      {"home", {}, {}, "/home/dev", "/home/dev/project", "/home/dev/.local/state/vesk/32a7a6d10975f39b"},
      {"root directory key", {}, {}, "/h", "/", "/h/.local/state/vesk/af63a24c860189fe"},
      {"xdg wins over home", {}, "/x", "/home/dev", "/home/dev/project", "/x/vesk/32a7a6d10975f39b"},
      {"empty xdg counts as unset", {}, "", "/home/dev", "/home/dev/project",
       "/home/dev/.local/state/vesk/32a7a6d10975f39b"},
      {"empty home counts as unset", {}, {}, "", "/home/dev/project", {}},
      {"empty xdg and empty home", {}, "", "", "/home/dev/project", {}},
      {"relative xdg kept as set", {}, "st", {}, "/home/dev/project", "st/vesk/32a7a6d10975f39b"},
      {"absolute override as given", "/tmp/s", "/x", "/h", "/w", "/tmp/s"},
      {"relative override under cwd", "s/t", {}, {}, "/w", "/w/s/t"},
      {"empty override is cwd with slash", "", {}, {}, "/w", "/w/"},
      {"nothing set", {}, {}, {}, "/w", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(compute_state_dir(c.override_dir, c.xdg, c.home, c.cwd), c.expected);
  }
}

TEST(StateDir, KeyOfInvalidUtf8DirectoryHashesReplacement) {
  // The invalid byte hashes as U+FFFD, so both spellings share a root.
  EXPECT_EQ(compute_state_dir({}, "/x", {}, "/a\xff"), compute_state_dir({}, "/x", {}, "/a\xEF\xBF\xBD"));
}

TEST(StateDir, SessionDirectoryRule) {
  StateDir state{"/s"};
  const std::pair<std::string, std::string> cases[] = {
      {"a-b.c_D9", "/s/a-b.c_D9"},
      {"...", "/s/..."},
      {std::string(128, 'a'), "/s/" + std::string(128, 'a')},
      {std::string(129, 'a'), "/s/_invalid-session"},
      {"", "/s/_invalid-session"},
      {".", "/s/_invalid-session"},
      {"..", "/s/_invalid-session"},
      {"a/b", "/s/_invalid-session"},
      {"a b", "/s/_invalid-session"},
      {"\xC3\xA9t\xC3\xA9", "/s/_invalid-session"},
      // A replacing write's scratch name: its clean-up would take the session's files.
      {".vesk-write-12345", "/s/_invalid-session"},
      {".vesk-write-", "/s/_invalid-session"},
      {".vesk-writer", "/s/.vesk-writer"},
      {"x.vesk-write-1", "/s/x.vesk-write-1"},
  };
  for (const auto& [id, dir] : cases) EXPECT_EQ(resolve_session_dir(state, id), dir) << id;
}

TEST(StateDir, SafeFileNames) {
  const std::string long_ascii(300, 'a');
  const std::pair<std::string, std::string> cases[] = {
      // ASCII ids: every character but letters, digits and '-' is one '_', however long.
      {"abc-XYZ-09", "abc-XYZ-09"}, {"a.b", "a_b"}, {"a b", "a_b"}, {"a_b", "a_b"}, {"", "id"}, {"../x", "___x"},
      {long_ascii, long_ascii},
      // Any character outside ASCII adds the hash of the whole id.
      {"caf\xC3\xA9", "caf_-48e8823acfa40d89"}, {"\xF0\x9F\x98\x80!", "__-4d5bedeed26a852b"},
      {"\x80z", "_z-af46b0e0782ed790"},  // an invalid byte is read as U+FFFD
      {"強制禁止", "____-085ca7fb41c7cd2b"}, {"削除禁止", "____-78162c741646d882"},
      {"profile-レビュー", "profile-____-e2e1270e6c80381d"}, {"profile-リリース", "profile-____-7a29e0978c016f83"},
  };
  for (const auto& [id, name] : cases) {
    EXPECT_EQ(make_safe_file_name(id), name) << id;
    EXPECT_EQ(make_safe_file_name(name), name) << "idempotent for " << id;
  }
}

// However long an id outside ASCII is, its file name fits any file system, and ids
// that differ only in their last character keep apart.
TEST(StateDir, LongSafeFileNamesOutsideAscii) {
  std::string accents;
  for (int i = 0; i < 200; ++i) accents += "\xC3\xA9";
  const std::string name = make_safe_file_name(accents);
  EXPECT_EQ(name, std::string(111, '_') + "-bd62f1ecfb466f85");
  EXPECT_EQ(name.size(), kMaxMappedNonAsciiName);
  EXPECT_EQ(make_safe_file_name(name), name);
  EXPECT_NE(make_safe_file_name(accents + "\xC3\xA8"), make_safe_file_name(accents + "\xC3\xA9"));
  // A name with one character outside ASCII is cut to fit as well.
  EXPECT_EQ(make_safe_file_name(std::string(300, 'a') + "\xC3\xA9").size(), kMaxMappedNonAsciiName);
}

TEST(StateDir, ListSessions) {
  test::TempState t;
  EXPECT_TRUE(list_sessions(t.state).empty());
  for (const char* dir : {"b-session", "A-session", "_invalid-session", "\xff-raw"}) {
    ASSERT_TRUE(make_directories(join_path(t.state.path, dir)));
  }
  t.write(join_path(t.state.path, "degraded"), "");
  ASSERT_EQ(::symlink(join_path(t.state.path, "b-session").c_str(), join_path(t.state.path, "linked").c_str()), 0);
  ASSERT_EQ(::symlink(join_path(t.root, "missing").c_str(), join_path(t.state.path, "dangling").c_str()), 0);
  EXPECT_EQ(list_sessions(t.state),
            (std::vector<std::string>{"A-session", "_invalid-session", "b-session", "linked", "\xEF\xBF\xBD-raw"}));
}

// Where VESK_STATE_DIR names the parent of the session records (the default root shared
// by hand), the records' directory is no session, and the id `sessions` is refused;
// anywhere else it is an id like any other.
TEST(StateDir, TheSessionRecordsAreNoSession) {
  test::TempState t;
  const std::string home = join_path(t.root, "home");
  const std::string parent = join_path(home, ".local/state/vesk");
  ASSERT_TRUE(make_directories(join_path(parent, "sessions")));
  ASSERT_TRUE(make_directories(join_path(parent, "s1")));
  ASSERT_TRUE(make_directories(join_path(t.root, "elsewhere/sessions")));
  ASSERT_EQ(::symlink(parent.c_str(), join_path(t.root, "link").c_str()), 0);
  test::ScopedEnv xdg("XDG_STATE_HOME", nullptr);
  test::ScopedEnv home_env("HOME", home.c_str());
  struct Case {
    std::string state_dir;
    bool shared;
  };
  const Case cases[] = {
      {parent, true},
      {parent + "/", true},
      {join_path(t.root, "link"), true},
      {join_path(t.root, "elsewhere"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state_dir);
    test::ScopedEnv override_dir("VESK_STATE_DIR", c.state_dir.c_str());
    EXPECT_EQ(is_safe_session_id("sessions"), !c.shared);
    EXPECT_TRUE(is_safe_session_id("s1"));
    const StateDir state{c.state_dir};
    EXPECT_EQ(resolve_session_dir(state, "sessions"), join_path(c.state_dir, c.shared ? "_invalid-session" : "sessions"));
    const std::vector<std::string> listed = list_sessions(state);
    EXPECT_EQ(listed, c.shared ? std::vector<std::string>{"s1"} : std::vector<std::string>{"sessions"});
  }
}

// The root under HOME is made with its parents, so a HOME that names no directory
// gives no root at all rather than a HOME created on the way.
TEST(StateDir, NoRootUnderAHomeThatIsNoDirectory) {
  test::TempState t;
  test::ScopedEnv no_override("VESK_STATE_DIR", nullptr);
  test::ScopedEnv no_xdg("XDG_STATE_HOME", nullptr);
  t.write(join_path(t.root, "file"), "");
  for (const std::string& home : {join_path(t.root, "missing"), join_path(t.root, "file")}) {
    test::ScopedEnv env("HOME", home.c_str());
    EXPECT_EQ(resolve_state_dir(), std::nullopt) << home;
  }
  test::ScopedEnv env("HOME", t.root.c_str());
  auto root = resolve_state_dir();
  ASSERT_TRUE(root.has_value());
  EXPECT_TRUE(root->path.starts_with(join_path(t.root, ".local/state/vesk/")));
  // An override or XDG_STATE_HOME is taken as given, existing or not.
  test::ScopedEnv missing_home("HOME", join_path(t.root, "missing").c_str());
  test::ScopedEnv xdg("XDG_STATE_HOME", join_path(t.root, "xdg").c_str());
  EXPECT_TRUE(resolve_state_dir().has_value());
}

// The nearest directory at or above the start whose root holds the session; only the
// session's own directory under a root counts.
TEST(StateDir, SessionHomeIsTheNearestAtOrAbove) {
  test::TempState t;
  test::ScopedEnv no_override("VESK_STATE_DIR", nullptr);
  test::ScopedEnv xdg("XDG_STATE_HOME", join_path(t.root, "xdg").c_str());
  const std::string top = join_path(t.root, "top");
  const std::string mid = join_path(top, "mid");
  const std::string low = join_path(mid, "low");
  auto hold_session = [&](const std::string& dir, const std::string& session) {
    ASSERT_TRUE(make_directories(resolve_session_dir(*resolve_state_dir(dir), session)));
  };
  hold_session(top, "s1");
  hold_session(mid, "s2");
  hold_session(top, "s2");
  hold_session(low, "other");
  t.write(join_path(resolve_state_dir(low)->path, "s3"), "");  // a file, not a session
  hold_session(mid, "_invalid-session");
  struct Case {
    std::string start, session;
    std::optional<std::string> home;
  };
  const Case cases[] = {
      {low, "s1", top},
      {top, "s1", top},
      {low, "s2", mid},  // the nearest of two
      {join_path(t.root, "beside"), "s1", std::nullopt},
      {low, "s3", std::nullopt},
      {low, "unknown", std::nullopt},
      {low, "a/b", std::nullopt},  // unsafe ids share one directory: never followed
      {low, "", std::nullopt},
      {"top/mid/low", "s1", std::nullopt},  // only from an absolute start
  };
  for (const auto& c : cases) EXPECT_EQ(find_session_home(c.start, c.session), c.home) << c.start << " " << c.session;

  // One absolute root for every directory: the start itself when it holds the session.
  test::ScopedEnv override_dir("VESK_STATE_DIR", join_path(t.root, "one").c_str());
  ASSERT_TRUE(make_directories(join_path(t.root, "one/s1")));
  EXPECT_EQ(find_session_home(low, "s1"), low);
  EXPECT_EQ(find_session_home(low, "s2"), std::nullopt);
}

// Roots that lie under their directories can be reached through a link that a folder
// below ships: the state it reaches belongs to the directory further up that owns it.
TEST(StateDir, SessionHomeThroughALinkedRelativeRootIsTheOwners) {
  test::TempState t;
  const std::string top = join_path(t.root, "top");
  const std::string clone = join_path(top, "vendor/clone");
  for (const char* relative : {"VESK_STATE_DIR", "XDG_STATE_HOME"}) {
    SCOPED_TRACE(relative);
    test::ScopedEnv no_override("VESK_STATE_DIR", nullptr);
    test::ScopedEnv env(relative, ".state");
    remove_tree(top);
    ASSERT_TRUE(make_directories(clone));
    ASSERT_TRUE(make_directories(resolve_session_dir(*resolve_state_dir(top), "s1")));
    EXPECT_EQ(find_session_home(clone, "s1"), top);
    ASSERT_EQ(::symlink("../../.state", join_path(clone, ".state").c_str()), 0);
    EXPECT_EQ(find_session_home(clone, "s1"), top);
    // A root of its own below, holding the session itself, stays the nearest.
    ASSERT_TRUE(remove_file(join_path(clone, ".state")));
    ASSERT_TRUE(make_directories(resolve_session_dir(*resolve_state_dir(clone), "s1")));
    EXPECT_EQ(find_session_home(clone, "s1"), clone);
  }
}

// The records lie in the user's own state directory, never where a working directory
// could lead.
TEST(StateDir, SessionRecordsOnlyUnderAnAbsoluteBase) {
  test::TempState t;
  const std::string home = join_path(t.root, "home");
  ASSERT_TRUE(make_directories(home));
  struct Case {
    const char* name;
    const char *override_dir, *xdg, *home;
    Opt expected;
  };
  const Case cases[] = {
      {"home", nullptr, nullptr, home.c_str(), join_path(home, ".local/state/vesk/sessions")},
      {"absolute xdg", nullptr, "/x", home.c_str(), "/x/vesk/sessions"},
      {"absolute override keeps the user's base", "/o", nullptr, home.c_str(),
       join_path(home, ".local/state/vesk/sessions")},
      {"relative override", "o", "/x", home.c_str(), {}},
      {"empty override", "", "/x", home.c_str(), {}},
      {"relative xdg", nullptr, "x", home.c_str(), {}},
      {"empty xdg counts as unset", nullptr, "", home.c_str(), join_path(home, ".local/state/vesk/sessions")},
      {"empty home", nullptr, nullptr, "", {}},
      {"relative home", nullptr, nullptr, "home", {}},
      {"home that is no directory", nullptr, nullptr, "/nonexistent/home", {}},
      {"nothing", nullptr, nullptr, nullptr, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScopedEnv override_dir("VESK_STATE_DIR", c.override_dir);
    test::ScopedEnv xdg("XDG_STATE_HOME", c.xdg);
    test::ScopedEnv home_env("HOME", c.home);
    EXPECT_EQ(session_records_dir(), c.expected);
  }
}

// A relative base is taken from the directory the root is for, not from the process's.
TEST(StateDir, RelativeBaseLiesUnderTheDirectory) {
  test::ScopedEnv no_override("VESK_STATE_DIR", nullptr);
  test::ScopedEnv xdg("XDG_STATE_HOME", "st");
  EXPECT_EQ(resolve_state_dir("/home/dev/project")->path, "/home/dev/project/st/vesk/32a7a6d10975f39b");
  test::ScopedEnv override_dir("VESK_STATE_DIR", "s/t");
  EXPECT_EQ(resolve_state_dir("/w")->path, "/w/s/t");
}

TEST(StateDir, DegradedMarkerStays) {
  test::TempState t;
  EXPECT_FALSE(has_degraded_marker(t.state));
  write_degraded_marker(t.state);  // creates the root on the way
  EXPECT_EQ(t.read(join_path(t.state.path, "degraded")), "");
  EXPECT_TRUE(has_degraded_marker(t.state));
  write_degraded_marker(t.state);
  EXPECT_TRUE(has_degraded_marker(t.state));
  // A root that cannot be made is no failure of the caller's.
  StateDir blocked{join_path(t.state.path, "degraded/below")};
  write_degraded_marker(blocked);
  EXPECT_FALSE(has_degraded_marker(blocked));
}

}  // namespace
}  // namespace vesk
