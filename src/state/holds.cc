#include "state/holds.h"

#include <algorithm>
#include <cstdint>

#include "platform/env.h"
#include "platform/files.h"
#include "platform/json.h"
#include "platform/text.h"
#include "state/private_dirs.h"
#include "state/state_file.h"

namespace vesk {
namespace {

std::string session_subdir(const StateDir& state, std::string_view session, std::string_view name) {
  return join_path(resolve_session_dir(state, session), name);
}

std::string hold_path(const StateDir& state, std::string_view session, std::string_view id) {
  return join_path(session_subdir(state, session, "holds"), make_safe_file_name(id));
}

std::string released_path(const StateDir& state, std::string_view session, std::string_view id) {
  return join_path(session_subdir(state, session, "released"), make_safe_file_name(id));
}

std::string grant_path(const StateDir& state, std::string_view session, std::string_view guard) {
  return join_path(session_subdir(state, session, "allow"), make_safe_file_name(guard));
}

std::string stop_refusals_path(const StateDir& state, std::string_view session) {
  return join_path(resolve_session_dir(state, session), "stop-refusals");
}

// A JSON number that is a non-negative integer (no fraction, no exponent).
std::optional<std::uint64_t> json_unsigned(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  }
  return std::nullopt;
}

std::optional<std::uint32_t> json_u32(const Json& object, std::string_view key) {
  auto member = object.find(key);
  if (member == object.end()) return std::nullopt;
  auto number = json_unsigned(*member);
  if (!number || *number > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(*number);
}

// Hold records and the refusal counter are read, changed and written back by racing
// stops: each is replaced whole, so a racing reader or writer never meets half of one.
Status replace_session_file(const StateDir& state, std::string_view session, const std::string& path,
                            std::string_view bytes) {
  return state_file::replace(path, bytes, resolve_session_dir(state, session));
}

}  // namespace

Status write_hold(const StateDir& state, std::string_view session, std::string_view id, std::string_view text,
                  std::optional<std::uint32_t> times) {
  if (auto made = state_file::make_directory(state, session, "holds"); !made) return made;
  Json record = Json::object();
  record["text"] = std::string(text);
  record["times"] = times ? Json(*times) : Json(nullptr);
  record["refused"] = 0;
  return replace_session_file(state, session, hold_path(state, session, id), dump_compact(record));
}

std::vector<Hold> list_holds(const StateDir& state, std::string_view session) {
  std::vector<Hold> holds;
  auto dir = state_file::own_subdirectory(state, session, "holds");
  if (!dir) return holds;
  auto names = list_directory(*dir);
  if (!names) return holds;
  for (const auto& name : *names) {
    auto text = state_file::read_text(join_path(*dir, name));
    if (!text) continue;
    auto value = parse_json(*text);
    if (!value || !value->is_object()) continue;
    auto body = value->find("text");
    if (body == value->end() || !body->is_string()) continue;
    holds.push_back({to_utf8_lossy(name), body->get<std::string>(), json_u32(*value, "times"),
                     json_u32(*value, "refused").value_or(0)});
  }
  std::sort(holds.begin(), holds.end(), [](const Hold& a, const Hold& b) { return a.id < b.id; });
  return holds;
}

Result<bool> count_hold_refusal(const StateDir& state, std::string_view session, std::string_view id) {
  std::string path = hold_path(state, session, id);
  auto text = state_file::read_text(path);
  if (!text) return false;
  auto value = parse_json(*text);
  if (!value) return false;
  if (value->is_null()) {
    *value = Json::object();
  } else if (!value->is_object()) {
    return false;
  }
  std::uint64_t refused = 1;
  if (auto member = value->find("refused"); member != value->end()) {
    if (auto stored = json_unsigned(*member)) refused = *stored == UINT64_MAX ? *stored : *stored + 1;
  }
  (*value)["refused"] = refused;
  if (auto saved = replace_session_file(state, session, path, dump_compact(*value)); !saved) {
    return fail(saved.error());
  }
  auto times = value->find("times");
  if (times == value->end()) return false;
  auto limit = json_unsigned(*times);
  return limit && *limit < refused;
}

bool hold_exists(const StateDir& state, std::string_view session, std::string_view id) {
  return state_file::own_subdirectory(state, session, "holds") &&
         state_file::own_marker_exists(hold_path(state, session, id));
}

Result<bool> clear_holds(const StateDir& state, std::string_view session, const std::optional<std::string>& id) {
  if (id) {
    // A profile's hold is released for the rest of the session whether or not its rule
    // has armed it yet: the marker, written first, keeps the rule from arming it again.
    const bool of_profile = id->starts_with("profile-");
    Status marked;
    if (of_profile) marked = write_released_marker(state, session, *id);
    std::string path = hold_path(state, session, *id);
    Status removed = state_file::remove_own(path);
    // Another account's hold was never held: nothing to release.
    if (!removed && state_file::own_entry(path)) return fail(removed.error());
    if (!marked) return fail(marked.error());
    return removed.has_value() || of_profile;
  }
  const std::vector<Hold> holds = list_holds(state, session);
  for (const auto& hold : holds) {
    if (hold.id.starts_with("profile-")) write_released_marker(state, session, hold.id);
  }
  // Only this account's holds go; the directory with them unless another account's stay.
  if (auto dir = state_file::own_subdirectory(state, session, "holds")) {
    bool emptied = true;
    for (const auto& name : list_directory(*dir).value_or(std::vector<std::string>{})) {
      const std::string path = join_path(*dir, name);
      if (!state_file::own_entry(path) || !remove_tree(path)) emptied = false;
    }
    if (emptied) remove_tree(*dir);
  }
  return true;
}

Status write_released_marker(const StateDir& state, std::string_view session, std::string_view id) {
  if (auto made = state_file::make_directory(state, session, "released"); !made) return made;
  return state_file::write(released_path(state, session, id), "");
}

bool has_released_marker(const StateDir& state, std::string_view session, std::string_view id) {
  return state_file::own_subdirectory(state, session, "released") &&
         state_file::own_marker_exists(released_path(state, session, id));
}

Result<std::uint32_t> increment_stop_refusals(const StateDir& state, std::string_view session) {
  std::uint32_t previous = 0;
  if (auto text = state_file::read_text(stop_refusals_path(state, session))) {
    auto number = state_file::parse_unsigned(*text);
    if (number && *number <= UINT32_MAX) previous = static_cast<std::uint32_t>(*number);
  }
  std::uint32_t count = previous == UINT32_MAX ? previous : previous + 1;
  if (auto made = state_file::make_directory(state, session); !made) return fail(made.error());
  if (auto saved = replace_session_file(state, session, stop_refusals_path(state, session), std::to_string(count));
      !saved) {
    return fail(saved.error());
  }
  return count;
}

void reset_stop_refusals(const StateDir& state, std::string_view session) {
  (void)state_file::remove_own(stop_refusals_path(state, session));
}

Status write_allow_grant(const StateDir& state, std::string_view session, std::string_view guard) {
  if (auto made = state_file::make_directory(state, session, "allow"); !made) return made;
  return state_file::write(grant_path(state, session, guard), "");
}

namespace {

// Takes over a claim whose holder ended (killed) before the call went through or was
// refused: that grant was never spent. By one rename, so of racing calls only one does.
// Older releases claimed without a lock, so a claim free to lock is left alone while a
// process of its id is alive here: one grant never passes two calls.
bool take_over_left_claim(const std::string& dir, const std::string& claim_prefix, GrantClaim& claim) {
  for (LeftName& left : take_left_names(dir, claim_prefix, LeftNameOwners::MayHoldNoLock)) {
    const std::string path = join_path(dir, left.name);
    // A claim this process's id left behind already lies where this call's would.
    if (path == claim.claimed || rename_without_replacing(path, claim.claimed)) {
      claim.lock = std::move(left.lock);
      return true;
    }
  }
  return false;
}

// Moves the grant to the claim's name, under a lock taken before the move (so that the
// claim is never seen unlocked), or without one where the file system gives none.
bool claim_written_grant(GrantClaim& claim) {
  LockAttempt attempt = try_lock_file(claim.grant);
  // Missing: no grant. Held elsewhere: a live call is moving it right now.
  if (attempt.state == LockState::Missing || attempt.state == LockState::HeldElsewhere) return false;
  // Not over another call's claim: a process of this id in another PID namespace.
  if (!rename_without_replacing(claim.grant, claim.claimed)) return false;
  if (attempt.lock && !attempt.lock->holds(claim.claimed)) {
    // The grant locked was spent meanwhile and `allow` wrote another: lock that one.
    attempt = try_lock_file(claim.claimed);
  }
  claim.lock = std::move(attempt.lock);
  return true;
}

}  // namespace

std::optional<GrantClaim> claim_allow_grant(const StateDir& state, std::string_view session, std::string_view guard) {
  const std::optional<std::string> own_dir = state_file::own_subdirectory(state, session, "allow");
  if (!own_dir) return std::nullopt;
  const std::string& dir = *own_dir;
  const std::string name = make_safe_file_name(guard);
  // A mapped name never begins with a dot, and the process id keeps racing claims apart.
  const std::string claim_prefix = "." + name + ".claimed-";
  GrantClaim claim{join_path(dir, name), join_path(dir, claim_prefix + std::to_string(current_process_id())), {}};
  if (!claim_written_grant(claim) && !take_over_left_claim(dir, claim_prefix, claim)) return std::nullopt;
  // A directory in the grant's place is no grant: `allow` never writes one. Nor is one
  // that another account made; it goes back where it lay.
  auto status = file_status(claim.claimed, /*follow_links=*/false);
  const bool foreign = status && status->owner != current_user_id();
  if (foreign) note_foreign_entry(claim.grant, status->owner);
  if (!status || foreign || status->kind == FileKind::Directory) {
    return_allow_grant(claim);
    return std::nullopt;
  }
  return claim;
}

bool spend_allow_grant(GrantClaim& claim) {
  // Under the lock no one takes the claim over. Without one, the removal is the test: a
  // claim taken over lies under another name.
  const bool stands = (!claim.lock || claim.lock->holds(claim.claimed)) && remove_file(claim.claimed);
  claim.lock.reset();
  return stands;
}

// Over a grant that `allow` wrote again meanwhile: a grant exists or it does not. The
// lock goes after the move, so the grant is never seen unlocked under the claim's name.
void return_allow_grant(GrantClaim& claim) {
  if (!claim.lock || claim.lock->holds(claim.claimed)) (void)rename_file(claim.claimed, claim.grant);
  claim.lock.reset();
}

void restore_allow_grant(const GrantClaim& claim) { (void)write_file(claim.grant, ""); }

}  // namespace vesk
