// Accounts and groups as the system's local files (/etc/passwd, /etc/group) name them.
// Directories kept elsewhere (LDAP, NIS) are not asked: where the files are silent, the
// answer says so.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace vesk {

// Whether a group holds an account other than a given one.
enum class GroupReach {
  NoOtherAccount,  // the files show no account in it but the given one (or root, who can write anyway)
  OtherAccount,    // a listed member, or an account whose own group it is
  Unknown,         // /etc/group does not list the group, or the files cannot be read
};

// The two files' texts, read once per process and only when first asked.
struct AccountFiles {
  std::optional<std::string> passwd;
  std::optional<std::string> group;
};
const AccountFiles& local_account_files();

// The answers over given texts, so that they can be tested without the system's files.
std::optional<std::string> account_name_in(const AccountFiles& files, uid_t uid);
std::optional<std::string> group_name_in(const AccountFiles& files, gid_t gid);
GroupReach group_reach_in(const AccountFiles& files, gid_t gid, uid_t account);

// The same over the system's files.
std::optional<std::string> account_name(uid_t uid);
std::optional<std::string> group_name(gid_t gid);
GroupReach group_reach(gid_t gid, uid_t account);

// An account's name, or its number where no name is known.
std::string account_label(uid_t uid);
// An account as a person knows it: "alice (uid 1000)", or "uid 1000" when no entry names it.
std::string describe_account(uid_t uid);

}  // namespace vesk
