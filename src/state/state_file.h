// How every state reader and writer touches its files; private to the state library.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/files.h"
#include "platform/result.h"
#include "state/state_dir.h"

namespace vesk::state_file {

// Markers and records are small; logs are read whole however long they grew.
inline constexpr std::size_t kRecordLimit = 1048576;
inline constexpr std::size_t kNoLimit = SIZE_MAX;

// The state is private to the account that runs vesk, whatever its umask: a peer who
// could write a session's files could grant its guards or drop its holds.
inline constexpr mode_t kDirectoryMode = 0700;
inline constexpr mode_t kFileMode = 0600;

// The file as UTF-8 text; absent when it is missing, not a regular file, too large,
// unreadable or not valid UTF-8, and when another account owns it (noted, see
// private_dirs.h).
std::optional<std::string> read_text(const std::string& path, std::size_t max_bytes = kRecordLimit);

// The status of an entry of a session directory (a final link not followed) when this
// account owns it; absent when it is missing, and when another account made it (noted).
std::optional<FileStatus> own_entry(const std::string& path);

// Whether a marker of this account's is there (a link of its own counts when it names
// something); another account's is noted and counts as none.
bool own_marker_exists(const std::string& path);

// Removes an entry that this account owns; another account's is noted and left in place.
Status remove_own(const std::string& path);

// The session's directory of that name (`holds`, `allow`, `released`) when it is a
// directory this account owns, or a link this account made to one of its own; absent
// when it is missing, and when another account made it or the directory a link names
// (noted, never followed).
std::optional<std::string> own_subdirectory(const StateDir& state, std::string_view session, std::string_view name);

// An unsigned decimal after trimming white space: one optional '+', then digits only.
std::optional<std::uint64_t> parse_unsigned(std::string_view text);

// One whole line appended with one write, retried on EINTR.
Status append_line(const std::string& path, std::string_view record);

// The session's directory, or the named directory in it, made with its missing parents
// (0700 each) when it is not there yet. A directory found or made in a session directory
// that another account owns is refused, naming it and its owner. Making one closes
// vesk's own directories above it that an older tree left open (see private_dirs.h).
Status make_directory(const StateDir& state, std::string_view session, std::string_view subdirectory = {});

// The state root, made like a session's directory; never judged by its owner, as a
// VESK_STATE_DIR may be shared.
Status make_root_directory(const StateDir& state);

// The writers of the platform, with the state's file mode. A file that another account
// made in the place written is replaced by this account's, never written into.
inline Status write(const std::string& path, std::string_view bytes) {
  return write_file(path, bytes, kFileMode, /*own_only=*/true);
}
inline Status replace(const std::string& path, std::string_view bytes, const std::string& scratch_dir) {
  return replace_file(path, bytes, scratch_dir, kFileMode);
}
// Exclusive creation where a file that another account made in that place counts as no
// file: it is replaced by this account's, and this call counts as the creator.
Result<bool> create_exclusive(const std::string& path, std::string_view bytes = {});
inline Result<FileLock> lock(const std::string& path) { return FileLock::acquire(path, kFileMode); }

}  // namespace vesk::state_file
