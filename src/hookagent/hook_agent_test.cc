/*
 * Checks the short deadline notation on sample values, and that an empty command fails before any
 * launch.
 */
#include "hookagent/hook_agent.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

TEST(FormatDeadline, ShortNotation) {
  using std::chrono::milliseconds;
  // 1010 and 1001 show that trailing zeros of the fraction drop while leading zeros stay; 999
  // stays in milliseconds.
  const std::pair<long, const char*> cases[] = {{600000, "600s"}, {1500, "1.5s"}, {1000, "1s"},
                                                {1001, "1.001s"}, {1010, "1.01s"}, {999, "999ms"},
                                                {0, "0ms"}};
  for (const auto& [ms, text] : cases) EXPECT_EQ(format_deadline(milliseconds(ms)), text) << ms;
}

TEST(RunWithDeadline, EmptyCommand) {
  auto run = run_with_deadline({}, std::nullopt, "/", std::chrono::milliseconds(100), {});
  ASSERT_FALSE(run.has_value());
  EXPECT_EQ(run.error(), "an empty command");
}

}  // namespace
}  // namespace vesk
