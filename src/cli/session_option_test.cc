/*
 * Checks the order resolve_cli_session follows: an option, even an empty one, wins over the
 * environment; then a non-empty VESK_SESSION_ID; then the host's variable; else none, with a fixed
 * advice text.
 */
#include "cli/session_option.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace vesk {
namespace {

TEST(SessionOption, CliSession) {
  ::setenv("VESK_SESSION_ID", "", 1);
  ::setenv("CLAUDE_CODE_SESSION_ID", "cc", 1);
  // VESK_SESSION_ID is set but empty, so the host's variable is taken.
  EXPECT_EQ(resolve_cli_session(std::nullopt), "cc");
  EXPECT_EQ(resolve_cli_session(std::string("")), "");
  ::setenv("VESK_SESSION_ID", "v", 1);
  EXPECT_EQ(resolve_cli_session(std::nullopt), "v");
  ::unsetenv("VESK_SESSION_ID");
  ::unsetenv("CLAUDE_CODE_SESSION_ID");
  EXPECT_EQ(resolve_cli_session(std::nullopt), std::nullopt);
  EXPECT_EQ(no_session_error(),
            "no session. Pass --session, or set VESK_SESSION_ID or the host's variable "
            "(CLAUDE_CODE_SESSION_ID for claude-code).");
}

}  // namespace
}  // namespace vesk
