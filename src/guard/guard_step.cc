/*
 * Builds the ordered guard list and runs the guard step of a tool call, letting a refusal through
 * only on a one-time grant the user left for that guard in this session. guard_step_passes asks
 * find_guard_refusal for the first refusing guard among those not yet tested, claims that guard's
 * grant into a GrantClaims, and resumes after it. Claimed grants stay held until spend uses them
 * all when the call goes through, or give_back returns them when the call is refused. If any claim
 * has been lost by the time of spend, the grants already spent are restored and the call is
 * refused.
 */
#include "guard/guard_step.h"

#include <algorithm>
#include <span>

#include "guard/guard.h"
#include "platform/text.h"

namespace vesk {

std::vector<Guard> make_guard_list(const Config& config) {
  std::vector<Guard> guards;
  // One slot more than the configuration's guards, for the built-in guard that is put in front.
  guards.reserve(config.guards.size() + 1);
  guards.push_back(make_privileged_guard());
  guards.insert(guards.end(), config.guards.begin(), config.guards.end());
  return guards;
}

bool GrantClaims::claim(const GuardVerdict& verdict, const StateDir& state, std::string_view session) {
  // The built-in guard is never waived: `allow` cannot grant it, and a grant file
  // placed by hand (an agent can write files) must not either.
  if (verdict.guard == kPrivilegedGuardName) return false;
  // A name already held passes without a second claim, so two guards sharing a name use one grant.
  auto held = [&](const Held& entry) { return entry.guard == verdict.guard; };
  if (std::any_of(claims_.begin(), claims_.end(), held)) return true;
  // An empty result means no grant could be claimed for this session and guard, and the refusal
  // stands.
  auto claimed = claim_allow_grant(state, session, verdict.guard);
  if (!claimed) return false;
  claims_.push_back({verdict.guard, verdict.text, std::move(*claimed)});
  return true;
}

bool GrantClaims::spend(Warnings& warnings) {
  Warnings notes;
  for (std::size_t i = 0; i < claims_.size(); ++i) {
    Held& entry = claims_[i];
    if (!spend_allow_grant(entry.claim)) {
      // The grants spent before this one go back as `allow` writes them; the rest are returned.
      for (std::size_t j = 0; j < i; ++j) restore_allow_grant(claims_[j].claim);
      std::string refusal = entry.refusal + "\n";
      // Drops the grants already restored and the one whose claim no longer stood, so give_back
      // returns only the grants after it.
      claims_.erase(claims_.begin(), claims_.begin() + static_cast<std::ptrdiff_t>(i + 1));
      give_back();
      warnings.push_back(std::move(refusal));
      return false;
    }
    // Notes are gathered apart and added only once every grant is spent, so a refused call never
    // reports being allowed once.
    notes.push_back(format_text("vesk: the guard `{}` would have refused this call. Allowed once by the user.\n",
                                {escape_control_characters(entry.guard)}));
  }
  claims_.clear();
  warnings.insert(warnings.end(), notes.begin(), notes.end());
  return true;
}

void GrantClaims::give_back() {
  for (Held& entry : claims_) return_allow_grant(entry.claim);
  claims_.clear();
}

bool guard_step_passes(const std::vector<Guard>& guards, const std::vector<Guard>& allowable, const HookEvent& event,
                       const Adapter& adapter, const StateDir* state, GrantClaims& grants, Warnings& warnings) {
  // The span shrinks past each waived guard, so a guard is never tested twice and the guards after
  // it still judge the call.
  std::span<const Guard> untested(guards);
  while (auto verdict = find_guard_refusal(untested, allowable, event, adapter, warnings)) {
    // Without a state directory or a session id there is nowhere to find a grant, so the refusal
    // stands as it is.
    if (state == nullptr || !event.session_id || !grants.claim(*verdict, *state, *event.session_id)) {
      grants.give_back();
      warnings.push_back(verdict->text + "\n");
      return false;
    }
    // The verdict's position counts from the start of the span: with five guards and a refusal at
    // position 1, testing resumes at the third guard.
    untested = untested.subspan(verdict->position + 1);
  }
  return true;
}

}  // namespace vesk
