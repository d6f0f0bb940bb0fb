#include "guard/guard_step.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/files.h"
#include "state/state_test_support.h"

namespace vesk {
namespace {

using test::TempState;

GuardVerdict verdict(const std::string& guard) { return {guard, "vesk: refused by the guard `" + guard + "`.", 0}; }

std::vector<std::string> names_in(const TempState& t, const std::string& dir) {
  auto names = list_directory(t.file("s", dir)).value_or(std::vector<std::string>{});
  std::sort(names.begin(), names.end());
  return names;
}

// A call waived by two grants, one of whose claims another call took over before the
// call went through: it is judged without that grant, so it is refused with that
// guard's text, no "allowed once" note is written, and the grant it still held is back
// for the next call, whichever of the two was spent first.
TEST(GrantClaims, ACallWhoseClaimWasTakenOverIsRefused) {
  for (int lost : {0, 1}) {
    SCOPED_TRACE("claim lost: " + std::to_string(lost));
    TempState t;
    const std::string guards[] = {"first", "second"};
    for (const std::string& guard : guards) ASSERT_TRUE(write_allow_grant(t.state, "s", guard));
    GrantClaims grants;
    for (const std::string& guard : guards) ASSERT_TRUE(grants.claim(verdict(guard), t.state, "s"));
    // The other call moves the claim to a name of its own, as a takeover does.
    const std::string claim = "." + guards[lost] + ".claimed-" + std::to_string(::getpid());
    ASSERT_TRUE(rename_file(t.file("s", "allow/" + claim), t.file("s", "allow/.taken")));

    Warnings warnings{"earlier\n"};
    EXPECT_FALSE(grants.spend(warnings));
    EXPECT_EQ(warnings, (Warnings{"earlier\n", verdict(guards[lost]).text + "\n"}));
    EXPECT_EQ(names_in(t, "allow"), (std::vector<std::string>{".taken", guards[1 - lost]}));
  }
}

TEST(GrantClaims, SpentGrantsAreGoneWithANoteEach) {
  TempState t;
  ASSERT_TRUE(write_allow_grant(t.state, "s", "first"));
  ASSERT_TRUE(write_allow_grant(t.state, "s", "second"));
  GrantClaims grants;
  ASSERT_TRUE(grants.claim(verdict("first"), t.state, "s"));
  ASSERT_TRUE(grants.claim(verdict("second"), t.state, "s"));
  ASSERT_TRUE(grants.claim(verdict("first"), t.state, "s"));  // a second guard of the same name
  EXPECT_FALSE(grants.claim(verdict("third"), t.state, "s"));
  Warnings warnings;
  EXPECT_TRUE(grants.spend(warnings));
  EXPECT_EQ(warnings, (Warnings{"vesk: the guard `first` would have refused this call. Allowed once by the user.\n",
                                "vesk: the guard `second` would have refused this call. Allowed once by the user.\n"}));
  EXPECT_EQ(names_in(t, "allow"), std::vector<std::string>{});
}

}  // namespace
}  // namespace vesk
