// Records that decide whether an agent may do something: stop holds with their
// refusal counts, released markers, the stop-refusal counter and one-time grants.
//
// Racing stops can lose one refusal count. A grant is claimed by one rename, so of
// racing refused calls only one holds it, and spent only while that claim stands.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "platform/result.h"
#include "state/state_dir.h"

namespace vesk {

// A stop hold as listed: its (mapped) id, text, optional count of stops to refuse,
// and the number of stops it has refused.
struct Hold {
  std::string id;
  std::string text;
  std::optional<std::uint32_t> times;
  std::uint32_t refused = 0;

  bool operator==(const Hold&) const = default;
};

// Replaces any hold of the same mapped id; its refusal count starts again at 0.
Status write_hold(const StateDir& state, std::string_view session, std::string_view id,
                  std::string_view text, std::optional<std::uint32_t> times);
// Sorted by id in byte order; unusable files are skipped.
std::vector<Hold> list_holds(const StateDir& state, std::string_view session);
// Counts one refused stop; true when the hold has now refused its share and lets
// this stop through. Fails when the new count cannot be saved: a hold whose count
// stands still would refuse forever.
Result<bool> count_hold_refusal(const StateDir& state, std::string_view session, std::string_view id);
bool hold_exists(const StateDir& state, std::string_view session, std::string_view id);
// One hold, or every hold when no id is given; "profile-" holds leave a released marker
// (for an id, also when no such hold was there). With an id: true when this call
// released something (removed the hold, or wrote the marker of a "profile-" id), false
// when it released nothing, an error when the hold stays or the marker is not written.
Result<bool> clear_holds(const StateDir& state, std::string_view session, const std::optional<std::string>& id);
Status write_released_marker(const StateDir& state, std::string_view session, std::string_view id);
bool has_released_marker(const StateDir& state, std::string_view session, std::string_view id);

// The number of consecutive refused stops, this one included. Fails when the new
// count cannot be saved, since a counter that never grows never reaches its limit.
Result<std::uint32_t> increment_stop_refusals(const StateDir& state, std::string_view session);
void reset_stop_refusals(const StateDir& state, std::string_view session);

Status write_allow_grant(const StateDir& state, std::string_view session, std::string_view guard);

// A grant moved aside for one tool call while the call's other guards are tested: spent
// when the call goes through, returned when it is refused.
struct GrantClaim {
  std::string grant;    // where `allow` wrote it
  std::string claimed;  // where it lies while claimed
  // Taken on the grant before it was moved, and held until it is spent or returned:
  // while it is held no other call takes the claim over, in whatever PID namespace it
  // runs. Absent where the file system gives no locks.
  std::optional<FileLock> lock;
};
// Claims the session's grant for the guard by one rename, so of racing calls exactly
// one holds it; or takes over a claim whose holder ended before spending or returning
// it. Nothing when there is no grant.
std::optional<GrantClaim> claim_allow_grant(const StateDir& state, std::string_view session, std::string_view guard);
// The call went through: the grant is gone. False when the claim no longer stood (a
// call that could not see this one alive took it over): the grant was not this call's
// to spend.
bool spend_allow_grant(GrantClaim& claim);
// The call was refused: the grant is back for the next call that guard refuses.
void return_allow_grant(GrantClaim& claim);
// The call was refused after this grant was spent (another of its claims no longer
// stood): the grant is written again where `allow` writes it.
void restore_allow_grant(const GrantClaim& claim);

}  // namespace vesk
