/*
 * Checks group reach, other-member lists and name lookups over fixed passwd and group texts
 * instead of the system's files, so every answer is predictable.
 */
#include "platform/accounts.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

// Fixture facts the cases rely on: carol's primary group is 1000 (alice's own), dave has no passwd
// entry, team lists bob twice, and the comment line must be skipped.
const AccountFiles kFiles{
    "root:x:0:0:root:/root:/bin/sh\n"
    "# a comment line\n"
    "alice:x:1000:1000::/home/alice:/bin/sh\n"
    "bob:x:1001:1001::/home/bob:/bin/sh\n"
    "carol:x:1002:1000::/home/carol:/bin/sh\n",
    "root:x:0:\n"
    "alice:x:1000:\n"
    "bob:x:1001:\n"
    "staff:x:50:alice,bob\n"
    "solo:x:60:alice\n"
    "wheel:x:10:root,alice\n"
    "empty:x:70:\n"
    "ghosts:x:80:dave\n"
    "team:x:90:bob,alice,carol,bob\n",
};

TEST(Accounts, WhoAGroupHolds) {
  struct Case {
    const char* name;
    gid_t gid;
    uid_t account;
    GroupReach reach;
    gid_t primary_group = 4242;
  };
  // The default primary_group 4242 matches no row's gid, so only the last three rows exercise the
  // rule for unlisted primary groups.
  const Case cases[] = {
      {"the own group of the account alone", 1001, 1001, GroupReach::NoOtherAccount},
      {"another account's own group", 1001, 1000, GroupReach::OtherAccount},
      {"an own group two accounts share", 1000, 1000, GroupReach::OtherAccount},
      {"another listed member", 50, 1000, GroupReach::OtherAccount},
      {"the account the only member", 60, 1000, GroupReach::NoOtherAccount},
      {"root beside the account", 10, 1000, GroupReach::NoOtherAccount},
      {"no member at all", 70, 1000, GroupReach::NoOtherAccount},
      {"a member the passwd file does not name", 80, 1000, GroupReach::OtherAccount},
      {"root asks of an account's own group", 1001, 0, GroupReach::OtherAccount},
      {"a group the file does not list", 99, 1000, GroupReach::Unknown},
      {"group 0, whoever is listed in it", 0, 1000, GroupReach::NoOtherAccount},
      {"an unlisted primary group bearing the uid", 5000, 5000, GroupReach::NoOtherAccount, 5000},
      {"an unlisted primary group of another id", 5001, 5000, GroupReach::Unknown, 5001},
      {"an unlisted group bearing the uid, not primary", 5000, 5000, GroupReach::Unknown, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(group_reach_in(kFiles, c.gid, c.account, c.primary_group), c.reach);
  }
  // A listed group with either file missing is Unknown, while group 0 is answered before any file
  // is consulted.
  EXPECT_EQ(group_reach_in({std::nullopt, kFiles.group}, 60, 1000, 1000), GroupReach::Unknown);
  EXPECT_EQ(group_reach_in({kFiles.passwd, std::nullopt}, 60, 1000, 1000), GroupReach::Unknown);
  EXPECT_EQ(group_reach_in({std::nullopt, std::nullopt}, 0, 1000, 1000), GroupReach::NoOtherAccount);
}

TEST(Accounts, TheOtherMembersOfAGroup) {
  using Names = std::vector<std::string>;
  // bob appears once despite being listed twice, alice is dropped as the account, and carol comes
  // from the group list. In the next case carol comes in through her primary group 1000.
  EXPECT_EQ(other_group_members_in(kFiles, 90, 1000), (Names{"bob", "carol"}));
  EXPECT_EQ(other_group_members_in(kFiles, 1000, 1000), (Names{"carol"}));
  EXPECT_EQ(other_group_members_in(kFiles, 10, 1000), Names{});
  EXPECT_EQ(other_group_members_in(kFiles, 80, 1000), (Names{"dave"}));
}

TEST(Accounts, Names) {
  EXPECT_EQ(account_name_in(kFiles, 1001), "bob");
  EXPECT_EQ(account_name_in(kFiles, 4242), std::nullopt);
  EXPECT_EQ(group_name_in(kFiles, 50), "staff");
  EXPECT_EQ(group_name_in(kFiles, 4242), std::nullopt);
}

}  // namespace
}  // namespace vesk
