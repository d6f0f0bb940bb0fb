// Stop holds: whether the agent may end its turn. Blocking stop handlers run first,
// then the first hold in id order; no more than 12 stops in a row are refused, so a
// session can always end.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/records.h"
#include "handler/handlers.h"
#include "platform/json.h"
#include "platform/warnings.h"
#include "state/holds.h"
#include "state/state_dir.h"

namespace vesk {

// Consecutive refusals after which the next stop goes through.
inline constexpr std::uint32_t kStopRefusalLimit = 12;

// Turns the active profile's stop rule into the hold "profile-<name>", unless that
// hold still stands or was released in this session.
void arm_profile_stop_hold(const std::map<std::string, Profile>& profiles,
                           const std::optional<std::string>& active_profile, const StateDir& state,
                           std::string_view session);

// True when the payload says this stop is not the continuation of a refused one
// (`stop_hook_active` is false): the host ended the last streak itself, so the
// refusal counter starts again. A payload without the member says nothing.
bool starts_new_stop_streak(const Json& payload);

// True when the stop is refused; the refusal text is then the last warning. A refusal
// that cannot be counted is not made: the stop goes through with a warning.
// The blocking handlers spend the stop's handler budget, and the stop flush the rest of it.
bool handle_stop_event(const std::vector<Handler>& handlers, const StateDir& state, std::string_view session,
                       const std::string& cwd, HandlerBudget& handler_budget, Warnings& warnings);

// The pending test for blocking stop handlers: they run at every stop.
bool always_pending(std::string_view name);

// The id of a stop hold scheduled without one.
std::string make_default_hold_id();

// The text that refuses a stop for a hold, given its state before this stop.
std::string format_hold_refusal(const Hold& hold);

}  // namespace vesk
