#include "state/state_dir.h"

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>

#include "platform/accounts.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/text.h"
#include "state/state_file.h"

namespace vesk {
namespace {

std::uint64_t fnv1a_64(std::string_view bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

bool is_ascii_alnum(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// The three variables that place the state roots, read once.
struct StateEnvironment {
  std::optional<std::string> override_dir;
  std::optional<std::string> xdg_state_home;
  std::optional<std::string> home;

  static StateEnvironment read() {
    return {env_text("VESK_STATE_DIR"), base_text("XDG_STATE_HOME"), base_text("HOME")};
  }

  // An empty base names no directory: it counts as unset, so that an empty HOME never
  // puts the state into the working directory.
  static std::optional<std::string> base_text(const char* name) {
    auto value = env_text(name);
    if (value && value->empty()) return std::nullopt;
    return value;
  }

  // A root under HOME is made with its parents on the first write: under a HOME that
  // names no directory, that would create HOME itself.
  bool usable() const {
    if (foreign_base_text()) return false;
    return override_dir || xdg_state_home || !home || is_directory(*home);
  }

  // Root makes nothing under another account's HOME (or XDG directory): what it made
  // there would be root's, and that account could not change it.
  std::optional<std::string> foreign_base_text() const {
    if (override_dir) return std::nullopt;
    std::string base;
    if (xdg_state_home) {
      if (!xdg_state_home->starts_with('/')) return std::nullopt;
      base = *xdg_state_home;
    } else if (home && home->starts_with('/')) {
      base = *home;
    } else {
      return std::nullopt;
    }
    auto owner = foreign_base_owner(base);
    if (!owner) return std::nullopt;
    return foreign_base_advice(base, *owner);
  }

  // The roots lie under the directories they are for, where a folder can ship a link.
  bool roots_under_directories() const {
    if (override_dir) return !override_dir->starts_with('/');
    return xdg_state_home && !xdg_state_home->starts_with('/');
  }

  // A relative base (a relative XDG_STATE_HOME) is taken from the directory
  // itself, so that a session keeps one root wherever the process runs.
  std::optional<std::string> root_of(std::string_view directory) const {
    auto root = compute_state_dir(override_dir, xdg_state_home, home, directory);
    if (root && !root->starts_with('/')) root = join_path(directory, *root);
    return root;
  }
};

}  // namespace

std::optional<StateDir> resolve_state_dir(std::string_view directory) {
  const StateEnvironment environment = StateEnvironment::read();
  if (!environment.usable()) return std::nullopt;
  auto root = environment.root_of(directory);
  if (!root) return std::nullopt;
  return StateDir{std::move(*root), !environment.override_dir};
}

std::optional<StateDir> resolve_state_dir() {
  auto cwd = current_directory();
  if (!cwd) return std::nullopt;
  const StateEnvironment environment = StateEnvironment::read();
  if (!environment.usable()) return std::nullopt;
  auto root = compute_state_dir(environment.override_dir, environment.xdg_state_home, environment.home, *cwd);
  if (!root) return std::nullopt;
  return StateDir{std::move(*root), !environment.override_dir};
}

std::optional<std::string> find_session_home(std::string_view start, std::string_view session_id,
                                             const SessionHomeTest& counts) {
  if (!is_safe_session_id(session_id) || !start.starts_with('/')) return std::nullopt;
  const StateEnvironment environment = StateEnvironment::read();
  if (!environment.usable()) return std::nullopt;
  const bool roots_under_directories = environment.roots_under_directories();
  std::string directory(start);
  std::optional<std::string> previous_root;
  std::optional<std::string> home;
  std::optional<std::string> home_session;  // the session directory of `home`, links resolved
  while (true) {
    auto root = environment.root_of(directory);
    if (!root) return home;
    // An absolute VESK_STATE_DIR is one root for every directory: the start decides.
    const std::string session_dir = join_path(*root, session_id);
    if (root != previous_root && is_directory(session_dir)) {
      if (!home) {
        if (!counts || counts(directory, session_dir)) {
          home = directory;
          // Roots in the user's own state directory are the directories' own: the nearest wins.
          if (!roots_under_directories) return home;
          home_session = canonical_path(session_dir);
          if (!home_session) return home;
        }
      } else if (canonical_path(session_dir) == home_session) {
        home = directory;
      }
    }
    if (directory == "/") return home;
    previous_root = std::move(root);
    const std::size_t slash = directory.find_last_of('/');
    directory.resize(slash == 0 ? 1 : slash);
  }
}

bool state_root_is_shared() {
  auto override_dir = env_text("VESK_STATE_DIR");
  return override_dir && override_dir->starts_with('/');
}

std::optional<std::string> foreign_state_base() { return StateEnvironment::read().foreign_base_text(); }

std::optional<std::string> session_records_dir() {
  const StateEnvironment environment = StateEnvironment::read();
  if (environment.foreign_base_text()) return std::nullopt;
  if (environment.override_dir && !environment.override_dir->starts_with('/')) return std::nullopt;
  std::string base;
  if (environment.xdg_state_home) {
    if (!environment.xdg_state_home->starts_with('/')) return std::nullopt;
    base = *environment.xdg_state_home;
  } else if (environment.home && environment.home->starts_with('/') && is_directory(*environment.home)) {
    base = join_path(*environment.home, ".local/state");
  } else {
    return std::nullopt;
  }
  return join_path(join_path(base, "vesk"), kSessionRecordsName);
}

std::optional<std::string> compute_state_dir(const std::optional<std::string>& override_dir,
                                             const std::optional<std::string>& xdg_state_home,
                                             const std::optional<std::string>& home,
                                             std::string_view working_directory) {
  // An explicit root is taken as given: nothing is appended to it.
  if (override_dir) return join_path(working_directory, *override_dir);
  // An empty base counts as unset.
  std::string base;
  if (xdg_state_home && !xdg_state_home->empty()) {
    base = *xdg_state_home;
  } else if (home && !home->empty()) {
    base = join_path(*home, ".local/state");
  } else {
    return std::nullopt;
  }
  char key[17];
  std::snprintf(key, sizeof key, "%016" PRIx64, fnv1a_64(to_utf8_lossy(working_directory)));
  return join_path(join_path(base, "vesk"), key);
}

bool is_safe_session_id(std::string_view id) {
  if (id.empty() || id.size() > 128 || id == "." || id == "..") return false;
  // A scratch name of a replacing write: the clean-up of a record write would take
  // that session's record for a dead writer's leftover.
  if (id.starts_with(kScratchPrefix)) return false;
  if (!std::all_of(id.begin(), id.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return is_ascii_alnum(u) || c == '-' || c == '.' || c == '_';
      })) {
    return false;
  }
  return !names_session_records(id);
}

bool names_session_records(std::string_view id) {
  if (id != kSessionRecordsName) return false;
  // Only a VESK_STATE_DIR at the records' parent puts session directories beside them.
  if (!state_root_is_shared()) return false;
  const std::string override_dir = *env_text("VESK_STATE_DIR");
  auto records = session_records_dir();
  if (!records) return false;
  const std::string parent = containing_directory(*records);
  if (same_path(override_dir, parent)) return true;
  auto a = file_status(override_dir, /*follow_links=*/true);
  auto b = file_status(parent, /*follow_links=*/true);
  return a && b && a->device == b->device && a->inode == b->inode;
}

std::string resolve_session_dir(const StateDir& state, std::string_view session_id) {
  return join_path(state.path, is_safe_session_id(session_id) ? session_id : "_invalid-session");
}

std::string make_safe_file_name(std::string_view id) {
  if (id.empty()) return "id";
  std::string lossy;
  if (!is_valid_utf8(id)) {
    lossy = to_utf8_lossy(id);
    id = lossy;
  }
  std::string name;
  name.reserve(id.size());
  bool beyond_ascii = false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    auto c = static_cast<unsigned char>(id[i]);
    if (is_ascii_alnum(c) || c == '-') {
      name.push_back(static_cast<char>(c));
    } else if ((c & 0xC0) != 0x80) {
      // One '_' per character: continuation bytes of a UTF-8 sequence add nothing.
      name.push_back('_');
    }
    beyond_ascii = beyond_ascii || c >= 0x80;
  }
  if (!beyond_ascii) return name;
  // Every character outside ASCII became the same '_', so names in another script
  // would share one file: the hash of the whole name keeps them apart. The name is
  // short enough for any file system however long the id; being ASCII, it maps to
  // itself.
  char hash[18];
  std::snprintf(hash, sizeof hash, "-%016" PRIx64, fnv1a_64(id));
  name.resize(std::min(name.size(), kMaxMappedNonAsciiName - (sizeof hash - 1)));
  return name + hash;
}

std::vector<std::string> list_sessions(const StateDir& state) {
  std::vector<std::string> sessions;
  auto entries = list_directory(state.path);
  if (!entries) return sessions;
  for (const auto& name : *entries) {
    auto status = file_status(join_path(state.path, name), /*follow_links=*/true);
    // The records of where sessions run may lie under a VESK_STATE_DIR the user chose.
    if (status && status->kind == FileKind::Directory && !names_session_records(name)) {
      sessions.push_back(to_utf8_lossy(name));
    }
  }
  std::sort(sessions.begin(), sessions.end());
  return sessions;
}

void write_degraded_marker(const StateDir& state) {
  if (!state_file::make_root_directory(state)) return;
  (void)state_file::write(join_path(state.path, "degraded"), "");
}

bool has_degraded_marker(const StateDir& state) {
  return file_status(join_path(state.path, "degraded"), /*follow_links=*/true).has_value();
}

}  // namespace vesk
