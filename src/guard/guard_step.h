// The guard steps of the hook road: a refused call exits 2 unless the user granted
// every guard that refuses it one pass in this session.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/records.h"
#include "guard/guard.h"
#include "host/adapter.h"
#include "host/event.h"
#include "state/holds.h"
#include "state/state_dir.h"

namespace vesk {

// The built-in guard first, then the configuration's guards in their order.
std::vector<Guard> make_guard_list(const Config& config);

// The grants one tool call has claimed, guard by guard, while its guards are tested. A
// grant waives only its own guard's refusal, and is spent only when the call goes
// through: a call that some other guard refuses returns every grant it claimed, and so
// does a call that leaves the road any other way before `spend`.
class GrantClaims {
 public:
  GrantClaims() = default;
  GrantClaims(const GrantClaims&) = delete;
  GrantClaims& operator=(const GrantClaims&) = delete;
  ~GrantClaims() { give_back(); }

  // Whether the call may pass this refusal: its guard's grant is claimed now, or was
  // claimed for an earlier refusal of the same name. The built-in guard has none.
  bool claim(const GuardVerdict& verdict, const StateDir& state, std::string_view session);
  // The call goes through: every claimed grant is spent, each with its note. False when a
  // claim no longer stood (another call took it over): the call is then judged without
  // that grant, so its refusal text is the last warning, the other grants are back and
  // the road exits 2.
  bool spend(Warnings& warnings);
  // The call is refused: every claimed grant goes back.
  void give_back();

 private:
  struct Held {
    std::string guard;
    std::string refusal;  // the text the call gets without the grant
    GrantClaim claim;
  };
  std::vector<Held> claims_;
};

// Tests the guards against a `pre_tool_call` event. A guard that refuses passes only on
// its own grant, claimed into `grants`, and the guards after it still test the call. False
// when a guard refuses without a grant: its refusal text is then the last warning, every
// grant claimed so far is back, and the road exits 2. Without a state directory no grant
// can be claimed. `allowable` are the guards `vesk allow` knows by name (the
// configuration's own): only a refusal by one of those names tells the user how to let
// the call through.
bool guard_step_passes(const std::vector<Guard>& guards, const std::vector<Guard>& allowable, const HookEvent& event,
                       const Adapter& adapter, const StateDir* state, GrantClaims& grants, Warnings& warnings);

}  // namespace vesk
