/*
 * Answers account and group questions by scanning the texts of /etc/passwd and /etc/group, which
 * are read once per process on first use. Each *_in function works on a given AccountFiles. The
 * plain versions pass the cached system texts, and group_reach also passes the effective group id
 * as the primary group. Entries are split on ':' and matched by their numeric id field. A missing
 * file yields no name or Unknown. For root, foreign_base_owner finds the account owning a base
 * directory, and foreign_base_advice words the refusal.
 */
#include "platform/accounts.h"

#include <unistd.h>

#include <charconv>
#include <vector>

#include "platform/files.h"
#include "platform/shell_quote.h"
#include "platform/text.h"

namespace vesk {
namespace {

// Larger files than this are taken as unreadable: the answers turn Unknown.
constexpr std::size_t kMaxAccountFileBytes = 16 * 1048576;

// Only an all-digit decimal that fits unsigned long is accepted: "1000" gives 1000, while "",
// "10x", "-1", "+1" and overflowing text give nullopt. A nullopt never equals an id, so entries
// with a bad id field are skipped.
std::optional<unsigned long> parse_id(std::string_view text) {
  unsigned long value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// The pieces of a text between the separators.
std::vector<std::string_view> pieces_of(std::string_view text, char separator) {
  // Empty pieces are kept, so field positions stay fixed: "a::b" gives three pieces and "" gives
  // one empty piece.
  std::vector<std::string_view> pieces;
  for (std::size_t start = 0;;) {
    const std::size_t at = text.find(separator, start);
    pieces.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return pieces;
    start = at + 1;
  }
}

// Calls `visit` with the fields of each entry (comment and blank lines skipped) until it
// answers true.
template <class Visit>
void for_each_entry(std::string_view text, Visit visit) {
  for (std::string_view line : split_lines(text, LineEnding::TextFile)) {
    if (line.empty() || line.starts_with('#')) continue;
    if (visit(pieces_of(line, ':'))) return;
  }
}

// The name of the entry whose third field is `id` ("name:x:id:...").
std::optional<std::string> name_with_id(const std::optional<std::string>& text, unsigned long id) {
  // The first entry bearing the id wins; later entries with the same id are not looked at.
  std::optional<std::string> name;
  if (!text) return name;
  for_each_entry(*text, [&](const std::vector<std::string_view>& fields) {
    if (fields.size() < 3 || parse_id(fields[2]) != id) return false;
    name = std::string(fields[0]);
    return true;
  });
  return name;
}

}  // namespace

const AccountFiles& local_account_files() {
  // A function-local static, initialised once even across threads. A file that cannot be read, or
  // is over the size cap, stays nullopt for the life of the process.
  static const AccountFiles files = [] {
    AccountFiles read;
    if (auto text = read_text_file("/etc/passwd", {kMaxAccountFileBytes})) read.passwd = std::move(*text);
    if (auto text = read_text_file("/etc/group", {kMaxAccountFileBytes})) read.group = std::move(*text);
    return read;
  }();
  return files;
}

std::optional<std::string> account_name_in(const AccountFiles& files, uid_t uid) {
  return name_with_id(files.passwd, uid);
}

std::optional<std::string> group_name_in(const AccountFiles& files, gid_t gid) {
  return name_with_id(files.group, gid);
}

std::vector<std::string> other_group_members_in(const AccountFiles& files, gid_t gid, uid_t account) {
  std::vector<std::string> members;
  if (!files.group) return members;
  // The account is left out by name among the listed members, and by number among the passwd
  // entries below.
  const std::optional<std::string> own_name = account_name_in(files, account);
  auto add = [&](const std::string& name) {
    if (name.empty() || name == "root" || (own_name && name == *own_name)) return;
    for (const std::string& member : members) {
      if (member == name) return;
    }
    members.push_back(name);
  };
  // Only the first group entry with this gid supplies listed members; returning true stops the
  // scan.
  for_each_entry(*files.group, [&](const std::vector<std::string_view>& fields) {
    if (fields.size() < 4 || parse_id(fields[2]) != gid) return false;
    for (std::string_view member : pieces_of(fields[3], ',')) add(std::string(member));
    return true;
  });
  if (!files.passwd) return members;
  // An account whose own group it is belongs to it without being listed.
  for_each_entry(*files.passwd, [&](const std::vector<std::string_view>& fields) {
    // Every passwd entry is visited (the lambda always answers false). Those whose primary group
    // is gid are added, except the account itself and uid 0, checked by number. A nameless entry
    // shows as "uid N".
    if (fields.size() < 4 || parse_id(fields[3]) != gid) return false;
    const std::optional<unsigned long> uid = parse_id(fields[2]);
    if (uid && (*uid == account || *uid == 0)) return false;
    add(fields[0].empty() ? "uid " + std::string(fields[2]) : std::string(fields[0]));
    return false;
  });
  return members;
}

GroupReach group_reach_in(const AccountFiles& files, gid_t gid, uid_t account, gid_t primary_group) {
  // Root can write whatever it likes, so its group lets no one new in.
  if (gid == 0) return GroupReach::NoOtherAccount;
  bool listed = false;
  if (files.group) {
    // The scan stops at the first entry with four fields and this gid, so `listed` ends true only
    // when such an entry exists.
    for_each_entry(*files.group, [&](const std::vector<std::string_view>& fields) {
      listed = fields.size() >= 4 && parse_id(fields[2]) == gid;
      return listed;
    });
  }
  if (!listed) {
    // An unlisted group is the account's own only when it is both its primary group and equal to
    // its uid. Example: gid 5000, uid 5000, primary 5000 gives NoOtherAccount; with primary 100 it
    // gives Unknown.
    return gid == primary_group && gid == account ? GroupReach::NoOtherAccount : GroupReach::Unknown;
  }
  // Without passwd, the accounts whose primary group this is cannot be counted.
  if (!files.passwd) return GroupReach::Unknown;
  return other_group_members_in(files, gid, account).empty() ? GroupReach::NoOtherAccount : GroupReach::OtherAccount;
}

std::optional<std::string> account_name(uid_t uid) { return account_name_in(local_account_files(), uid); }

std::optional<std::string> group_name(gid_t gid) { return group_name_in(local_account_files(), gid); }

GroupReach group_reach(gid_t gid, uid_t account) {
  return group_reach_in(local_account_files(), gid, account, ::getegid());
}

std::vector<std::string> other_group_members(gid_t gid, uid_t account) {
  return other_group_members_in(local_account_files(), gid, account);
}

std::string account_label(uid_t uid) { return account_name(uid).value_or(std::to_string(uid)); }

std::string describe_account(uid_t uid) {
  const std::string id = "uid " + std::to_string(uid);
  auto name = account_name(uid);
  // A name that is not valid UTF-8 is left out, leaving "uid N".
  return name && is_valid_utf8(*name) ? *name + " (" + id + ")" : id;
}

// Only an effective uid of 0 asks. The walk climbs until a path exists. Example: with
// "/home/alice/.config" missing and "/home/alice" owned by 1000, the answer is 1000. A root-owned
// path gives nullopt.
std::optional<uid_t> foreign_base_owner(const std::string& base) {
  if (::geteuid() != 0 || base.empty()) return std::nullopt;
  // The nearest part of the path that exists decides: a missing XDG directory under
  // the account's HOME is the account's too.
  for (std::string path = base;; path = containing_directory(path)) {
    if (auto status = file_status(path, /*follow_links=*/true)) {
      if (status->owner == 0) return std::nullopt;
      return status->owner;
    }
    // Stops at "/", at ".", or when the containing directory no longer changes the path.
    if (path == "/" || path == "." || path == containing_directory(path)) return std::nullopt;
  }
}

std::string foreign_base_advice(const std::string& base, uid_t owner) {
  const std::optional<std::string> name = account_name(owner);
  // Without a usable name the account is given as "#<uid>", which `sudo -u` takes as a numeric id.
  const std::string as = shell_quote(name && is_valid_utf8(*name) ? *name : "#" + std::to_string(owner), "-_.");
  return format_text(
      "{} belongs to {}, and vesk running as root creates and changes nothing there. Run vesk as that account "
      "(`sudo -u {} vesk …`) or with `sudo -H`, which gives root its own HOME.",
      {base, describe_account(owner), as});
}

}  // namespace vesk
