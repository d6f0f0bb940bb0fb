/*
 * Each test gets a fresh temporary state root and one session, `s1`. Through process_hook_event or
 * arm_tool_call_cadences it counts events and arms entries, then checks the pending markers and
 * ledger counts left behind. Cadences of zero are never armed. A later crossing overwrites an
 * undelivered one. Tool calls count once per textual id, and an event without a session writes
 * nothing at all.
 */
#include "hook/counting.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "hook/flush.h"
#include "state/ledger.h"
#include "state/markers.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

// A throwaway state root and one session in it.
class CountingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "vesk-counting-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place and returns null on failure, and ASSERT stops SetUp so
    // no test runs without a root.
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    state_.path = templ;
  }
  void TearDown() override { fs::remove_all(state_.path); }

  HookEvent event(EventKindTag tag, Json payload = Json::object()) const {
    HookEvent e;
    e.session_id = session_;
    e.kind.tag = tag;
    e.payload = std::move(payload);
    return e;
  }
  std::optional<std::string> process(const HookEvent& e) {
    Warnings warnings;
    HandlerBudget budget(event_kind_name(e.kind));
    // The repository config directory and cwd both sit under the state root, and each call gets a
    // fresh budget named from the event's kind.
    return process_hook_event(e, config_, state_, state_.path + "/.vesk", handlers_, state_.path, budget, warnings);
  }
  std::optional<std::uint64_t> pending(const std::string& name) const {
    return read_pending_marker(state_, session_, name);
  }

  StateDir state_;
  std::string session_ = "s1";
  Config config_;
  std::vector<Handler> handlers_;
};

TEST_F(CountingTest, CrossingsArmEveryKindOfEntry) {
  config_.reminders = {{"one", {1, std::nullopt}, "t", false}, {"zero", {0, std::nullopt}, "t", false},
                       {"three", {3, std::nullopt}, "t", false}};
  config_.sections = {{"sec", "sec.md", {2, std::nullopt}, false}};
  Handler handler;
  handler.name = "h";
  handler.every.tool_calls = 2;
  handlers_ = {handler};
  using Crossing = std::optional<std::uint64_t>;
  // At n=4 `three` still reads 1, from its crossing at 3, since 4 % 3 != 0. At n=6 it becomes 2.
  for (std::uint64_t n = 1; n <= 6; ++n) {
    SCOPED_TRACE(n);
    arm_tool_call_cadences(config_, handlers_, state_, session_, n);
    EXPECT_EQ(pending("one"), Crossing(n));
    EXPECT_EQ(pending("zero"), std::nullopt);
    // A later crossing overwrites an undelivered one.
    EXPECT_EQ(pending("three"), n >= 3 ? Crossing(n / 3) : std::nullopt);
    EXPECT_EQ(pending("sec"), n >= 2 ? Crossing(n / 2) : std::nullopt);
    EXPECT_EQ(pending("h"), n >= 2 ? Crossing(n / 2) : std::nullopt);
  }
}

TEST_F(CountingTest, PromptsArmByTheirOwnUnitAndFlush) {
  config_.reminders = {{"p", {std::nullopt, 2}, "every other prompt", false}, {"t", {1, std::nullopt}, "t", false}};
  EXPECT_EQ(process(event(EventKindTag::Prompt)), std::nullopt);
  // The second prompt crosses cadence 2, and the same flush delivers and consumes `p`. `t` counts
  // only tool calls, so it is never armed.
  EXPECT_EQ(process(event(EventKindTag::Prompt)), "[vesk:p] every other prompt");
  EXPECT_EQ(pending("p"), std::nullopt);
  EXPECT_EQ(pending("t"), std::nullopt);
  EXPECT_EQ(count_ledger_units(state_, session_), (LedgerCounts{0, 2}));
}

TEST_F(CountingTest, ToolCallsCountOncePerTextualId) {
  config_.reminders = {{"r", {1, std::nullopt}, "t", false}};
  EXPECT_FALSE(process(event(EventKindTag::ToolCall, {{"tool_use_id", "a"}})));
  EXPECT_EQ(pending("r"), 1u);
  process(event(EventKindTag::ToolCall, {{"tool_use_id", "a"}}));
  // A numeric id, a missing member and a non-object payload are all not counted, and neither is
  // the repeated "a".
  process(event(EventKindTag::ToolCall, {{"tool_use_id", 5}}));
  process(event(EventKindTag::ToolCall));
  process(event(EventKindTag::ToolCall, Json::array()));
  EXPECT_EQ(count_ledger_units(state_, session_).tool_calls, 1u);
  EXPECT_EQ(pending("r"), 1u);
  // An empty string is still a textual id, so it counts as the second call.
  process(event(EventKindTag::ToolCall, {{"tool_use_id", ""}}));
  EXPECT_EQ(pending("r"), 2u);
}

TEST_F(CountingTest, NoSessionWritesNothing) {
  config_.reminders = {{"r", {1, 1}, "t", false}};
  for (auto tag : {EventKindTag::SessionStart, EventKindTag::Prompt, EventKindTag::ToolCall, EventKindTag::ToolBatch,
                   EventKindTag::Stop}) {
    HookEvent e = event(tag, {{"tool_use_id", "a"}});
    e.session_id.reset();
    EXPECT_FALSE(process(e));
  }
  EXPECT_TRUE(fs::is_empty(state_.path));
}

}  // namespace
}  // namespace vesk
