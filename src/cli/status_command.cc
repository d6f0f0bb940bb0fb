// `vesk status`: one session's counters and armed entries as one JSON line for scripts.
#include <algorithm>
#include <optional>
#include <string>

#include "cli/args.h"
#include "cli/commands.h"
#include "cli/session_option.h"
#include "platform/exit_code.h"
#include "platform/json.h"
#include "platform/stdio.h"
#include "platform/text.h"
#include "state/ledger.h"
#include "state/markers.h"
#include "state/state_dir.h"

namespace vesk {

// Fails through fail_command at the first step with no answer: a bad argument, no session, a state
// root that cannot be resolved, or none at all. Otherwise it writes one compact JSON line and
// exits with kExitOk.
int run_status_command(const Args& args) {
  auto session_option = read_session_option(args, unexpected_argument);
  if (!session_option) return fail_command(session_option.error());

  // The option read from the arguments wins over the environment variables.
  auto session = resolve_cli_session(*session_option);
  if (!session) return fail_command(no_session_error());
  auto resolved = resolve_command_state_dir(*session);
  if (!resolved) return fail_command(resolved.error());
  const std::optional<StateDir>& state = *resolved;
  if (!state) return fail_command(no_state_directory_text("no state directory. Set VESK_STATE_DIR or HOME."));

  Json oneshots = Json::array();
  for (const auto& oneshot : list_oneshots(*state, *session)) {
    Json item = Json::object();
    item["at"] = oneshot.at;
    // Each oneshot's fired state is read separately, so a row shows the marker as it was when that
    // row was built.
    item["fired"] = is_oneshot_fired(*state, *session, oneshot.id);
    item["id"] = oneshot.id;
    oneshots.push_back(std::move(item));
  }
  std::vector<std::string> pending = list_pending_entries(*state, *session);
  // Sorted so the same entries give the same line, whatever order they are listed in.
  std::sort(pending.begin(), pending.end());
  LedgerCounts counts = count_ledger_units(*state, *session);

  Json report = Json::object();
  report["oneshots"] = std::move(oneshots);
  report["pending"] = pending;
  report["prompts"] = counts.prompts;
  report["tool_calls"] = counts.tool_calls;
  write_stdout(dump_compact(report) + "\n");
  return kExitOk;
}

}  // namespace vesk
