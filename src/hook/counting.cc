#include "hook/counting.h"

#include <unordered_map>
#include <utility>
#include <vector>

#include "hook/flush.h"
#include "state/ledger.h"
#include "state/markers.h"

namespace vesk {
namespace {

enum class Unit { ToolCalls, Prompts };

std::optional<std::uint64_t> unit_of(const Every& every, Unit unit) {
  return unit == Unit::ToolCalls ? every.tool_calls : every.prompts;
}

// The crossings of one count, one per entry name: entries that share a name share its
// marker, and the last one armed sets it, as if each had written it in turn. Each
// marker is then written once, however often a configuration repeats the name.
class Crossings {
 public:
  void arm_if_crossed(std::string_view name, std::optional<std::uint64_t> cadence, std::uint64_t count) {
    if (!cadence || *cadence == 0 || count % *cadence != 0) return;
    auto [slot, added] = index_.emplace(name, crossings_.size());
    if (added) {
      crossings_.emplace_back(name, count / *cadence);
    } else {
      crossings_[slot->second].second = count / *cadence;
    }
  }

  void write(const StateDir& state, std::string_view session) const {
    for (const auto& [name, crossing] : crossings_) (void)write_pending_marker(state, session, name, crossing);
  }

 private:
  std::vector<std::pair<std::string_view, std::uint64_t>> crossings_;
  std::unordered_map<std::string_view, std::size_t> index_;
};

// Reminders, then sections, then handlers, each in configured order.
void arm_cadences(const Config& config, const std::vector<Handler>& handlers, const StateDir& state,
                  std::string_view session, Unit unit, std::uint64_t count) {
  Crossings crossings;
  for (const Reminder& r : config.reminders) crossings.arm_if_crossed(r.name, unit_of(r.every, unit), count);
  for (const Section& s : config.sections) crossings.arm_if_crossed(s.name, unit_of(s.refresh, unit), count);
  for (const Handler& h : handlers) crossings.arm_if_crossed(h.name, unit_of(h.every, unit), count);
  crossings.write(state, session);
}


}  // namespace

void arm_tool_call_cadences(const Config& config, const std::vector<Handler>& handlers, const StateDir& state,
                            std::string_view session, std::uint64_t tool_calls) {
  arm_cadences(config, handlers, state, session, Unit::ToolCalls, tool_calls);
}

std::optional<std::string> process_hook_event(const HookEvent& event, const Config& config, const StateDir& state,
                                              const std::string& repo_config_dir,
                                              const std::vector<Handler>& handlers, const std::string& cwd,
                                              HandlerBudget& handler_budget, Warnings& warnings) {
  if (!event.session_id) return std::nullopt;
  const std::string& session = *event.session_id;
  auto flush = [&](const char* flush_event, bool deliver_all_sections) {
    return flush_entries(FlushRequest{config, state, session, repo_config_dir, handlers, flush_event, cwd,
                                      handler_budget, deliver_all_sections, warnings});
  };

  switch (event.kind.tag) {
    case EventKindTag::SessionStart:
      // After a compaction every consumed one-shot is offered again.
      if (session_start_is(event.payload, "compact")) clear_fired_markers(state, session);
      return flush("session_start", true);
    case EventKindTag::Prompt: {
      auto count = record_prompt(state, session);
      if (count) arm_cadences(config, handlers, state, session, Unit::Prompts, *count);
      return flush("prompt", take_reprime_marker(state, session));
    }
    case EventKindTag::ToolCall: {
      // Counting and arming never emit: delivery waits for the next flush point.
      auto id = string_member(event.payload, "tool_use_id");
      if (!id) return std::nullopt;
      ToolCallOutcome outcome = record_tool_call(state, session, *id);
      if (outcome.kind == ToolCallOutcome::Counted) arm_tool_call_cadences(config, handlers, state, session, outcome.count);
      return std::nullopt;
    }
    case EventKindTag::ToolBatch:
      return flush("tool_batch", take_reprime_marker(state, session));
    case EventKindTag::Stop:
      return flush("stop", take_reprime_marker(state, session));
    case EventKindTag::PreToolCall:
    case EventKindTag::Other:
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace vesk
