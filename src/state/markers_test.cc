/*
 * Exercises the session markers through their public functions against a temporary state tree,
 * checking both the answers and the exact file names and bytes left on disk. Each test builds a
 * fresh TempState, and test::race runs many callers at once so that exclusive creation can be
 * checked: one fired marker per one-shot and a distinct default id per writer. Parsing cases are
 * kept in tables, each run in its own tree.
 */
#include "state/markers.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/files.h"
#include "state/state_test_support.h"

namespace vesk {
namespace {

using test::TempState;

TEST(Markers, PendingMarkerArmsUntilDelivered) {
  TempState t;
  // A pending marker is the crossing in decimal plus a newline, in a file named pending-<entry>.
  ASSERT_TRUE(write_pending_marker(t.state, "s", "style", 3));
  EXPECT_EQ(t.read(t.file("s", "pending-style")), "3\n");
  EXPECT_EQ(read_pending_marker(t.state, "s", "style"), 3u);
  ASSERT_TRUE(write_pending_marker(t.state, "s", "style", 4));  // a later crossing replaces it
  EXPECT_EQ(read_pending_marker(t.state, "s", "style"), 4u);
  // Delivery writes the crossing into cursor-<entry> and removes the pending file, so a later read
  // finds nothing armed.
  ASSERT_TRUE(mark_entry_delivered(t.state, "s", "style", 4));
  EXPECT_FALSE(t.exists(t.file("s", "pending-style")));
  EXPECT_EQ(t.read(t.file("s", "cursor-style")), "4\n");
  EXPECT_EQ(read_pending_marker(t.state, "s", "style"), std::nullopt);
  // Already delivered: the removal fails and says so, the cursor is rewritten.
  EXPECT_FALSE(mark_entry_delivered(t.state, "s", "style", 5));
  EXPECT_EQ(t.read(t.file("s", "cursor-style")), "5\n");
}

TEST(Markers, PendingMarkerReading) {
  // Whitespace around the number and one leading plus are accepted; UINT64_MAX reads back, but one
  // more overflows and reads as absent, as do a sign alone, a doubled sign, trailing text, two
  // numbers and an invalid byte.
  const std::pair<std::string, std::optional<std::uint64_t>> cases[] = {
      {" 7 \n", 7},
      {"+7", 7},
      {"\t18446744073709551615\r\n", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"-7", std::nullopt},
      {"7a", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"++7", std::nullopt},
      {"7 7", std::nullopt},
      {"\xff", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    // A fresh tree per case, so one case's file never carries into the next.
    TempState t;
    t.write(t.file("s", "pending-e"), text);
    EXPECT_EQ(read_pending_marker(t.state, "s", "e"), expected) << text;
  }
}

TEST(Markers, EntryNameWithSlashNeverArms) {
  TempState t;
  // Entry names reach file names unmapped, so a slash would point into a subdirectory; the write
  // fails instead and nothing reads back.
  EXPECT_FALSE(write_pending_marker(t.state, "s", "a/b", 1));
  EXPECT_EQ(read_pending_marker(t.state, "s", "a/b"), std::nullopt);
}

TEST(Markers, ListPendingEntries) {
  TempState t;
  EXPECT_TRUE(list_pending_entries(t.state, "s").empty());
  // Only names starting with pending- count and the rest is the entry: pending- alone lists as the
  // empty entry, while pendingx and cursor-c are passed over.
  for (const char* name : {"pending-b", "pending-A", "pending-", "pendingx", "cursor-c", "pending-\xff"}) {
    t.write(t.file("s", name), "1\n");
  }
  (void)make_directories(t.file("s", "pending-dir"));
  // Byte order puts the empty name first and A before b; a directory of a matching name is listed
  // too, and the name with an invalid byte is listed in the form shown, not skipped.
  EXPECT_EQ(list_pending_entries(t.state, "s"),
            (std::vector<std::string>{"", "A", "b", "dir", "\xEF\xBF\xBD"}));
}

TEST(Markers, OneShotFileBytes) {
  TempState t;
  // A fired marker left from an earlier delivery of r1; writing r1 again removes it, so the
  // one-shot is due again.
  t.write(t.file("s", "fired-r1"), "");
  ASSERT_TRUE(write_oneshot(t.state, "s", "r1", "commit \"now\"", 5, 12));
  // Compact JSON with the keys after, at, text in that order, inner quotes escaped and a trailing
  // newline.
  EXPECT_EQ(t.read(t.file("s", "oneshot-r1.json")), "{\"after\":5,\"at\":12,\"text\":\"commit \\\"now\\\"\"}\n");
  EXPECT_FALSE(t.exists(t.file("s", "fired-r1")));
  // The dot is mapped before the id reaches the file name, and the listing answers the mapped id.
  ASSERT_TRUE(write_oneshot(t.state, "s", "a.b", "x", 0, 1));
  EXPECT_TRUE(t.exists(t.file("s", "oneshot-a_b.json")));
  auto listed = list_oneshots(t.state, "s");
  EXPECT_EQ(listed, (std::vector<OneShot>{{"a_b", 1, "x"}, {"r1", 12, "commit \"now\""}}));
}

TEST(Markers, NewOneShotsClaimAFreeDefaultId) {
  TempState t;
  auto first = write_new_oneshot(t.state, "s", "one", 0, 1);
  ASSERT_TRUE(first);
  // With no one-shots yet, the first default id is r1.
  EXPECT_EQ(*first, "r1");
  EXPECT_EQ(t.read(t.file("s", "oneshot-r1.json")), "{\"after\":0,\"at\":1,\"text\":\"one\"}\n");
  // r2 holds a named one-shot, and r3 a file that does not read as one: both are
  // passed over, never replaced. A fired marker left without its one-shot goes.
  ASSERT_TRUE(write_oneshot(t.state, "s", "r2", "named", 0, 2));
  t.write(t.file("s", "oneshot-r3.json"), "{");
  t.write(t.file("s", "fired-r4"), "");
  // r1, r2 and r3 are all held by files, so the first free id is r4, and the stale fired-r4 is
  // removed so the new one-shot does not start out fired.
  auto next = write_new_oneshot(t.state, "s", "four", 3, 5);
  ASSERT_TRUE(next);
  EXPECT_EQ(*next, "r4");
  EXPECT_FALSE(is_oneshot_fired(t.state, "s", "r4"));
  EXPECT_EQ(t.read(t.file("s", "oneshot-r3.json")), "{");
  EXPECT_EQ(list_oneshots(t.state, "s"),
            (std::vector<OneShot>{{"r1", 1, "one"}, {"r2", 2, "named"}, {"r4", 5, "four"}}));
}

TEST(Markers, NewOneShotIdCountsFiredOnes) {
  TempState t;
  auto first = write_new_oneshot(t.state, "s", "a", 0, 0);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, "r1");
  ASSERT_TRUE(write_oneshot(t.state, "s", "x", "b", 0, 0));
  // Firing r1 leaves its one-shot file in place, so the session still holds two one-shots.
  ASSERT_TRUE(try_mark_oneshot_fired(t.state, "s", "r1"));
  auto next = write_new_oneshot(t.state, "s", "c", 0, 0);
  ASSERT_TRUE(next);
  // Two one-shots give r3, the one after the count, even though r2 was never used.
  EXPECT_EQ(*next, "r3");
}

TEST(MarkersRace, RacingNewOneShotsEachGetTheirOwnId) {
  TempState t;
  // Twenty-four writers at once; a failure becomes a message, so it shows up in the checks below.
  auto ids = test::race(24, [&](int i) {
    auto id = write_new_oneshot(t.state, "s", "text " + std::to_string(i), 1, 1);
    return id ? *id : "failed: " + id.error();
  });
  // Sorting puts any duplicate ids side by side, where adjacent_find finds them.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end()) << testing::PrintToString(ids);
  // No writer's one-shot replaced another's.
  EXPECT_EQ(list_oneshots(t.state, "s").size(), 24u);
}

TEST(Markers, OneShotListing) {
  TempState t;
  // after may be missing and extra keys are ignored, but at must be a plain non-negative integer
  // that fits in 64 bits and text must be a string; a fraction, exponent, quoted number, negative
  // or overflowing value, broken JSON or a top-level array is skipped, as is any name without both
  // the oneshot- prefix and the .json suffix.
  const std::pair<const char*, const char*> files[] = {
      {"oneshot-r2.json", R"({"after":1,"at":2,"text":"two"})"},
      {"oneshot-r10.json", R"({"at":10,"text":"ten"})"},
      {"oneshot-r1.json", R"({"at":0,"text":"zero","extra":[1]})"},
      {"oneshot-.json", R"({"at":3,"text":"empty id"})"},
      {"oneshot-neg.json", R"({"at":-1,"text":"x"})"},
      {"oneshot-frac.json", R"({"at":2.5,"text":"x"})"},
      {"oneshot-exp.json", R"({"at":1e2,"text":"x"})"},
      {"oneshot-str.json", R"({"at":"12","text":"x"})"},
      {"oneshot-big.json", R"({"at":18446744073709551616,"text":"x"})"},
      {"oneshot-notext.json", R"({"at":1,"text":7})"},
      {"oneshot-broken.json", R"({"at":1,)"},
      {"oneshot-array.json", R"([1])"},
      {"oneshot-r3.jsonx", R"({"at":1,"text":"x"})"},
      {"other-r4.json", R"({"at":1,"text":"x"})"},
  };
  for (const auto& [name, body] : files) t.write(t.file("s", name), body);
  auto listed = list_oneshots(t.state, "s");
  // Byte order puts the empty id first and r10 before r2.
  EXPECT_EQ(listed, (std::vector<OneShot>{{"", 3, "empty id"}, {"r1", 0, "zero"}, {"r10", 10, "ten"}, {"r2", 2, "two"}}));
  // A session with no directory lists nothing rather than failing.
  EXPECT_TRUE(list_oneshots(t.state, "missing").empty());
}

TEST(Markers, FiredMarkersAreOnceOnly) {
  TempState t;
  EXPECT_FALSE(is_oneshot_fired(t.state, "s", "r1"));
  EXPECT_TRUE(try_mark_oneshot_fired(t.state, "s", "r1"));
  // The second attempt finds the marker already made and loses.
  EXPECT_FALSE(try_mark_oneshot_fired(t.state, "s", "r1"));
  EXPECT_TRUE(is_oneshot_fired(t.state, "s", "r1"));
  t.write(t.file("s", "fired-r2"), "");
  (void)make_directories(t.file("s", "fired-dir"));
  // Clearing removes every fired marker file, including one written straight to disk, so r1 can be
  // won again.
  clear_fired_markers(t.state, "s");
  EXPECT_FALSE(is_oneshot_fired(t.state, "s", "r1"));
  EXPECT_FALSE(is_oneshot_fired(t.state, "s", "r2"));
  EXPECT_TRUE(t.exists(t.file("s", "fired-dir")));  // a directory of that name stays
  EXPECT_TRUE(try_mark_oneshot_fired(t.state, "s", "r1"));
}

TEST(MarkersRace, ExactlyOneFlushFiresAOneShot) {
  TempState t;
  for (int round = 0; round < 3; ++round) {
    // A fresh id each round, so earlier winners cannot affect the count.
    std::string id = std::string("r").append(std::to_string(round));
    auto answers = test::race(24, [&](int) { return try_mark_oneshot_fired(t.state, "s", id) ? "won" : "lost"; });
    // Exactly one of the 24 callers wins each round.
    EXPECT_EQ(std::count(answers.begin(), answers.end(), "won"), 1) << id;
  }
}

TEST(Markers, SessionProfileAndReprime) {
  TempState t;
  EXPECT_EQ(read_session_profile(t.state, "s"), std::nullopt);
  // A new name writes profile as the name and a newline, and leaves an empty reprime file.
  EXPECT_EQ(set_session_profile(t.state, "s", "deep"), true);
  EXPECT_EQ(t.read(t.file("s", "profile")), "deep\n");
  EXPECT_EQ(t.read(t.file("s", "reprime")), "");
  EXPECT_EQ(read_session_profile(t.state, "s"), "deep");
  // The first take removes the marker and says so; the second finds none.
  EXPECT_TRUE(take_reprime_marker(t.state, "s"));
  EXPECT_FALSE(take_reprime_marker(t.state, "s"));
  // The same name again writes nothing, so no re-prime marker is renewed.
  EXPECT_EQ(set_session_profile(t.state, "s", "deep"), false);
  EXPECT_FALSE(t.exists(t.file("s", "reprime")));
  // A different name writes again and arms a new re-prime.
  EXPECT_EQ(set_session_profile(t.state, "s", "light"), true);
  EXPECT_TRUE(take_reprime_marker(t.state, "s"));
}

TEST(Markers, SessionProfileReading) {
  // Whitespace at either end is trimmed, including the multibyte sequences in the third case; text
  // that is empty after trimming, or not valid UTF-8, reads as no profile.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"deep", "deep"},
      {"  deep \r\n", "deep"},
      {"\xC2\xA0" "deep\xE3\x80\x80", "deep"},
      {" \n\t", std::nullopt},
      {"", std::nullopt},
      {"de\xff", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    TempState t;
    t.write(t.file("s", "profile"), text);
    EXPECT_EQ(read_session_profile(t.state, "s"), expected) << text;
  }
}

TEST(Markers, WritersReportFailure) {
  TempState t;
  // The state path is an ordinary file, so nothing can be made below it and each writer must
  // report failure.
  t.write(t.state.path, "not a directory");
  EXPECT_FALSE(write_pending_marker(t.state, "s", "e", 1));
  EXPECT_FALSE(write_oneshot(t.state, "s", "r", "x", 1, 2));
  EXPECT_FALSE(write_new_oneshot(t.state, "s", "x", 1, 2).has_value());
  EXPECT_FALSE(set_session_profile(t.state, "s", "p").has_value());
  EXPECT_FALSE(try_mark_oneshot_fired(t.state, "s", "r"));
}

}  // namespace
}  // namespace vesk
