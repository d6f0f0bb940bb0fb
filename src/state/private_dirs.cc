#include "state/private_dirs.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/accounts.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/shell_quote.h"
#include "platform/text.h"
#include "state/state_file.h"

namespace vesk {
namespace {

constexpr mode_t kOthersBits = 077;

bool owned_by_self(const std::string& path) {
  auto status = file_status(path, /*follow_links=*/false);
  return status && status->owner == current_user_id();
}

// The highest of vesk's own directories, from `dir` up, that root made where this
// account's own directory holds it: an elevated run left it, and it is this account's to
// take back whole. Absent when none is (another account's directory is not the user's to
// take, and a tree above that is not this account's is not vesk's to name).
std::optional<std::string> reclaimable_from_root(const StateDir& state, const std::string& dir) {
  if (current_user_id() == 0) return std::nullopt;
  std::vector<std::string> chain = {dir};
  if (containing_directory(dir) != state.path) chain.push_back(containing_directory(dir));
  if (state.own_root) {
    chain.push_back(state.path);
    chain.push_back(containing_directory(state.path));
  }
  std::optional<std::string> highest;
  for (const std::string& path : chain) {
    auto status = file_status(path, /*follow_links=*/false);
    if (!status || status->kind != FileKind::Directory || status->owner != 0) break;
    if (owned_by_self(containing_directory(path))) highest = path;
  }
  return highest;
}

std::string foreign_directory(const StateDir& state, const std::string& dir, uid_t owner) {
  std::string text = format_text("{} belongs to {}, not to this account", {dir, describe_account(owner)});
  if (owner != 0) return text;
  if (auto reclaim = reclaimable_from_root(state, dir)) {
    text += format_text(" (`sudo chown -R {} {}` gives it back to this account)",
                        {account_label(current_user_id()), shell_quote_path(*reclaim)});
  }
  return text;
}

// Closes a directory of vesk's own that others could enter: never through a link, and
// never one that another account owns (that is not vesk's to change).
void close_directory(const std::string& dir) {
  auto status = file_status(dir, /*follow_links=*/false);
  if (!status || status->kind != FileKind::Directory || status->owner != current_user_id()) return;
  if ((status->mode & kOthersBits) != 0) (void)set_file_mode(dir, state_file::kDirectoryMode);
}

// vesk's own directories above a session directory: a root that vesk names itself and
// its `vesk` parent. A VESK_STATE_DIR, the XDG or HOME base and everything above them are
// the user's, whatever their modes.
void close_own_parents(const StateDir& state) {
  if (!state.own_root) return;
  close_directory(state.path);
  close_directory(containing_directory(state.path));
}

// The directories of a session that vesk makes below it.
constexpr std::string_view kSessionSubdirectories[] = {"holds", "allow", "released"};

// Noted entries, each once per process, and the lines not yet taken.
struct ForeignEntryNotes {
  std::vector<std::string> noted;
  std::vector<std::string> untaken;
};

ForeignEntryNotes& foreign_entry_notes() {
  static ForeignEntryNotes notes;
  return notes;
}

}  // namespace

void note_foreign_entry(const std::string& path, uid_t owner) {
  ForeignEntryNotes& notes = foreign_entry_notes();
  if (std::find(notes.noted.begin(), notes.noted.end(), path) != notes.noted.end()) return;
  notes.noted.push_back(path);
  notes.untaken.push_back(format_text("vesk: ignoring {}: {} made it, not this account.\n",
                                      {escape_control_characters(path), describe_account(owner)}));
}

std::vector<std::string> take_foreign_entry_notes() { return std::exchange(foreign_entry_notes().untaken, {}); }

namespace state_file {

Status make_directory(const StateDir& state, std::string_view session, std::string_view subdirectory) {
  const std::string session_dir = resolve_session_dir(state, session);
  const std::string dir = subdirectory.empty() ? session_dir : join_path(session_dir, subdirectory);
  if (auto entry = file_status(dir, /*follow_links=*/false)) {
    // Never used through another account's link, nor a link to another account's directory.
    if (entry->owner != current_user_id()) return fail(foreign_directory(state, dir, entry->owner));
    if (entry->kind == FileKind::Directory) return {};
    auto target = file_status(dir, /*follow_links=*/true);
    if (entry->kind == FileKind::Link && target && target->kind == FileKind::Directory) {
      if (target->owner != current_user_id()) return fail(foreign_directory(state, dir, target->owner));
      return {};
    }
  }
  if (auto made = make_directories(dir, kDirectoryMode); !made) return made;
  // Made just now, perhaps in a session directory that appeared a moment ago or under
  // directories of an older, looser tree.
  if (auto status = file_status(session_dir, /*follow_links=*/true); status && status->owner != current_user_id()) {
    return fail(foreign_directory(state, session_dir, status->owner));
  }
  close_own_parents(state);
  return {};
}

Status make_root_directory(const StateDir& state) {
  if (is_directory(state.path)) return {};
  if (auto made = make_directories(state.path, kDirectoryMode); !made) return made;
  close_own_parents(state);
  return {};
}

}  // namespace state_file

Result<SessionDirectory> open_session_directory(const StateDir& state, std::string_view session) {
  const std::string dir = resolve_session_dir(state, session);
  auto entry = file_status(dir, /*follow_links=*/false);
  if (!entry) return SessionDirectory::Missing;
  const uid_t self = current_user_id();
  if (entry->owner != self) return fail(foreign_directory(state, dir, entry->owner));
  if (entry->kind == FileKind::Link) {
    // A link the user made: the directory it names must be theirs too, and is theirs to
    // keep as they set it.
    auto target = file_status(dir, /*follow_links=*/true);
    if (!target) return SessionDirectory::Missing;
    if (target->owner != self) return fail(foreign_directory(state, dir, target->owner));
    return SessionDirectory::Present;
  }
  if (entry->kind == FileKind::Directory && (entry->mode & kOthersBits) != 0) {
    close_directory(dir);
    for (std::string_view name : kSessionSubdirectories) close_directory(join_path(dir, name));
    close_own_parents(state);
  }
  return SessionDirectory::Present;
}

}  // namespace vesk
