// Accounts and groups as the system's local files (/etc/passwd, /etc/group) name them.
// Directories kept elsewhere (LDAP, NIS) are not asked: where the files are silent, the
// answer says so.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

// Whether a group holds an account other than a given one.
enum class GroupReach {
  NoOtherAccount,  // the files show no account in it but the given one (or root, who can write anyway)
  OtherAccount,    // a listed member, or an account whose own group it is
  Unknown,         // /etc/group does not list the group, or the files cannot be read
};

// Group 0 is root's, whoever the files list in it (an image whose files are `root:0`
// with group bits as the owner's). A group the files do not list is the account's own
// when it is its primary group and bears its uid: a per-user group a directory service
// (LDAP) serves.

// The two files' texts, read once per process and only when first asked.
struct AccountFiles {
  std::optional<std::string> passwd;
  std::optional<std::string> group;
};
const AccountFiles& local_account_files();

// The answers over given texts, so that they can be tested without the system's files.
std::optional<std::string> account_name_in(const AccountFiles& files, uid_t uid);
std::optional<std::string> group_name_in(const AccountFiles& files, gid_t gid);
GroupReach group_reach_in(const AccountFiles& files, gid_t gid, uid_t account, gid_t primary_group);
// The names of the accounts in the group besides the given one and root (listed members,
// then those whose own group it is), each once; a member without a passwd entry too.
std::vector<std::string> other_group_members_in(const AccountFiles& files, gid_t gid, uid_t account);

// The same over the system's files.
std::optional<std::string> account_name(uid_t uid);
std::optional<std::string> group_name(gid_t gid);
// The account's primary group is this process's.
GroupReach group_reach(gid_t gid, uid_t account);
std::vector<std::string> other_group_members(gid_t gid, uid_t account);

// An account's name, or its number where no name is known.
std::string account_label(uid_t uid);
// An account as a person knows it: "alice (uid 1000)", or "uid 1000" when no entry names it.
std::string describe_account(uid_t uid);

// When this process runs as root and `base` (HOME, or the XDG directory in use) belongs
// to another account, or lies where nothing exists yet below a directory that does:
// that account. Root then creates and changes nothing under it, so that the account is
// never left with files it cannot change in its own HOME.
std::optional<uid_t> foreign_base_owner(const std::string& base);

// The one text for every refusal there: "{base} belongs to {account}, and vesk running
// as root creates and changes nothing there. Run vesk as that account (`sudo -u {name}
// vesk …`) or with `sudo -H`, which gives root its own HOME." (no trailing line break).
std::string foreign_base_advice(const std::string& base, uid_t owner);

}  // namespace vesk
