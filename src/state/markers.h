// Small per-session markers: armed entries (pending), delivered crossings (cursor),
// one-shot reminders and their fired markers, the selected profile and re-prime.
//
// Nothing here is locked. Across racing processes, exclusive creation makes two
// guarantees: exactly one flush delivers a one-shot (its fired marker), and a default
// one-shot id goes to exactly one writer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "state/state_dir.h"

namespace vesk {

// A one-shot reminder as listed: its (mapped) id, the tool-call count at which it is
// due, and its text.
struct OneShot {
  std::string id;
  std::uint64_t at = 0;
  std::string text;

  bool operator==(const OneShot&) const = default;
};

// Entry names of sections, reminders and handlers are used in file names unmapped.
Status write_pending_marker(const StateDir& state, std::string_view session, std::string_view entry,
                            std::uint64_t crossing);
std::optional<std::uint64_t> read_pending_marker(const StateDir& state, std::string_view session,
                                                 std::string_view entry);
// Writes the cursor, then removes the pending marker; an error leaves it armed.
Status mark_entry_delivered(const StateDir& state, std::string_view session, std::string_view entry,
                            std::uint64_t crossing);
std::vector<std::string> list_pending_entries(const StateDir& state, std::string_view session);

// Stores under the mapped id and makes a delivered one-shot of that id due again. The
// file is replaced whole, so racing writers of one id leave one of their records.
Status write_oneshot(const StateDir& state, std::string_view session, std::string_view id,
                     std::string_view text, std::uint64_t after, std::uint64_t at);
// Stores a one-shot under a default id that no one-shot holds: the one after the
// session's count of one-shots, or the first free one after that. The id is claimed by
// exclusive creation, so racing writers never share one. Answers the id.
Result<std::string> write_new_oneshot(const StateDir& state, std::string_view session, std::string_view text,
                                      std::uint64_t after, std::uint64_t at);
// Sorted by id in byte order; unusable files are skipped.
std::vector<OneShot> list_oneshots(const StateDir& state, std::string_view session);
// True only for the one call that created the marker. The id is one list_oneshots gave.
bool try_mark_oneshot_fired(const StateDir& state, std::string_view session, std::string_view id);
bool is_oneshot_fired(const StateDir& state, std::string_view session, std::string_view id);
void clear_fired_markers(const StateDir& state, std::string_view session);

// True when written (with a re-prime marker), false when that name was already selected.
Result<bool> set_session_profile(const StateDir& state, std::string_view session, std::string_view name);
std::optional<std::string> read_session_profile(const StateDir& state, std::string_view session);
// True when a re-prime marker was there and this call removed it.
bool take_reprime_marker(const StateDir& state, std::string_view session);

}  // namespace vesk
