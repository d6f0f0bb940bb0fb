// The state root of one directory and the layout of a session in it.
//
// Everything that outlives one invocation lives in small files under this root,
// outside the repository, so that cleaning the work tree cannot erase a session.
// Every state operation takes the StateDir and the session id exactly as the caller
// received it; the session directory rule is applied here, never by the caller.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

// The state root of one directory (a session's directory, or the working directory of
// a command that names no session). Computed, never stored; it need not exist until the
// first writer creates it.
struct StateDir {
  std::string path;
  // Whether the root is one that vesk names and makes itself (`vesk/<key>` under the
  // XDG or HOME base), as opposed to a VESK_STATE_DIR that the user chose and may share.
  // Only a root of vesk's own, and its `vesk` parent, are vesk's to keep private.
  bool own_root = false;
};

// From the directory and VESK_STATE_DIR, XDG_STATE_HOME, HOME; absent when none of the
// three is set (an empty XDG_STATE_HOME or HOME counts as unset), the root would lie
// under a HOME that is not a directory, or under a base of another account's while this
// process runs as root (foreign_state_base).
std::optional<StateDir> resolve_state_dir(std::string_view directory);

// The same for the process's working directory; absent when it cannot be read.
std::optional<StateDir> resolve_state_dir();

// When this process runs as root and the base of the state roots (XDG_STATE_HOME, or
// HOME) belongs to another account: the advice to run as that account. There is then no
// state root (a VESK_STATE_DIR is taken as given).
std::optional<std::string> foreign_state_base();

// The nearest directory at or above `start` (an absolute path) whose state root already
// holds a directory for the session; absent when none does, when the id breaks the
// session id rule, or when `start` is not absolute. Only ancestors are tried, and only
// the session's own directory counts, so the id and the start decide, never the files
// under them. Where the roots lie under their directories (a relative VESK_STATE_DIR or
// XDG_STATE_HOME), a root that reaches the same session directory as a root further up
// (a link that a folder below ships) belongs to the directory further up.
//
// With `counts`, a directory is taken only when it says yes to the directory and its
// session directory: the caller's word on whose state that is.
using SessionHomeTest = std::function<bool(const std::string& directory, const std::string& session_dir)>;
std::optional<std::string> find_session_home(std::string_view start, std::string_view session_id,
                                             const SessionHomeTest& counts = {});

// Whether every directory has the same state root: an absolute VESK_STATE_DIR.
bool state_root_is_shared();

// The directory that keeps, per session id, the directories a session's hooks used:
// "vesk/sessions" under an absolute XDG_STATE_HOME, else under $HOME/.local/state. It is
// the user's own wherever a process runs, so no repository can plant or steer a record
// there. Absent when VESK_STATE_DIR or XDG_STATE_HOME is relative (a clone could meet
// such a path with a link it ships), and when neither base is an absolute directory.
std::optional<std::string> session_records_dir();

// The pure part of resolve_state_dir: no file-system access. An empty XDG state home or
// home counts as unset.
std::optional<std::string> compute_state_dir(const std::optional<std::string>& override_dir,
                                             const std::optional<std::string>& xdg_state_home,
                                             const std::optional<std::string>& home,
                                             std::string_view working_directory);

// The session id rule of the whole program: 1 to 128 bytes of ASCII letters, digits,
// '-', '.' and '_'; neither "." nor ".."; not beginning with a replacing write's scratch
// prefix (kScratchPrefix); and not the name of the session records where they lie among
// the session directories (names_session_records).
bool is_safe_session_id(std::string_view id);

// The last component of session_records_dir().
inline constexpr std::string_view kSessionRecordsName = "sessions";

// Whether `name`, under an absolute VESK_STATE_DIR, is the directory of the session
// records: the state directory is their parent (the default root that the records share).
bool names_session_records(std::string_view name);

// The root joined with the id when it is safe, else with "_invalid-session".
std::string resolve_session_dir(const StateDir& state, std::string_view session_id);

// Longest file name that an id holding a character outside ASCII maps to.
inline constexpr std::size_t kMaxMappedNonAsciiName = 128;

// Maps every character that is not an ASCII letter, digit or '-' to one '_'; the
// empty id becomes "id". An id holding a character outside ASCII also gets '-' and
// the 16 hexadecimal digits of a hash of the whole id, after its mapped characters
// cut to fit kMaxMappedNonAsciiName, so that ids that differ only there keep apart.
// Idempotent; many-to-one among ASCII ids.
std::string make_safe_file_name(std::string_view id);

// Names of the directories under the root (links to directories too), byte-sorted.
std::vector<std::string> list_sessions(const StateDir& state);

// The marker that a configuration load was degraded or broken; failures are ignored.
void write_degraded_marker(const StateDir& state);
bool has_degraded_marker(const StateDir& state);

}  // namespace vesk
