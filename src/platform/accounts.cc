#include "platform/accounts.h"

#include <unistd.h>

#include <charconv>
#include <vector>

#include "platform/files.h"
#include "platform/text.h"

namespace vesk {
namespace {

// Larger files than this are taken as unreadable: the answers turn Unknown.
constexpr std::size_t kMaxAccountFileBytes = 16 * 1048576;

std::optional<unsigned long> parse_id(std::string_view text) {
  unsigned long value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// The pieces of a text between the separators.
std::vector<std::string_view> pieces_of(std::string_view text, char separator) {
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

GroupReach group_reach_in(const AccountFiles& files, gid_t gid, uid_t account) {
  if (!files.passwd || !files.group) return GroupReach::Unknown;
  const std::optional<std::string> own_name = account_name_in(files, account);
  // Root can write whatever it likes, so its presence lets no one new in.
  auto is_someone_else = [&](std::string_view name) {
    return !name.empty() && name != "root" && (!own_name || name != *own_name);
  };
  bool listed = false;
  bool other = false;
  for_each_entry(*files.group, [&](const std::vector<std::string_view>& fields) {
    if (fields.size() < 4 || parse_id(fields[2]) != gid) return false;
    listed = true;
    for (std::string_view member : pieces_of(fields[3], ',')) other = other || is_someone_else(member);
    return other;
  });
  if (!listed) return GroupReach::Unknown;
  if (other) return GroupReach::OtherAccount;
  // An account whose own group it is belongs to it without being listed.
  for_each_entry(*files.passwd, [&](const std::vector<std::string_view>& fields) {
    if (fields.size() < 4 || parse_id(fields[3]) != gid) return false;
    const std::optional<unsigned long> uid = parse_id(fields[2]);
    other = !uid || (*uid != account && *uid != 0);
    return other;
  });
  return other ? GroupReach::OtherAccount : GroupReach::NoOtherAccount;
}

std::optional<std::string> account_name(uid_t uid) { return account_name_in(local_account_files(), uid); }

std::optional<std::string> group_name(gid_t gid) { return group_name_in(local_account_files(), gid); }

GroupReach group_reach(gid_t gid, uid_t account) { return group_reach_in(local_account_files(), gid, account); }

std::string account_label(uid_t uid) { return account_name(uid).value_or(std::to_string(uid)); }

std::string describe_account(uid_t uid) {
  const std::string id = "uid " + std::to_string(uid);
  auto name = account_name(uid);
  return name && is_valid_utf8(*name) ? *name + " (" + id + ")" : id;
}

}  // namespace vesk
