#include "hook/road.h"

#include <optional>
#include <string>
#include <vector>

#include "config/layered.h"
#include "config/profiles.h"
#include "config/records.h"
#include "config/user_files.h"
#include "guard/guard_step.h"
#include "handler/handlers.h"
#include "hook/counting.h"
#include "hook/stop.h"
#include "host/adapter.h"
#include "platform/env.h"
#include "platform/exit_code.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/warnings.h"
#include "state/injection_log.h"
#include "state/markers.h"
#include "state/private_dirs.h"
#include "state/session_record.h"
#include "state/state_dir.h"

namespace vesk {
namespace {

// The user's handlers.yml, read at most once: the configuration load asks for its names
// only when a repository entry could share a handler's marker, and the composition takes
// its lists.
class UserHandlersFile {
 public:
  const Result<HandlersConfig>& get() {
    if (!file_) file_ = load_handlers_config();
    return *file_;
  }

 private:
  std::optional<Result<HandlersConfig>> file_;
};

// What a step met of another account's in the session directory goes before the step's
// own words, which may end in its refusal.
void warn_all(const Warnings& warnings, HookOutput& output) {
  for (const auto& note : take_foreign_entry_notes()) output.warn(note);
  for (const auto& warning : warnings) output.warn(warning);
}

// Absent and Broken leave the default (empty) configuration; a broken layer leaves it
// loudly.
ConfigLoad load_configuration(const std::string& cwd, UserHandlersFile& user_handlers, HookOutput& output) {
  ConfigLoad load = load_layered_config(cwd, [&] {
    const auto& file = user_handlers.get();
    return file ? handler_names(*file) : std::vector<std::string>{};
  });
  warn_all(load.warnings, output);
  if (load.kind == ConfigLoad::Kind::Broken) {
    output.warn(format_text(
        "vesk: {}. Continuing without reminders, and any guard declared there is NOT active.\n", {load.message}));
  }
  return load;
}

bool is_tool_call_ahead(const HookEvent& event) { return event.kind.tag == EventKindTag::PreToolCall; }

// The built-in guard, then the configuration's; a refusal stands unless the session
// holds a grant for that guard, which stays claimed until the call passes every guard.
bool refused_by_config_guards(const Config& config, const HookEvent& event, const Adapter& adapter,
                              const std::optional<StateDir>& state, GrantClaims& grants, HookOutput& output) {
  if (!is_tool_call_ahead(event)) return false;
  Warnings warnings;
  const bool passes = guard_step_passes(make_guard_list(config), config.guards, event, adapter,
                                        state ? &*state : nullptr, grants, warnings);
  warn_all(warnings, output);
  return !passes;
}

// The directory of the host's session: the one the host names as the session's own (the
// agent's `cd` moves the hook's working directory, not the session), else the working
// directory. Taken at its canonical path, which is what the working directory reads as
// while the agent has not moved.
std::optional<std::string> host_session_start(const Adapter& adapter) {
  if (!adapter.project_dir_var.empty()) {
    auto named = env_text(std::string(adapter.project_dir_var).c_str());
    if (named && named->starts_with('/') && is_directory(*named)) {
      if (auto canonical = canonical_path(*named)) return canonical;
    }
  }
  return current_directory();
}

// A session start that begins a session rather than continuing one.
bool starts_fresh(const HookEvent& event) {
  return event.kind.tag == EventKindTag::SessionStart &&
         (session_start_is(event.payload, "startup") || session_start_is(event.payload, "clear"));
}

// Where the session is for this event, and the record the event read to find it, which
// the road keeps up to date once it has a state root.
struct SessionPlace {
  std::optional<std::string> directory;
  SessionRecord record;
};

// The directory whose state root, configuration, profile file and trust the whole road
// uses. A session that starts fresh is the host directory's, whatever any other root
// holds under its id. A session that continues (a start that is not fresh), and every
// event of a host that names the session's directory, stays with the directory its hook
// used last while the session's state is there, wherever the host now starts it. Else
// the nearest directory at or above the host's whose state root holds state that a hook
// of the session wrote (so that a session resumed below where it ran keeps its holds and
// grants); else the host's directory itself.
SessionPlace find_session_directory(const Adapter& adapter, const HookEvent& event, HookOutput& output) {
  SessionPlace place{host_session_start(adapter), {}};
  if (!event.session_id) return place;
  place.record = read_session_record(*event.session_id);
  if (starts_fresh(event)) return place;
  if (!place.directory) {
    // In a removed working directory the session stays where its hook ran last, as the
    // commands run there find it, so that its holds still hold.
    const std::string* latest = place.record.latest_existing();
    if (latest && current_directory_removed()) {
      output.warn(format_text("vesk: the working directory has been removed; using this session's state and "
                              "configuration in {}, where it ran last.\n",
                              {escape_control_characters(*latest)}));
      place.directory = *latest;
    }
    return place;
  }
  const bool session_start = event.kind.tag == EventKindTag::SessionStart;
  std::optional<std::string> home;
  if (session_start || (!adapter.project_dir_var.empty() && place.record.host == adapter.name)) {
    home = find_live_current_directory(place.record, *event.session_id);
  }
  if (!home) home = find_hook_session_home(*place.directory, *event.session_id, place.record);
  if (!home || *home == *place.directory) return place;
  if (session_start) {
    output.warn(format_text("vesk: this session's state lies under {}, where it ran before; its holds, grants and "
                            "configuration there stay in force.\n",
                            {escape_control_characters(*home)}));
  }
  place.directory = std::move(home);
  return place;
}

// What the session commands need to find the session from anywhere: a fresh start's own
// directory under its root (so that its later events find it before any ancestor's), and
// the record of the directory the hook uses.
void keep_session_whereabouts(const HookEvent& event, const Adapter& adapter, const SessionPlace& place,
                              const StateDir& state) {
  if (!event.session_id) return;
  if (starts_fresh(event)) mark_session_start(state, *event.session_id);
  if (place.directory) record_session_directory(*event.session_id, place.record, *place.directory, adapter.name);
}

// The state root of the session's directory, when this process may use it. A session
// directory that another account owns is not used: its grants and holds are that
// account's doing, not the user's. The event then goes on as without a state root
// (guards refuse, nothing is granted, held or counted), having said why.
struct RoadState {
  std::optional<StateDir> state;
  bool foreign = false;
  // Whether the session's directory was there: a grant can only be where it is.
  bool session_present = false;
};

RoadState find_road_state(const std::optional<std::string>& session_dir, const HookEvent& event,
                          HookOutput& output) {
  RoadState road{session_dir ? resolve_state_dir(*session_dir) : std::nullopt};
  if (!road.state || !event.session_id) return road;
  auto opened = open_session_directory(*road.state, *event.session_id);
  if (!opened) {
    output.warn(format_text("vesk: {}, so vesk does not use this session's state there: no grant or hold in it "
                            "counts, and guards still refuse. Passing through.\n",
                            {escape_control_characters(opened.error())}));
    road.state.reset();
    road.foreign = true;
    return road;
  }
  road.session_present = *opened == SessionDirectory::Present;
  // A root that an elevated run left behind directories of its own cannot be written:
  // every count would be lost without a word. Said once a session, with what ends it.
  if (!road.session_present && event.kind.tag == EventKindTag::SessionStart &&
      !check_directory_writable(road.state->path)) {
    if (auto give_back = state_root_give_back(road.state->path)) {
      output.warn(format_text("vesk: the state root {} cannot be written: counts are lost, and no hold can refuse a "
                              "stop. Run `{}`.\n",
                              {escape_control_characters(road.state->path), escape_control_characters(*give_back)}));
    }
  }
  return road;
}

// Without a state directory nothing can be counted, so the event passes. Without a
// session directory the working directory could not be read, whatever HOME says.
bool has_state_dir(const RoadState& road, const std::optional<std::string>& session_dir, const HookEvent& event,
                   HookOutput& output) {
  if (!road.state && !road.foreign) {
    if (!session_dir) {
      output.warn(format_text("vesk: the working directory {}, so there is no state directory. Counting nothing; "
                              "the guards still apply. Passing through.\n",
                              {current_directory_removed() ? "has been removed" : "cannot be read"}));
    } else if (auto advice = foreign_state_base()) {
      // Said once a session: every event would repeat it.
      if (event.kind.tag == EventKindTag::SessionStart) {
        output.warn(format_text("vesk: {} Counting nothing; the guards still apply. Passing through.\n",
                                {escape_control_characters(*advice)}));
      }
    } else {
      output.warn("vesk: no state directory. Set VESK_STATE_DIR or HOME. Passing through.\n");
    }
  }
  return road.state.has_value();
}

// The degraded marker, for `doctor`.
void mark_degraded_config(const ConfigLoad& load, const StateDir& state) {
  if (load.kind == ConfigLoad::Kind::Degraded || load.kind == ConfigLoad::Kind::Broken) {
    write_degraded_marker(state);
  }
}

std::optional<std::string> find_active_profile(const HookEvent& event, const StateDir& state,
                                               const std::string& repo_config_dir, const Config& config,
                                               HookOutput& output) {
  std::optional<std::string> session_profile;
  if (event.session_id) session_profile = read_session_profile(state, *event.session_id);
  Warnings warnings;
  auto active = resolve_active_profile(env_text("VESK_PROFILE"), session_profile, repo_config_dir, config, warnings);
  warn_all(warnings, output);
  return active;
}

Config compose_effective_config(const Config& config, const std::optional<std::string>& active_profile,
                                HookOutput& output) {
  Warnings warnings;
  Config effective = compose_profile_config(config, active_profile, warnings);
  warn_all(warnings, output);
  return effective;
}

// The active profile's own guards only, granted as the configuration's are. `vesk allow`
// knows only the configuration's own guard names, so only those refusals offer it.
bool refused_by_profile_guards(const Config& config, const std::optional<std::string>& active_profile,
                               const HookEvent& event, const Adapter& adapter, const StateDir& state,
                               GrantClaims& grants, HookOutput& output) {
  if (!is_tool_call_ahead(event) || !active_profile) return false;
  auto profile = config.profiles.find(*active_profile);
  if (profile == config.profiles.end()) return false;
  Warnings warnings;
  const bool passes =
      guard_step_passes(profile->second.guards, config.guards, event, adapter, &state, grants, warnings);
  warn_all(warnings, output);
  return !passes;
}

// The call has passed every guard: the grants that let it are spent. Refused (its
// refusal written) when a grant's claim was taken over meanwhile.
bool refused_on_spending_grants(GrantClaims& grants, HookOutput& output) {
  Warnings warnings;
  const bool spent = grants.spend(warnings);
  warn_all(warnings, output);
  return !spent;
}

// A refused stop ends the road with its refusal already written.
bool refused_at_stop(const HookEvent& event, const Config& effective_config,
                     const std::optional<std::string>& active_profile, const std::vector<Handler>& handlers,
                     const StateDir& state, const std::string& cwd, HandlerBudget& handler_budget,
                     HookOutput& output) {
  if (event.kind.tag != EventKindTag::Stop || !event.session_id) return false;
  if (starts_new_stop_streak(event.payload)) reset_stop_refusals(state, *event.session_id);
  arm_profile_stop_hold(effective_config.profiles, active_profile, state, *event.session_id);
  Warnings warnings;
  const bool refused = handle_stop_event(handlers, state, *event.session_id, cwd, handler_budget, warnings);
  warn_all(warnings, output);
  return refused;
}

std::vector<Handler> select_handlers(UserHandlersFile& user_handlers, const std::optional<std::string>& active_profile,
                                     HookOutput& output) {
  Warnings warnings;
  std::vector<Handler> handlers = effective_handlers(user_handlers.get(), active_profile, warnings);
  warn_all(warnings, output);
  return handlers;
}

// Counts, arms and flushes; the flush's words come before its answer.
std::optional<std::string> count_and_flush(const HookEvent& event, const Config& effective_config,
                                           const StateDir& state, const std::string& repo_config_dir,
                                           const std::vector<Handler>& handlers, const std::string& cwd,
                                           HandlerBudget& handler_budget, HookOutput& output) {
  Warnings warnings;
  auto delivered =
      process_hook_event(event, effective_config, state, repo_config_dir, handlers, cwd, handler_budget, warnings);
  warn_all(warnings, output);
  return delivered;
}

// The delivered text goes to the injection log, then to the host through the adapter,
// rendered with the host's own event name.
void deliver_answer(const Adapter& adapter, const HookEvent& event, const StateDir& state,
                    const std::optional<std::string>& delivered, HookOutput& output) {
  if (!delivered) return;
  if (event.session_id) append_injection_record(state, *event.session_id, event_kind_name(event.kind), *delivered);
  std::string line = adapter.render(event.host_event, *delivered);
  line.push_back('\n');
  output.answer(line);
}

}  // namespace

int run_hook_road(Json payload, HookOutput& output) {
  Warnings adapter_warnings;
  const Adapter& adapter = select_adapter(env_text("VESK_HOST"), payload, adapter_warnings);
  warn_all(adapter_warnings, output);
  const HookEvent event = adapter.parse(std::move(payload));
  warn_all(event.warnings, output);
  const SessionPlace place = find_session_directory(adapter, event, output);
  const std::optional<std::string>& session_dir = place.directory;
  const std::string cwd = session_dir.value_or(".");
  UserHandlersFile user_handlers;
  const ConfigLoad config_load = load_configuration(cwd, user_handlers, output);
  const Config& config = config_load.config;
  const RoadState road = find_road_state(session_dir, event, output);
  const std::optional<StateDir>& state = road.state;
  GrantClaims grants;
  if (refused_by_config_guards(config, event, adapter, road.session_present ? state : std::nullopt, grants, output)) {
    return kExitRefused;
  }
  if (!has_state_dir(road, session_dir, event, output)) return kExitOk;
  mark_degraded_config(config_load, *state);
  keep_session_whereabouts(event, adapter, place, *state);
  const std::string repo_config_dir = join_path(cwd, ".vesk");
  const std::optional<std::string> active_profile = find_active_profile(event, *state, repo_config_dir, config, output);
  if (refused_by_profile_guards(config, active_profile, event, adapter, *state, grants, output)) return kExitRefused;
  if (refused_on_spending_grants(grants, output)) return kExitRefused;
  const Config effective_config = compose_effective_config(config, active_profile, output);
  const std::vector<Handler> handlers = select_handlers(user_handlers, active_profile, output);
  // One handler budget for the event: a stop's blocking handlers and its flush share it.
  HandlerBudget handler_budget(event_kind_name(event.kind));
  if (refused_at_stop(event, effective_config, active_profile, handlers, *state, cwd, handler_budget, output)) {
    return kExitRefused;
  }
  deliver_answer(adapter, event, *state,
                 count_and_flush(event, effective_config, *state, repo_config_dir, handlers, cwd, handler_budget,
                                 output),
                 output);
  return kExitOk;
}

}  // namespace vesk
