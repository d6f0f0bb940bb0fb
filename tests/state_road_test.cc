// The hook road's state directory step: where the state root comes from, and the
// pass-through when there is none.
#include <gtest/gtest.h>

#include "harness.h"

namespace vesk::test {
namespace {

constexpr const char* kNoStateDir = "vesk: no state directory. Set VESK_STATE_DIR or HOME. Passing through.\n";

TEST(StateRoad, PassesThroughWithoutAStateDirectory) {
  struct Case {
    const char* name;
    std::map<std::string, std::optional<std::string>> env;
    std::string err;
  };
  const Case cases[] = {
      {"nothing set", {{"HOME", std::nullopt}, {"VESK_STATE_DIR", std::nullopt}, {"XDG_STATE_HOME", std::nullopt}},
       kNoStateDir},
      {"home not utf-8", {{"HOME", "/h\xff"}, {"VESK_STATE_DIR", std::nullopt}, {"XDG_STATE_HOME", std::nullopt}},
       kNoStateDir},
      {"empty home counts as set", {{"HOME", ""}, {"VESK_STATE_DIR", std::nullopt}, {"XDG_STATE_HOME", std::nullopt}},
       ""},
      {"xdg alone", {{"HOME", std::nullopt}, {"VESK_STATE_DIR", std::nullopt}, {"XDG_STATE_HOME", "/tmp/x"}}, ""},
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

TEST(StateRoad, NoDegradedMarkerAfterACleanLoad) {
  World world;
  RunResult r = world.hook(R"({"hook_event_name":"UserPromptSubmit","session_id":"s1"})");
  EXPECT_EQ(r.code, 0);
  EXPECT_FALSE(world.exists(world.state + "/degraded"));
}

}  // namespace
}  // namespace vesk::test
