// `vesk hook`: one event payload in, at most one answer line out.
//
// Every fault of the program on this road exits 0 or 1; exit 2 comes only from a
// refusal (a guard, or the stop step).

#include <optional>
#include <string>

#include "cli/commands.h"
#include "hook/adapter.h"
#include "platform/env.h"
#include "platform/json.h"
#include "platform/stdio.h"
#include "platform/text.h"
#include "state/state_dir.h"

namespace vesk {
namespace {

constexpr int kPass = 0;
constexpr int kError = 1;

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

// Step 15: the adapter renders the delivered text with the host's own event name.
void write_answer(const Adapter& adapter, const HookEvent& event, const std::string& text) {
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
  (void)cwd;

  // 5-7: configuration and guards.
  // True when step 5's load was Degraded or Broken.
  bool config_degraded_or_broken = false;

  // 8. State directory: without one nothing can be counted, so the event passes.
  std::optional<StateDir> state = resolve_state_dir();
  if (!state) {
    write_stderr("vesk: no state directory. Set VESK_STATE_DIR or HOME. Passing through.\n");
    return kPass;
  }

  // 9. Degraded marker, for `doctor`.
  if (config_degraded_or_broken) write_degraded_marker(*state);

  // 10-14: profile, stop step and flush.
  std::optional<std::string> delivered;

  // 15. Answer.
  if (delivered) write_answer(adapter, event, *delivered);

  // 16.
  return kPass;
}

}  // namespace vesk
