#include "state/private_dirs.h"

#include <string>

#include "platform/accounts.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/text.h"
#include "state/state_file.h"

namespace vesk {
namespace {

constexpr mode_t kOthersBits = 077;

std::string foreign_directory(const std::string& dir, uid_t owner) {
  return format_text("{} belongs to {}, not to this account", {dir, describe_account(owner)});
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

}  // namespace

namespace state_file {

Status make_directory(const StateDir& state, std::string_view session, std::string_view subdirectory) {
  const std::string session_dir = resolve_session_dir(state, session);
  const std::string dir = subdirectory.empty() ? session_dir : join_path(session_dir, subdirectory);
  if (auto status = file_status(dir, /*follow_links=*/true); status && status->kind == FileKind::Directory) {
    if (status->owner != current_user_id()) return fail(foreign_directory(dir, status->owner));
    return {};
  }
  if (auto made = make_directories(dir, kDirectoryMode); !made) return made;
  // Made just now, perhaps in a session directory that appeared a moment ago or under
  // directories of an older, looser tree.
  if (auto status = file_status(session_dir, /*follow_links=*/true); status && status->owner != current_user_id()) {
    return fail(foreign_directory(session_dir, status->owner));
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
  if (entry->owner != self) return fail(foreign_directory(dir, entry->owner));
  if (entry->kind == FileKind::Link) {
    // A link the user made: the directory it names must be theirs too, and is theirs to
    // keep as they set it.
    auto target = file_status(dir, /*follow_links=*/true);
    if (!target) return SessionDirectory::Missing;
    if (target->owner != self) return fail(foreign_directory(dir, target->owner));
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
