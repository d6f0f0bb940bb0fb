#include "guard/guard_step.h"

#include "guard/guard.h"
#include "platform/text.h"
#include "state/holds.h"

namespace vesk {

std::vector<Guard> make_guard_list(const Config& config) {
  std::vector<Guard> guards;
  guards.reserve(config.guards.size() + 1);
  guards.push_back(make_privileged_guard());
  guards.insert(guards.end(), config.guards.begin(), config.guards.end());
  return guards;
}

bool consume_allow_grant(std::string_view guard, const StateDir& state, std::string_view session) {
  return take_allow_grant(state, session, guard);
}

bool guard_step_passes(const std::vector<Guard>& guards, const std::vector<Guard>& allowable, const HookEvent& event,
                       const Adapter& adapter, const StateDir* state, Warnings& warnings) {
  auto verdict = find_guard_refusal(guards, allowable, event, adapter, warnings);
  if (!verdict) return true;
  std::optional<StateDir> resolved;
  if (state == nullptr && event.session_id) {
    resolved = resolve_state_dir();
    if (resolved) state = &*resolved;
  }
  // The built-in guard is never waived: `allow` cannot grant it, and a grant file
  // placed by hand (an agent can write files) must not either.
  const bool grantable = verdict->guard != kPrivilegedGuardName;
  if (grantable && state != nullptr && event.session_id &&
      consume_allow_grant(verdict->guard, *state, *event.session_id)) {
    warnings.push_back(format_text("vesk: the guard `{}` would have refused this call. Allowed once by the user.\n",
                                   {escape_control_characters(verdict->guard)}));
    return true;
  }
  warnings.push_back(verdict->text + "\n");
  return false;
}

}  // namespace vesk
