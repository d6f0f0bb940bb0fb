// The hook road's state directory step: where the state root comes from, and the
// pass-through when there is none.
#include <gtest/gtest.h>

#include <cstdio>

#include "harness.h"

namespace vesk::test {
namespace {

constexpr const char* kNoStateDir = "vesk: no state directory. Set VESK_STATE_DIR or HOME. Passing through.\n";
constexpr const char* kNoHome =
    "vesk: no HOME, so the user config could not be read. Any guard declared there is not active.\n";

TEST(StateRoad, PassesThroughWithoutAStateDirectory) {
  struct Case {
    const char* name;
    std::map<std::string, std::optional<std::string>> env;
    std::string err;
  };
  const Case cases[] = {
      {"nothing set", {{"HOME", std::nullopt}, {"VESK_STATE_DIR", std::nullopt}, {"XDG_STATE_HOME", std::nullopt}},
       std::string(kNoHome) + kNoStateDir},
      {"home not utf-8", {{"HOME", "/h\xff"}, {"VESK_STATE_DIR", std::nullopt}, {"XDG_STATE_HOME", std::nullopt}},
       std::string(kNoHome) + kNoStateDir},
      // An empty HOME names no directory: no state lands in the working directory.
      {"empty home counts as unset", {{"HOME", ""}, {"VESK_STATE_DIR", std::nullopt}, {"XDG_STATE_HOME", std::nullopt}},
       std::string(kNoHome) + kNoStateDir},
      {"empty home and empty xdg", {{"HOME", ""}, {"VESK_STATE_DIR", std::nullopt}, {"XDG_STATE_HOME", ""}},
       std::string(kNoHome) + kNoStateDir},
      // A relative XDG_STATE_HOME lies under the working directory, inside the world.
      {"xdg alone", {{"HOME", std::nullopt}, {"VESK_STATE_DIR", std::nullopt}, {"XDG_STATE_HOME", "xdg-state"}},
       kNoHome},
  };
  const char* payloads[] = {
      R"({"hook_event_name":"SessionStart","session_id":"s1"})",
      R"({"hook_event_name":"Stop"})",
      R"({"vesk_event":"prompt","session_id":"s1"})",
  };
  for (const auto& c : cases) {
    for (const char* payload : payloads) {
      SCOPED_TRACE(std::string(c.name) + " " + payload);
      World world;
      world.env = c.env;
      RunResult r = world.hook(payload);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, c.err);
      EXPECT_EQ(r.code, 0);
    }
  }
}

TEST(StateRoad, DegradedMarkerFollowsABrokenLoadAndStays) {
  World world;
  const std::string payload = R"({"hook_event_name":"UserPromptSubmit","session_id":"s1"})";
  EXPECT_EQ(world.hook(payload).code, 0);
  EXPECT_FALSE(world.exists(world.state + "/degraded"));
  world.write(".vesk/vesk.yml", "reminders: [unclosed\n");
  EXPECT_EQ(world.hook(payload).code, 0);
  EXPECT_TRUE(world.exists(world.state + "/degraded"));
  // A later clean load leaves the marker for a person to remove.
  ASSERT_EQ(std::remove(world.path(".vesk/vesk.yml").c_str()), 0);
  RunResult clean = world.hook(payload);
  EXPECT_EQ(clean.err, "");
  EXPECT_TRUE(world.exists(world.state + "/degraded"));
}

TEST(StateRoad, NoMarkerWithoutAStateDirectory) {
  World world;
  world.env = {{"VESK_STATE_DIR", std::nullopt}, {"XDG_STATE_HOME", std::nullopt}, {"HOME", std::nullopt}};
  world.write(".vesk/vesk.yml", "reminders: [unclosed\n");
  RunResult r = world.hook(R"({"hook_event_name":"Stop","session_id":"s1"})");
  EXPECT_EQ(r.code, 0);
  EXPECT_TRUE(r.err.ends_with(kNoStateDir)) << r.err;
  EXPECT_FALSE(world.exists(world.state + "/degraded"));
}

}  // namespace
}  // namespace vesk::test
