/*
 * File operations for the state library. Most of them compare the owner of what they find with the
 * running account before trusting it. An entry that another account owns is reported through
 * note_foreign_entry. It then counts as absent, is refused, or is replaced by this account's own
 * file. parse_unsigned and append_line read and write record text.
 */
#include "state/state_file.h"

#include "platform/env.h"
#include "platform/files.h"
#include "platform/text.h"
#include "state/private_dirs.h"

namespace vesk::state_file {

std::optional<std::string> read_text(const std::string& path, std::size_t max_bytes) {
  auto text = read_text_file(path, {.max_bytes = max_bytes, .own_only = true});
  if (!text) {
    // Only an ownership refusal is noted; missing, oversized or unreadable files just come back
    // absent.
    if (text.error().kind == FileErrorKind::NotOwned) note_foreign_entry(path, text.error().owner);
    return std::nullopt;
  }
  return std::move(*text);
}

std::optional<FileStatus> own_entry(const std::string& path) {
  // Links are not followed, so the owner checked is the link's own.
  auto status = file_status(path, /*follow_links=*/false);
  if (!status) return std::nullopt;
  if (status->owner != current_user_id()) {
    note_foreign_entry(path, status->owner);
    return std::nullopt;
  }
  return status;
}

bool own_marker_exists(const std::string& path) {
  auto entry = own_entry(path);
  // A link counts only when following it reaches an entry; a dangling link is no marker.
  return entry && (entry->kind != FileKind::Link || file_status(path, /*follow_links=*/true));
}

Status remove_own(const std::string& path) {
  auto status = file_status(path, /*follow_links=*/false);
  // A status that cannot be read falls through, so remove_file reports the missing entry itself.
  if (status && status->owner != current_user_id()) {
    note_foreign_entry(path, status->owner);
    return fail(format_text("{} belongs to another account; vesk leaves it", {path}));
  }
  // Missing: the removal says so.
  return remove_file(path);
}

std::optional<std::string> own_subdirectory(const StateDir& state, std::string_view session, std::string_view name) {
  std::string dir = join_path(resolve_session_dir(state, session), name);
  auto entry = own_entry(dir);
  if (!entry) return std::nullopt;
  if (entry->kind == FileKind::Directory) return dir;
  if (entry->kind != FileKind::Link) return std::nullopt;
  auto target = file_status(dir, /*follow_links=*/true);
  if (!target || target->kind != FileKind::Directory) return std::nullopt;
  // Both the link and the directory it names must belong to this account.
  if (target->owner != current_user_id()) {
    note_foreign_entry(dir, target->owner);
    return std::nullopt;
  }
  return dir;
}

Result<bool> create_exclusive(const std::string& path, std::string_view bytes) {
  auto created = vesk::create_exclusive(path, bytes, kFileMode);
  // Errors and a real creation return as they are; only "already there" goes on to the owner
  // check.
  if (!created || *created) return created;
  auto status = file_status(path, /*follow_links=*/false);
  // An existing file of our own, or one whose status cannot be read, means this call did not
  // create it.
  if (!status || status->owner == current_user_id()) return false;
  note_foreign_entry(path, status->owner);
  if (auto written = write(path, bytes); !written) return fail(written.error());
  return true;
}

std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
  text = trim_white_space(text);
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // For 18446744073709551615, the value before the last digit is 1844674407370955161, which
    // equals (MAX-5)/10, so digit 5 passes; a last digit of 6 gives 1844674407370955160 and is
    // refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

Status append_line(const std::string& path, std::string_view record) {
  std::string line;
  // Record and newline go to append_to_file as one buffer.
  line.reserve(record.size() + 1);
  line.append(record);
  line.push_back('\n');
  return append_to_file(path, line, kFileMode);
}

}  // namespace vesk::state_file
