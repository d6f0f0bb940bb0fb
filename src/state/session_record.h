// The record of where a session's hooks ran, kept per session id in the user's own state
// directory (session_records_dir), so that a session command run anywhere on the machine
// finds the session's directory: its state root and its configuration.
//
// Only the hook writes a record, and only when the directory it uses for the session, or
// its host, is not the one it wrote last; commands only read. A record is one small file
// that is never evicted while it is in use, and never at all: one per session id.
//
// On disk it is a JSON array: the host as "host:<name>", then the directories, the least
// recently used first and the current one last. A directory whose path is UTF-8 is its
// path; one that is not is {"b64":"<its bytes in base64>"}. Readers skip any other
// element, so that records stay readable both ways between releases.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "state/state_dir.h"

namespace vesk {

// Directories a record keeps; the least recently used one other than the current one is
// dropped first.
inline constexpr std::size_t kMaxRecordedDirectories = 16;

struct SessionRecord {
  // Absolute paths, the least recently used first, the current one last.
  std::vector<std::string> directories;
  // The name of the host whose hook wrote it last; absent in records of older releases.
  std::optional<std::string> host;

  const std::string* current() const { return directories.empty() ? nullptr : &directories.back(); }
  bool names(std::string_view directory) const;
  // The most recently used directory that is still there: no hook runs in one that is gone.
  const std::string* latest_existing() const;
};

// The session's record; empty when the session has none, records cannot be kept, or the
// id breaks the session id rule.
SessionRecord read_session_record(std::string_view session_id);

// Notes that the session's hook, of `host`, uses `directory` (absolute). `known` is the
// record as this event read it: nothing is written when it already ends with the
// directory under that host. Failures are ignored: without a record the commands search
// as they did before records existed.
void record_session_directory(std::string_view session_id, const SessionRecord& known, const std::string& directory,
                              std::string_view host);

// Of the recorded directories, the nearest at or above `start` (an absolute path), else
// the current one; absent when nothing is recorded. How a record without a host is read.
std::optional<std::string> find_recorded_session_directory(const SessionRecord& record, std::string_view start);

// Whether a hook of the session used `directory`, whose session directory is
// `session_dir`: the record names it, or the session directory holds a ledger (which only
// a hook writes, older releases' included). A state root that only a command wrote is
// not the session's.
bool hook_used_directory(const SessionRecord& record, const std::string& directory, const std::string& session_dir);

// find_session_home among the directories a hook of the session used.
std::optional<std::string> find_hook_session_home(std::string_view start, std::string_view session_id,
                                                  const SessionRecord& record);

// The record's current directory while the session's state is still there: the
// directory exists and its state root holds the session's directory, this account's.
// Absent otherwise, and then the session is where its host puts it.
std::optional<std::string> find_live_current_directory(const SessionRecord& record, std::string_view session_id);

// Creates the session's directory under the root, so that a session that starts fresh
// is found there by its later events before any state above it.
void mark_session_start(const StateDir& state, std::string_view session_id);

}  // namespace vesk
