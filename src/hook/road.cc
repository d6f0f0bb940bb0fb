#include "hook/road.h"

#include <optional>
#include <string>
#include <vector>

#include "config/layered.h"
#include "config/profiles.h"
#include "config/records.h"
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

void warn_all(const Warnings& warnings, HookOutput& output) {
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

// The directory whose state root, configuration, profile file and trust the whole road
// uses: the nearest at or above the host's directory whose state root already holds the
// session, so that a session resumed below where it ran keeps its holds and grants;
// else the host's directory itself.
std::optional<std::string> find_session_directory(const Adapter& adapter, const HookEvent& event,
                                                  HookOutput& output) {
  std::optional<std::string> start = host_session_start(adapter);
  if (!start || !event.session_id) return start;
  std::optional<std::string> home = find_session_home(*start, *event.session_id);
  if (!home || *home == *start) return start;
  if (event.kind.tag == EventKindTag::SessionStart) {
    output.warn(format_text("vesk: this session's state lies under {}, where it ran before; its holds, grants and "
                            "configuration there stay in force.\n",
                            {escape_control_characters(*home)}));
  }
  return home;
}

// Without a state directory nothing can be counted, so the event passes.
bool has_state_dir(const std::optional<StateDir>& state, HookOutput& output) {
  if (!state) output.warn("vesk: no state directory. Set VESK_STATE_DIR or HOME. Passing through.\n");
  return state.has_value();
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
  const std::optional<std::string> session_dir = find_session_directory(adapter, event, output);
  const std::string cwd = session_dir.value_or(".");
  UserHandlersFile user_handlers;
  const ConfigLoad config_load = load_configuration(cwd, user_handlers, output);
  const Config& config = config_load.config;
  const std::optional<StateDir> state = session_dir ? resolve_state_dir(*session_dir) : std::nullopt;
  GrantClaims grants;
  if (refused_by_config_guards(config, event, adapter, state, grants, output)) return kExitRefused;
  if (!has_state_dir(state, output)) return refused_on_spending_grants(grants, output) ? kExitRefused : kExitOk;
  mark_degraded_config(config_load, *state);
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
