// Counting and arming: every event of a session is counted in its ledger, the
// cadences it crosses arm their entries, and a flush point delivers what is armed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/records.h"
#include "handler/handlers.h"
#include "host/event.h"
#include "platform/warnings.h"
#include "state/state_dir.h"

namespace vesk {

// Counts and arms the event and, at a flush point (session start, prompt, tool batch,
// stop), returns the text to deliver. Does nothing for an event without a session.
std::optional<std::string> process_hook_event(const HookEvent& event, const Config& config, const StateDir& state,
                                              const std::string& repo_config_dir,
                                              const std::vector<Handler>& handlers, const std::string& cwd,
                                              HandlerBudget& handler_budget, Warnings& warnings);

// Arms every reminder, section and handler whose `tool_calls` unit the new count
// crosses. Write failures are ignored: the entry is then simply not armed.
void arm_tool_call_cadences(const Config& config, const std::vector<Handler>& handlers, const StateDir& state,
                            std::string_view session, std::uint64_t tool_calls);

}  // namespace vesk
