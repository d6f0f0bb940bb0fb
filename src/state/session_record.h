// The record of where a session's hooks ran, kept per session id in the user's own state
// directory (session_records_dir), so that a session command run anywhere on the machine
// finds the session's directory: its state root and its configuration.
//
// Only the hook writes a record, and only when the directory it uses for the session is
// not already the one it used last; commands only read. A record is one small file that
// is never evicted while it is in use, and never at all: one per session id.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "state/state_dir.h"

namespace vesk {

// Directories a record keeps, the least recently used dropped first.
inline constexpr std::size_t kMaxRecordedDirectories = 16;

// The absolute directories the session's hooks used, the last used last; empty when the
// session has no record, records cannot be kept, or the id breaks the session id rule.
std::vector<std::string> read_session_record(std::string_view session_id);

// Notes that the session's hook uses `directory` (absolute): written only when the
// record does not already end with it. Failures are ignored: without a record the
// commands search as they did before records existed.
void record_session_directory(std::string_view session_id, const std::string& directory);

// Of the recorded directories, the nearest at or above `start` (an absolute path), else
// the one used last; absent when nothing is recorded.
std::optional<std::string> find_recorded_session_directory(std::string_view start, std::string_view session_id);

// Creates the session's directory under the root, so that a session that starts fresh
// is found there by its later events before any state above it.
void mark_session_start(const StateDir& state, std::string_view session_id);

}  // namespace vesk
