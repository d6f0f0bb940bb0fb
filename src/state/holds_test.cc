#include "state/holds.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "platform/files.h"
#include "state/state_test_support.h"

namespace vesk {
namespace {

using test::TempState;

std::string hold_file(const TempState& t, const std::string& name) { return t.file("s", "holds/" + name); }

TEST(Holds, WrittenBytesAndListing) {
  TempState t;
  ASSERT_TRUE(write_hold(t.state, "s", "goal", "finish \"it\"", std::nullopt));
  ASSERT_TRUE(write_hold(t.state, "s", "b.c", "two", 2));
  EXPECT_EQ(t.read(hold_file(t, "goal")), "{\"text\":\"finish \\\"it\\\"\",\"times\":null,\"refused\":0}");
  EXPECT_EQ(t.read(hold_file(t, "b_c")), "{\"text\":\"two\",\"times\":2,\"refused\":0}");
  EXPECT_EQ(list_holds(t.state, "s"),
            (std::vector<Hold>{{"b_c", "two", 2, 0}, {"goal", "finish \"it\"", std::nullopt, 0}}));
  EXPECT_TRUE(hold_exists(t.state, "s", "b.c"));
  EXPECT_FALSE(hold_exists(t.state, "s", "nothing"));
}

TEST(Holds, ListingToleratesOddFiles) {
  TempState t;
  const std::pair<const char*, const char*> files[] = {
      {"a", R"({"text":"a","times":4294967295,"refused":4294967295,"x":1})"},
      {"b", R"({"text":"b","times":4294967296,"refused":-1})"},
      {"c", R"({"text":"c","times":1.5,"refused":"3"})"},
      {"d", R"({"text":"d","times":-0})"},
      {"e", R"({"text":5})"},
      {"f", R"([1])"},
      {"g", R"(not json)"},
      {"h", "{\"text\":\"\xff\"}"},
  };
  for (const auto& [name, body] : files) t.write(hold_file(t, name), body);
  (void)make_directories(hold_file(t, "sub"));
  EXPECT_EQ(list_holds(t.state, "s"), (std::vector<Hold>{{"a", "a", UINT32_MAX, UINT32_MAX},
                                                         {"b", "b", std::nullopt, 0},
                                                         {"c", "c", std::nullopt, 0},
                                                         {"d", "d", 0, 0}}));
  EXPECT_TRUE(list_holds(t.state, "missing").empty());
}

TEST(Holds, RefusalCountingLetsTheStopThroughAfterTimes) {
  TempState t;
  ASSERT_TRUE(write_hold(t.state, "s", "two", "x", 2));
  ASSERT_TRUE(write_hold(t.state, "s", "zero", "x", 0));
  ASSERT_TRUE(write_hold(t.state, "s", "forever", "x", std::nullopt));
  std::vector<bool> two, forever;
  for (int i = 0; i < 3; ++i) two.push_back(count_hold_refusal(t.state, "s", "two").value());
  EXPECT_EQ(two, (std::vector<bool>{false, false, true}));
  EXPECT_EQ(t.read(hold_file(t, "two")), "{\"text\":\"x\",\"times\":2,\"refused\":3}");
  EXPECT_TRUE(count_hold_refusal(t.state, "s", "zero").value());
  for (int i = 0; i < 20; ++i) forever.push_back(count_hold_refusal(t.state, "s", "forever").value());
  EXPECT_EQ(std::count(forever.begin(), forever.end(), true), 0);
  EXPECT_EQ(t.read(hold_file(t, "forever")), "{\"text\":\"x\",\"times\":null,\"refused\":20}");
}

TEST(Holds, RefusalCountingOfOddFiles) {
  struct Case {
    const char* name;
    std::string before;
    bool answer;
    std::string after;
  };
  const Case cases[] = {
      {"string refused restarts", R"({"text":"x","refused":"7","times":1,"k":[1]})", false,
       R"({"text":"x","refused":1,"times":1,"k":[1]})"},
      {"refused appended last", R"({"times":0,"text":"x"})", true, R"({"times":0,"text":"x","refused":1})"},
      {"null becomes refused only", "null", false, R"({"refused":1})"},
      {"array untouched", "[1,2]", false, "[1,2]"},
      {"string untouched", "\"x\"", false, "\"x\""},
      {"not json untouched", "{", false, "{"},
      {"wide refused counts on", R"({"refused":4294967296,"times":4294967296})", true,
       R"({"refused":4294967297,"times":4294967296})"},
      {"negative times never lets through", R"({"refused":5,"times":-1})", false, R"({"refused":6,"times":-1})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempState t;
    t.write(hold_file(t, "h"), c.before);
    EXPECT_EQ(count_hold_refusal(t.state, "s", "h"), c.answer);
    EXPECT_EQ(t.read(hold_file(t, "h")), c.after);
  }
  TempState t;
  EXPECT_EQ(count_hold_refusal(t.state, "s", "missing"), false);
  EXPECT_FALSE(t.exists(hold_file(t, "missing")));
}

TEST(Holds, ClearingOneHold) {
  TempState t;
  ASSERT_TRUE(write_hold(t.state, "s", "a.b", "x", std::nullopt));
  EXPECT_EQ(clear_holds(t.state, "s", "a.b"), true);
  EXPECT_FALSE(t.exists(hold_file(t, "a_b")));
  EXPECT_FALSE(has_released_marker(t.state, "s", "a.b"));
  EXPECT_EQ(clear_holds(t.state, "s", "a.b"), false);  // nothing left to release
  EXPECT_EQ(clear_holds(t.state, "other", "a.b"), false);
  // A profile hold leaves a released marker, whether or not it existed, and that
  // marker is a release.
  EXPECT_EQ(clear_holds(t.state, "s", "profile-deep"), true);
  EXPECT_TRUE(has_released_marker(t.state, "s", "profile-deep"));
  EXPECT_EQ(t.read(t.file("s", "released/profile-deep")), "");
  ASSERT_TRUE(write_hold(t.state, "s", "profile-deep", "x", std::nullopt));
  EXPECT_EQ(clear_holds(t.state, "s", "profile-deep"), true);
  EXPECT_FALSE(t.exists(hold_file(t, "profile-deep")));
  EXPECT_EQ(clear_holds(t.state, "s", "profile"), false);
  EXPECT_FALSE(has_released_marker(t.state, "s", "profile"));
  // A hold that cannot be removed is not reported as released or as absent.
  (void)make_directories(hold_file(t, "stuck") + "/inside");
  auto stuck = clear_holds(t.state, "s", "stuck");
  EXPECT_FALSE(stuck.has_value());
  EXPECT_TRUE(t.exists(hold_file(t, "stuck")));
}

TEST(Holds, ClearingAllHolds) {
  TempState t;
  ASSERT_TRUE(write_hold(t.state, "s", "profile-deep", "x", std::nullopt));
  ASSERT_TRUE(write_hold(t.state, "s", "goal", "x", std::nullopt));
  t.write(hold_file(t, "junk"), "not json");
  t.write(hold_file(t, "nested/file"), "");
  // A link inside the holds directory is removed, never followed.
  t.write(t.file("s", "outside/keep"), "keep");
  ASSERT_EQ(::symlink(t.file("s", "outside").c_str(), hold_file(t, "link").c_str()), 0);
  clear_holds(t.state, "s", std::nullopt);
  EXPECT_TRUE(has_released_marker(t.state, "s", "profile-deep"));
  EXPECT_FALSE(has_released_marker(t.state, "s", "goal"));
  EXPECT_FALSE(t.exists(t.file("s", "holds")));
  EXPECT_EQ(t.read(t.file("s", "outside/keep")), "keep");
  clear_holds(t.state, "s", std::nullopt);  // nothing left: no failure
}

TEST(Holds, StopRefusalCounter) {
  struct Case {
    std::optional<std::string> before;
    std::uint32_t answer;
  };
  const Case cases[] = {
      {std::nullopt, 1}, {"12", 13}, {" +12\n", 13}, {"word", 1}, {"4294967296", 1}, {"4294967295", 4294967295u},
  };
  for (const auto& c : cases) {
    TempState t;
    if (c.before) t.write(t.file("s", "stop-refusals"), *c.before);
    EXPECT_EQ(increment_stop_refusals(t.state, "s"), c.answer) << c.before.value_or("missing");
    EXPECT_EQ(t.read(t.file("s", "stop-refusals")), std::to_string(c.answer));
  }
  TempState t;
  EXPECT_EQ(increment_stop_refusals(t.state, "s"), 1u);
  EXPECT_EQ(increment_stop_refusals(t.state, "s"), 2u);
  reset_stop_refusals(t.state, "s");
  EXPECT_FALSE(t.exists(t.file("s", "stop-refusals")));
  EXPECT_EQ(increment_stop_refusals(t.state, "s"), 1u);
}

TEST(Holds, GrantIsSpentOnce) {
  TempState t;
  ASSERT_TRUE(write_allow_grant(t.state, "s", "no-push"));
  ASSERT_TRUE(write_allow_grant(t.state, "s", "no-push"));
  EXPECT_EQ(t.read(t.file("s", "allow/no-push")), "");
  auto claim = claim_allow_grant(t.state, "s", "no-push");
  ASSERT_TRUE(claim);
  EXPECT_FALSE(claim_allow_grant(t.state, "s", "no-push"));
  spend_allow_grant(*claim);
  EXPECT_FALSE(claim_allow_grant(t.state, "s", "no-push"));
  auto names = list_directory(t.file("s", "allow"));
  ASSERT_TRUE(names);
  EXPECT_TRUE(names->empty());
  ASSERT_TRUE(write_allow_grant(t.state, "s", "vesk.privileged"));
  EXPECT_TRUE(t.exists(t.file("s", "allow/vesk_privileged")));
  EXPECT_FALSE(claim_allow_grant(t.state, "other", "vesk.privileged"));
  EXPECT_TRUE(claim_allow_grant(t.state, "s", "vesk.privileged"));
}

// A refused call gives its claim back: the grant is there for the next call, once.
TEST(Holds, ReturnedGrantIsClaimedAgain) {
  TempState t;
  ASSERT_TRUE(write_allow_grant(t.state, "s", "g"));
  auto claim = claim_allow_grant(t.state, "s", "g");
  ASSERT_TRUE(claim);
  EXPECT_FALSE(t.exists(t.file("s", "allow/g")));
  // `allow` run again while the grant is claimed: still one grant.
  ASSERT_TRUE(write_allow_grant(t.state, "s", "g"));
  return_allow_grant(*claim);
  auto names = list_directory(t.file("s", "allow"));
  ASSERT_TRUE(names);
  EXPECT_EQ(*names, (std::vector<std::string>{"g"}));
  auto again = claim_allow_grant(t.state, "s", "g");
  ASSERT_TRUE(again);
  spend_allow_grant(*again);
  EXPECT_FALSE(claim_allow_grant(t.state, "s", "g"));
}

// The id of a process that has ended: what the id of a live process in another PID
// namespace looks like from here.
pid_t ended_process_id() {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  if (pid > 0) ::waitpid(pid, nullptr, 0);
  return pid;
}

// Lock attempts answer as on a file system without locks while this lives.
struct NoFileLocks {
  NoFileLocks() { pretend_file_locks_unsupported(true); }
  ~NoFileLocks() { pretend_file_locks_unsupported(false); }
};

// A hook killed while it held a claim never spent the grant: the next call that guard
// refuses takes it over, once. A live holder's claim is left alone: a claim is live while
// its lock is held, whatever its id reads as here, and while a process of its id runs
// here (older releases claimed without a lock).
TEST(Holds, ClaimOfAKilledProcessIsTakenOver) {
  struct Case {
    const char* name;
    bool locks;
    bool ended_id;      // the claim's id is that of an ended process, else of init
    bool locked;        // a live process holds the claim's lock
    bool taken_over;
  };
  const Case cases[] = {
      {"locks: an ended id, unlocked", true, true, false, true},
      // An older release claims without a lock: its claimer may be alive.
      {"locks: a live id, unlocked (an older release's claimer, or one killed elsewhere)", true, false, false, false},
      {"locks: an ended id, locked (a live holder in another namespace)", true, true, true, false},
      {"locks: a live id, locked", true, false, true, false},
      {"no locks: an ended id", false, true, false, true},
      {"no locks: a live id", false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempState t;
    const pid_t owner = c.ended_id ? ended_process_id() : 1;
    ASSERT_GT(owner, 0);
    const std::string left = ".g.claimed-" + std::to_string(owner);
    ASSERT_TRUE(make_directories(t.file("s", "allow")));
    ASSERT_TRUE(write_file(t.file("s", "allow/" + left), ""));
    std::optional<FileLock> holder;
    if (c.locked) {
      LockAttempt attempt = try_lock_file(t.file("s", "allow/" + left));
      ASSERT_EQ(attempt.state, LockState::Locked);
      holder = std::move(attempt.lock);
    }
    std::optional<NoFileLocks> no_locks;
    if (!c.locks) no_locks.emplace();
    auto claim = claim_allow_grant(t.state, "s", "g");
    ASSERT_EQ(claim.has_value(), c.taken_over);
    std::vector<std::string> expected_left{left};
    if (claim) {
      EXPECT_TRUE(spend_allow_grant(*claim));
      expected_left.clear();
    }
    EXPECT_FALSE(claim_allow_grant(t.state, "s", "g"));
    EXPECT_EQ(list_directory(t.file("s", "allow")), expected_left);
  }
}

// A claim taken over while its holder still runs (by a call that could not see it alive
// and had no lock to ask): the holder does not spend it, and the one that took it does.
TEST(Holds, ClaimTakenOverIsNotSpentByItsHolder) {
  for (bool locks : {true, false}) {
    SCOPED_TRACE(locks ? "locks" : "no locks");
    TempState t;
    std::optional<NoFileLocks> no_locks;
    if (!locks) no_locks.emplace();
    ASSERT_TRUE(write_allow_grant(t.state, "s", "g"));
    auto claim = claim_allow_grant(t.state, "s", "g");
    ASSERT_TRUE(claim);
    EXPECT_EQ(claim->lock.has_value(), locks);
    // The other call renames the claim to its own name, as a takeover does.
    const std::string theirs = t.file("s", "allow/.g.claimed-" + std::to_string(ended_process_id()));
    ASSERT_TRUE(rename_file(claim->claimed, theirs));
    EXPECT_FALSE(spend_allow_grant(*claim));
    EXPECT_TRUE(t.exists(theirs));
    // Once the holder has let go, the claim under the other name is taken over once:
    // its lock went with it and is free now; without locks, its id reads as ended.
    auto second = claim_allow_grant(t.state, "s", "g");
    ASSERT_TRUE(second);
    EXPECT_TRUE(spend_allow_grant(*second));
    EXPECT_FALSE(claim_allow_grant(t.state, "s", "g"));
  }
}

TEST(Holds, ADirectoryIsNoGrant) {
  TempState t;
  ASSERT_TRUE(make_directories(t.file("s", "allow/g")));
  EXPECT_FALSE(claim_allow_grant(t.state, "s", "g"));
  EXPECT_TRUE(is_directory(t.file("s", "allow/g")));
}

TEST(HoldsRace, OneGrantLetsExactlyOneCallThrough) {
  TempState t;
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(write_allow_grant(t.state, "s", "g"));
    auto answers = test::race(24, [&](int) -> std::string {
      auto claim = claim_allow_grant(t.state, "s", "g");
      if (!claim) return "refused";
      spend_allow_grant(*claim);
      return "pass";
    });
    EXPECT_EQ(std::count(answers.begin(), answers.end(), "pass"), 1);
  }
}

TEST(HoldsRace, RacingRefusalCountsKeepTheHoldWhole) {
  TempState t;
  // Counts cross from one digit to two while the writers race: a record written over
  // a longer or shorter one must never come out mixed. (Counts may be lost, and a
  // stale writer may even set one back; the hold itself must stand.)
  for (int round = 0; round < 20; ++round) {
    ASSERT_TRUE(write_hold(t.state, "s", "h", "finish the plan", std::nullopt));
    test::race(8, [&](int) {
      for (int i = 0; i < 12; ++i) (void)count_hold_refusal(t.state, "s", "h");
      return std::string();
    });
    auto holds = list_holds(t.state, "s");
    ASSERT_EQ(holds.size(), 1u) << "round " << round << ": " << t.read(t.file("s", "holds/h"));
    EXPECT_EQ(holds[0].text, "finish the plan");
    EXPECT_GE(holds[0].refused, 1u);
    EXPECT_LE(holds[0].refused, 96u);
  }
  auto names = list_directory(resolve_session_dir(t.state, "s"));
  ASSERT_TRUE(names.has_value());
  std::sort(names->begin(), names->end());
  EXPECT_EQ(*names, (std::vector<std::string>{"holds"}));
}

TEST(Holds, WritersReportFailure) {
  TempState t;
  t.write(t.state.path, "not a directory");
  EXPECT_FALSE(write_hold(t.state, "s", "h", "x", 1));
  EXPECT_FALSE(write_allow_grant(t.state, "s", "g"));
  EXPECT_FALSE(increment_stop_refusals(t.state, "s"));
  // A profile's release whose marker cannot be written is no release.
  EXPECT_FALSE(clear_holds(t.state, "s", "profile-x").has_value());
  EXPECT_FALSE(has_released_marker(t.state, "s", "profile-x"));
  EXPECT_FALSE(write_released_marker(t.state, "s", "profile-x"));
}

// A count that cannot be saved is an error, never a count that silently stands still:
// the stop step lets the stop through rather than hold it forever.
TEST(Holds, CountsThatCannotBeSavedFail) {
  TempState t;
  ASSERT_TRUE(write_hold(t.state, "s", "h", "x", std::nullopt));
  // Every state file is replaced through this process's scratch file: a directory in
  // its place makes each save fail, as a read-only or full state directory does.
  const std::string scratch = t.file("s", ".vesk-write-" + std::to_string(::getpid()));
  ASSERT_TRUE(make_directories(scratch));
  EXPECT_FALSE(increment_stop_refusals(t.state, "s"));
  EXPECT_FALSE(t.exists(t.file("s", "stop-refusals")));
  EXPECT_FALSE(count_hold_refusal(t.state, "s", "h"));
  EXPECT_EQ(t.read(hold_file(t, "h")), "{\"text\":\"x\",\"times\":null,\"refused\":0}");
  // A counter whose file cannot be replaced fails the same way.
  ASSERT_TRUE(remove_tree(scratch));
  ASSERT_TRUE(make_directories(t.file("s", "stop-refusals/x")));
  EXPECT_FALSE(increment_stop_refusals(t.state, "s"));
}

}  // namespace
}  // namespace vesk
