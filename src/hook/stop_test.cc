/*
 * Checks three parts of the stop step: the refusal text a hold produces, which stop payloads begin
 * a new streak of refused stops, and two fixed values. The case tables show the expected behaviour
 * at its edges.
 */
#include "hook/stop.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

TEST(FormatHoldRefusal, SuffixCountsDownToTheLastRefusal) {
  struct Case {
    std::optional<std::uint32_t> times;
    std::uint32_t refused;
    std::string suffix;
  };
  // With `times` set, the suffix counts the refusals left as times - refused - 1, floored at zero.
  // For example, 3 and 0 gives 2 more, and 3 and 2 gives the last refusal. The two maximum-value
  // rows show that neither the subtraction nor the floor wraps around.
  const Case cases[] = {
      {std::nullopt, 0, ""},
      {std::nullopt, 40, ""},
      {3, 0, " (2 more, then it lets go)"},
      {3, 1, " (1 more, then it lets go)"},
      {3, 2, " (the next stop goes through)"},
      {3, 7, " (the next stop goes through)"},  // floored at 0
      {4294967295u, 4294967295u, " (the next stop goes through)"},
      {4294967295u, 0, " (4294967294 more, then it lets go)"},
  };
  for (const auto& c : cases) {
    Hold hold{"goal", "The build is green.", c.times, c.refused};
    EXPECT_EQ(format_hold_refusal(hold), "vesk: held by `goal`" + c.suffix +
                                             ". Clear it with `vesk remind --clear --id goal` once it is true.\n\n"
                                             "The build is green.\n");
  }
}

// Only the host's own word that this stop continues no refused one starts a new streak.
TEST(StopStep, NewStreakOnlyWhenTheHostSaysSo) {
  EXPECT_TRUE(starts_new_stop_streak(parse_json(R"({"stop_hook_active":false})").value()));
  // Only a literal JSON false starts a streak. An absent member, true, the string "false", null, 0
  // and a non-object payload all count as a continued streak.
  for (const char* payload : {R"({})", R"({"stop_hook_active":true})", R"({"stop_hook_active":"false"})",
                              R"({"stop_hook_active":null})", R"({"stop_hook_active":0})", R"([false])"}) {
    EXPECT_FALSE(starts_new_stop_streak(parse_json(payload).value())) << payload;
  }
}

TEST(StopStep, Constants) {
  EXPECT_EQ(make_default_hold_id(), "hold");
  EXPECT_TRUE(always_pending("anything"));
  EXPECT_TRUE(always_pending(""));
}

}  // namespace
}  // namespace vesk
