#include "hook/flush.h"

#include <gtest/gtest.h>

#include <set>

#include "config/sections.h"
#include "platform/test_dir.h"
#include "platform/text.h"
#include "state/state_test_support.h"

namespace vesk {
namespace {

FlushCandidate armed(std::string text, bool priority = false, std::string name = "e") {
  return {std::move(text), {FlushConsumeKind::ArmedEntry, std::move(name), 1}, priority};
}
FlushCandidate handler_output(std::string text, std::string name = "h") {
  return {std::move(text), {FlushConsumeKind::HandlerOutput, std::move(name), 0}, true};
}
FlushCandidate oneshot(std::string text, std::string id) {
  return {std::move(text), {FlushConsumeKind::DueOneShot, std::move(id), 0}, true};
}

// Plans and assembles with every consumption succeeding.
std::string flush(const std::vector<FlushCandidate>& ordered, std::uint64_t cap) {
  return assemble_flush_text(ordered, plan_flush(ordered, cap), cap, [](const FlushConsume&) { return true; });
}

TEST(Framing, Entries) {
  EXPECT_EQ(frame_section("style", "Use tabs.\n\n \t"), "[vesk:style]\nUse tabs.");
  EXPECT_EQ(frame_section("empty", "\n"), "[vesk:empty]\n");
  EXPECT_EQ(frame_reminder("tests", "Run the tests. "), "[vesk:tests] Run the tests. ");
  EXPECT_EQ(frame_oneshot("check the build"), "[vesk:remind] check the build");
}

TEST(OrderFlushCandidates, StablePartitionByPriority) {
  std::vector<FlushCandidate> c = {armed("repo-section"), armed("user-section", true), armed("repo-reminder"),
                                   armed("user-reminder", true), oneshot("one-shot", "r1"),
                                   handler_output("handler")};
  order_flush_candidates(c);
  std::vector<std::string> order;
  for (const auto& x : c) order.push_back(x.text);
  EXPECT_EQ(order, (std::vector<std::string>{"user-section", "user-reminder", "one-shot", "handler", "repo-section",
                                             "repo-reminder"}));
}

TEST(PlanFlush, CapCases) {
  const std::string r60 = "[vesk:a] " + std::string(51, 'x');  // 60 bytes
  const std::string s60 = "[vesk:b] " + std::string(51, 'y');
  struct Case {
    const char* name;
    std::vector<FlushCandidate> ordered;
    std::uint64_t cap;
    std::string text;
    bool held;
  };
  const Case cases[] = {
      {"nothing", {}, 100, "", false},
      {"all fit exactly", {armed("aaaa"), armed("bbbb")}, 10, "aaaa\n\nbbbb", false},
      {"two 60-byte entries under 100", {armed(r60), armed(s60)}, 100, r60 + "\n\n[vesk:truncated]", true},
      // 60 planned, cap 77: room 17, no marker; cap 78: room 18, marker.
      {"room of 17", {armed(r60), armed(s60)}, 77, r60, true},
      {"room of 18", {armed(r60), armed(s60)}, 78, r60 + "\n\n[vesk:truncated]", true},
      // Alone, the 16-byte marker needs a cap of 16; below that nothing is delivered.
      {"nothing fits, cap of 16", {armed(r60)}, 16, "[vesk:truncated]", true},
      {"nothing fits, cap of 15", {armed(r60)}, 15, "", true},
      {"nothing fits, tiny cap", {armed(r60)}, 5, "", true},
      {"only the second fits", {armed(std::string(50, 'a')), armed("bb")}, 40, "bb\n\n[vesk:truncated]", true},
      {"held priority holds back the rest",
       {armed(std::string(50, 'u'), true), armed("uu", true), armed("r")},
       40,
       "uu\n\n[vesk:truncated]",
       true},
      {"zero cap", {armed("a")}, 0, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FlushPlan plan = plan_flush(c.ordered, c.cap);
    EXPECT_EQ(plan.held, c.held);
    EXPECT_EQ(flush(c.ordered, c.cap), c.text);
  }
}

TEST(PlanFlush, HandlerOutputIsCutNotHeld) {
  const std::string marker(kHandlerCutMarker);
  const std::string out = "[vesk:handler:h]\n" + std::string(100, 'z');  // 117 bytes
  struct Case {
    const char* name;
    std::vector<FlushCandidate> ordered;
    std::uint64_t cap;
    std::string text;
  };
  const Case cases[] = {
      // Room 60: cut to 28 bytes, then the 32-byte marker; 60 planned leaves no room for the flush marker.
      {"cut alone", {handler_output(out)}, 60, out.substr(0, 28) + marker},
      // Room 80 leaves 18 after the cut, so the flush marker follows.
      {"cut with flush marker", {handler_output(out)}, 78, out.substr(0, 46) + marker},
      {"room of 32 drops it", {handler_output(out)}, 32, "[vesk:truncated]"},
      {"room of 33 keeps one byte", {handler_output(out)}, 33, "[" + marker},
      // After a 10-byte entry the separator takes 2 of the room.
      {"cut after an entry",
       {armed("0123456789", true), handler_output(out)},
       50,
       "0123456789\n\n" + out.substr(0, 6) + marker},
      {"cut holds back non-priority", {handler_output(out), armed("r")}, 40, out.substr(0, 8) + marker},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(plan_flush(c.ordered, c.cap).held);
    EXPECT_EQ(flush(c.ordered, c.cap), c.text);
  }
}

TEST(PlanFlush, HandlerCutNeverSplitsACharacter) {
  // "é" is two bytes; cuts at 2 and 4 bytes would split one, so they move back by one.
  const std::string out = "a\xC3\xA9\xC3\xA9\xC3\xA9" + std::string(40, 'b');
  FlushPlan plan = plan_flush({handler_output(out)}, 34);
  ASSERT_TRUE(plan.texts[0]);
  EXPECT_EQ(*plan.texts[0], "a" + std::string(kHandlerCutMarker));
  plan = plan_flush({handler_output(out)}, 36);
  ASSERT_TRUE(plan.texts[0]);
  EXPECT_EQ(*plan.texts[0], "a\xC3\xA9" + std::string(kHandlerCutMarker));
  plan = plan_flush({handler_output("\xC3\xA9" + std::string(40, 'b'))}, 33);
  EXPECT_FALSE(plan.texts[0]);  // no boundary at or after byte 1
}

// The notice says what the cap cost: a handler output cut or lost is not an entry held
// back for a later flush.
TEST(CapNotices, SayWhatTheCapCost) {
  const std::string out = "[vesk:handler:h]\n" + std::string(100, 'z');  // 117 bytes
  const std::string held = "vesk: the {}-byte cap was reached, so at least one entry was held back.\n";
  const std::string cut = "vesk: the {}-byte cap was reached, so the output of handler `{}` was cut to fit.\n";
  const std::string dropped = "vesk: the {}-byte cap was reached, so the output of handler `{}` was dropped.\n";
  struct Case {
    const char* name;
    std::vector<FlushCandidate> ordered;
    std::uint64_t cap;
    std::vector<std::string> notices;
  };
  const Case cases[] = {
      {"everything fits", {armed("aaaa"), handler_output("hh")}, 100, {}},
      {"nothing at all", {}, 0, {}},
      {"an entry held back", {armed(std::string(60, 'a')), armed(std::string(60, 'b'))}, 100,
       {format_text(held, {"100"})}},
      {"a handler output cut, nothing held", {handler_output(out, "ctx")}, 60, {format_text(cut, {"60", "ctx"})}},
      {"a handler output dropped", {handler_output(out, "ctx")}, 32, {format_text(dropped, {"32", "ctx"})}},
      {"a cut that holds back the repository entries after it",
       {handler_output(out, "ctx"), armed("r")}, 40, {format_text(cut, {"40", "ctx"}), format_text(held, {"40"})}},
      {"two handlers: one whole, one cut", {handler_output("short", "a"), handler_output(out, "b")}, 60,
       {format_text(cut, {"60", "b"})}},
      {"a handler name is shown escaped", {handler_output(out, "x\ty")}, 60, {format_text(cut, {"60", "x\\ty"})}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cap_notices(c.ordered, plan_flush(c.ordered, c.cap), c.cap), c.notices);
  }
}

TEST(AssembleFlushText, FailedConsumptionDropsTheEntryButKeepsItsBytes) {
  const std::vector<FlushCandidate> ordered = {armed(std::string(30, 'a'), false, "gone"), armed("b", false, "kept"),
                                               armed(std::string(60, 'c'), false, "big")};
  FlushPlan plan = plan_flush(ordered, 60);
  std::set<std::string> consumed;
  std::string text = assemble_flush_text(ordered, plan, 60, [&](const FlushConsume& c) {
    consumed.insert(c.name);
    return c.name != "gone";
  });
  // 33 planned bytes leave 27: the marker still fits after the surviving entry.
  EXPECT_EQ(text, "b\n\n[vesk:truncated]");
  EXPECT_EQ(consumed, (std::set<std::string>{"gone", "kept"}));
}

// Section texts beyond the cap are measured, dropped and read again only when the
// plan takes them; what is delivered stays what a flush holding every text delivers.
TEST(FlushEntries, SectionsLeftOnDiskAreReadAgainOnlyWhenPlanned) {
  test::TestDir dir;
  test::ScopedEnv home("HOME", dir.path("home").c_str());
  test::TempState t;
  dir.write("home/.config/vesk/mine.md", std::string(30, 'u') + "\n");
  dir.write("work/.vesk/first.md", std::string(60, 'r') + " \n\n");
  dir.write("work/.vesk/huge.md", std::string(5000, 'h'));
  dir.write("work/.vesk/blank.md", std::string(5000, ' '));
  Config config;
  config.max_inject_bytes = 100;
  // The repository's first section fills the kept texts, so the user's, planned first,
  // is read again; the huge one can never fit; the blank one frames to its tag alone.
  config.sections = {Section{"first", "first.md", {}, false}, Section{"mine", "mine.md", {}, true},
                     Section{"huge", "huge.md", {}, false}, Section{"blank", "blank.md", {}, false}};
  const std::vector<Handler> no_handlers;
  Warnings warnings;
  HandlerBudget budget("session_start");
  FlushRequest request{config, t.state, "s", dir.path("work/.vesk"), no_handlers, "session_start",
                       dir.path("work"), budget, true, warnings};
  auto text = flush_entries(request);
  EXPECT_EQ(join_text(warnings, ""),
            "vesk: the 100-byte cap was reached, so at least one entry was held back.\n");
  EXPECT_EQ(text, "[vesk:mine]\n" + std::string(30, 'u') + "\n\n[vesk:blank]\n\n\n[vesk:truncated]");
}

}  // namespace
}  // namespace vesk
