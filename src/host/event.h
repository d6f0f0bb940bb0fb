// The normalized hook event that every stage of the hook road sees.
#pragma once

#include <optional>
#include <string>

#include "platform/json.h"
#include "state/state_dir.h"  // is_safe_session_id: one rule for adapters and state
#include "platform/warnings.h"

namespace vesk {

// The normalized event kinds; Other keeps a host event outside the set by its own name.
enum class EventKindTag { SessionStart, Prompt, PreToolCall, ToolCall, ToolBatch, Stop, Other };

struct EventKind {
  EventKindTag tag = EventKindTag::Other;
  std::string other;  // the host event's text, only for Other

  bool operator==(const EventKind&) const = default;
};

// One parsed payload.
struct HookEvent {
  std::string host_event;                 // the host's own event name, echoed in the answer
  std::optional<std::string> session_id;  // present only when the payload carried a safe id
  std::optional<std::string> tool_name;
  Json payload;                           // the whole payload as parsed
  EventKind kind;
  Warnings warnings;                      // what the parse refused in the payload, for the road to print
};

EventKind parse_event_kind(std::string_view text);
std::string event_kind_name(const EventKind& kind);

// What a session start says it is, in "startup_mode" or "source": "startup" and "clear"
// begin a session, "resume" and "compact" continue one. True when either member is `how`.
bool session_start_is(const Json& payload, std::string_view how);

}  // namespace vesk
