// The guard steps of the hook road: a refused call exits 2 unless the user granted
// that guard one pass in this session.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "config/records.h"
#include "host/adapter.h"
#include "host/event.h"
#include "state/state_dir.h"

namespace vesk {

// The built-in guard first, then the configuration's guards in their order.
std::vector<Guard> make_guard_list(const Config& config);

// Spends the session's grant for the guard; true when one existed and is now gone.
bool consume_allow_grant(std::string_view guard, const StateDir& state, std::string_view session);

// Tests the guards against a `pre_tool_call` event. False when a guard refuses and no
// grant lets the call through: the refusal text is then the last warning and the road
// exits 2. With no state directory given, one is resolved only when a guard refuses.
// `allowable` are the guards `vesk allow` knows by name (the configuration's own): only
// a refusal by one of those names tells the user how to let the call through.
bool guard_step_passes(const std::vector<Guard>& guards, const std::vector<Guard>& allowable, const HookEvent& event,
                       const Adapter& adapter, const StateDir* state, Warnings& warnings);

}  // namespace vesk
