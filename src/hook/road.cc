// `vesk hook`: one event payload in, at most one answer line out.
//
// Every fault of the program on this road exits 0 or 1; exit 2 comes only from a
// refusal (a guard, or the stop step).

#include <optional>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "config/layered.h"
#include "config/profiles.h"
#include "config/records.h"
#include "guard/guard_step.h"
#include "handler/handlers.h"
#include "hook/counting.h"
#include "hook/stop.h"
#include "host/adapter.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/json.h"
#include "platform/stdio.h"
#include "platform/text.h"
#include "state/injection_log.h"
#include "state/markers.h"
#include "state/state_dir.h"

namespace vesk {
namespace {

constexpr int kPass = 0;
constexpr int kError = 1;
constexpr int kRefused = 2;

// Step 2: the whole of standard input as exactly one JSON value.
std::optional<Json> read_payload(int* exit_code) {
  auto input = read_stdin();
  if (!input || !is_valid_utf8(*input)) {
    print_error("cannot read stdin");
    *exit_code = kError;
    return std::nullopt;
  }
  auto payload = parse_json(*input);
  if (!payload) {
    print_error("invalid JSON on stdin");
    *exit_code = kError;
    return std::nullopt;
  }
  return payload;
}

// Step 5: a broken layer leaves the road with the empty configuration, loudly.
void report_broken_config(const ConfigLoad& load) {
  if (load.kind != ConfigLoad::Kind::Broken) return;
  write_stderr(format_text("vesk: {}. Continuing without reminders, and any guard declared there is NOT active.\n",
                           {load.message}));
}

// Step 15: the delivered text goes to the injection log, then to the host through
// the adapter, rendered with the host's own event name.
void write_answer(const Adapter& adapter, const HookEvent& event, const StateDir& state, const std::string& text) {
  if (event.session_id) append_injection_record(state, *event.session_id, event_kind_name(event.kind), text);
  std::string line = adapter.render(event.host_event, text);
  line.push_back('\n');
  write_stdout(line);
}

}  // namespace

int run_hook_command(const Args& args) {
  // 1. Arguments: the payload comes only on stdin.
  if (!args.empty()) {
    print_error(format_text("unexpected argument `{}`. `vesk hook` reads its payload from stdin.", {args[0]}));
    return kError;
  }

  // 2. Payload.
  int exit_code = kPass;
  auto payload = read_payload(&exit_code);
  if (!payload) return exit_code;

  // 3. Adapter and event.
  const Adapter& adapter = select_adapter(env_text("VESK_HOST"), *payload);
  HookEvent event = adapter.parse(std::move(*payload));

  // 4. Working directory.
  std::string cwd = current_directory().value_or(".");

  // 5. Configuration: Absent and Broken leave the default (empty) configuration. The
  // user's handlers.yml is read at most once: the load asks for its names only when a
  // repository entry could share a handler's marker, and step 12 takes its lists.
  std::optional<Result<HandlersConfig>> handlers_file;
  auto user_handlers = [&handlers_file]() -> const Result<HandlersConfig>& {
    if (!handlers_file) handlers_file = load_handlers_config();
    return *handlers_file;
  };
  const ConfigLoad config_load = load_layered_config(cwd, [&] {
    const auto& file = user_handlers();
    return file ? handler_names(*file) : std::vector<std::string>{};
  });
  report_broken_config(config_load);
  const Config& config = config_load.config;
  const bool config_degraded_or_broken =
      config_load.kind == ConfigLoad::Kind::Degraded || config_load.kind == ConfigLoad::Kind::Broken;

  // 6-7. Guards: the built-in guard, then the configuration's; a refusal exits 2
  // unless the session holds a grant for that guard.
  const bool tool_call_ahead = event.kind.tag == EventKindTag::PreToolCall;
  if (tool_call_ahead && !guard_step_passes(make_guard_list(config), event, adapter, nullptr)) return kRefused;

  // 8. State directory: without one nothing can be counted, so the event passes.
  std::optional<StateDir> state = resolve_state_dir();
  if (!state) {
    write_stderr("vesk: no state directory. Set VESK_STATE_DIR or HOME. Passing through.\n");
    return kPass;
  }

  // 9. Degraded marker, for `doctor`.
  if (config_degraded_or_broken) write_degraded_marker(*state);

  // 10. Active profile.
  const std::string repo_config_dir = join_path(cwd, ".vesk");
  std::optional<std::string> session_profile;
  if (event.session_id) session_profile = read_session_profile(*state, *event.session_id);
  const std::optional<std::string> active_profile =
      resolve_active_profile(env_text("VESK_PROFILE"), session_profile, repo_config_dir, config);

  // 11. Profile guard step: the active profile's own guards only.
  if (tool_call_ahead && active_profile) {
    auto profile = config.profiles.find(*active_profile);
    if (profile != config.profiles.end() && !guard_step_passes(profile->second.guards, event, adapter, &*state)) {
      return kRefused;
    }
  }

  // 12. Composition: the effective configuration and the handler list the stop step
  // and the flush use.
  const Config effective_config = compose_profile_config(config, active_profile);
  const std::vector<Handler> handlers = effective_handlers(user_handlers(), active_profile);

  // 13. Stop step: a refused stop ends the road with its refusal already written.
  if (event.kind.tag == EventKindTag::Stop && event.session_id) {
    if (starts_new_stop_streak(event.payload)) reset_stop_refusals(*state, *event.session_id);
    arm_profile_stop_hold(effective_config.profiles, active_profile, *state, *event.session_id);
    if (handle_stop_event(handlers, *state, *event.session_id, cwd)) return kRefused;
  }

  // 14. Count, arm and flush.
  std::optional<std::string> delivered =
      process_hook_event(event, effective_config, *state, repo_config_dir, handlers, cwd);

  // 15. Answer.
  if (delivered) write_answer(adapter, event, *state, *delivered);

  // 16.
  return kPass;
}

}  // namespace vesk
