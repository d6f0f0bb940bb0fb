#include "guard/guard_step.h"

#include <algorithm>
#include <span>

#include "guard/guard.h"
#include "platform/text.h"

namespace vesk {

std::vector<Guard> make_guard_list(const Config& config) {
  std::vector<Guard> guards;
  guards.reserve(config.guards.size() + 1);
  guards.push_back(make_privileged_guard());
  guards.insert(guards.end(), config.guards.begin(), config.guards.end());
  return guards;
}

bool GrantClaims::claim(std::string_view guard, const StateDir& state, std::string_view session) {
  // The built-in guard is never waived: `allow` cannot grant it, and a grant file
  // placed by hand (an agent can write files) must not either.
  if (guard == kPrivilegedGuardName) return false;
  auto held = [&](const auto& entry) { return entry.first == guard; };
  if (std::any_of(claims_.begin(), claims_.end(), held)) return true;
  auto claimed = claim_allow_grant(state, session, guard);
  if (!claimed) return false;
  claims_.emplace_back(std::string(guard), std::move(*claimed));
  return true;
}

void GrantClaims::spend(Warnings& warnings) {
  for (const auto& [guard, claim] : claims_) {
    spend_allow_grant(claim);
    warnings.push_back(format_text("vesk: the guard `{}` would have refused this call. Allowed once by the user.\n",
                                   {escape_control_characters(guard)}));
  }
  claims_.clear();
}

void GrantClaims::give_back() {
  for (const auto& entry : claims_) return_allow_grant(entry.second);
  claims_.clear();
}

bool guard_step_passes(const std::vector<Guard>& guards, const std::vector<Guard>& allowable, const HookEvent& event,
                       const Adapter& adapter, const StateDir* state, GrantClaims& grants, Warnings& warnings) {
  std::span<const Guard> untested(guards);
  while (auto verdict = find_guard_refusal(untested, allowable, event, adapter, warnings)) {
    if (state == nullptr || !event.session_id || !grants.claim(verdict->guard, *state, *event.session_id)) {
      grants.give_back();
      warnings.push_back(verdict->text + "\n");
      return false;
    }
    untested = untested.subspan(verdict->position + 1);
  }
  return true;
}

}  // namespace vesk
