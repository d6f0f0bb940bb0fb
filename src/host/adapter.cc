/*
 * Keeps everything that differs between hosts in one Adapter table: each entry has a payload
 * parser, an answer renderer, a detector, settings paths, the session and project variables, and
 * the event names it registers. Both parsers map the host's event name to an EventKind and then
 * share finish_parse, which keeps a safe session id and the tool name. select_adapter chooses by
 * VESK_HOST, then by payload, then falls back to claude-code. read_tool_input_field turns one
 * tool_input field into text for guard patterns.
 */
#include "host/adapter.h"

#include "platform/shell_quote.h"
#include "platform/text.h"

namespace vesk {

EventKind parse_event_kind(std::string_view text) {
  // Only the lower-case prefix is stripped. So "agent:stop" is Stop, "Agent:stop" stays Other with
  // its full text, and "agent:" alone is Other with empty text.
  if (text.size() >= 6 && text.substr(0, 6) == "agent:") text.remove_prefix(6);
  static const std::pair<std::string_view, EventKindTag> kNames[] = {
      {"session_start", EventKindTag::SessionStart}, {"prompt", EventKindTag::Prompt},
      {"pre_tool_call", EventKindTag::PreToolCall},  {"tool_call", EventKindTag::ToolCall},
      {"tool_batch", EventKindTag::ToolBatch},       {"stop", EventKindTag::Stop},
  };
  for (const auto& [name, tag] : kNames) {
    if (text == name) return EventKind{tag, {}};
  }
  return EventKind{EventKindTag::Other, std::string(text)};
}

bool session_start_is(const Json& payload, std::string_view how) {
  return string_member(payload, "startup_mode") == how || string_member(payload, "source") == how;
}

std::string event_kind_name(const EventKind& kind) {
  switch (kind.tag) {
    case EventKindTag::SessionStart: return "session_start";
    case EventKindTag::Prompt: return "prompt";
    case EventKindTag::PreToolCall: return "pre_tool_call";
    case EventKindTag::ToolCall: return "tool_call";
    case EventKindTag::ToolBatch: return "tool_batch";
    case EventKindTag::Stop: return "stop";
    case EventKindTag::Other: return kind.other;
  }
  // Reached only for a tag value outside the enumerators.
  return kind.other;
}

namespace {

EventKind claude_code_kind(std::string_view host_event) {
  static const std::pair<std::string_view, EventKindTag> kNames[] = {
      {"SessionStart", EventKindTag::SessionStart},   {"UserPromptSubmit", EventKindTag::Prompt},
      {"PreToolUse", EventKindTag::PreToolCall},      {"PostToolUse", EventKindTag::ToolCall},
      {"PostToolUseFailure", EventKindTag::ToolCall}, {"PostToolBatch", EventKindTag::ToolBatch},
      {"Stop", EventKindTag::Stop},
  };
  for (const auto& [name, tag] : kNames) {
    // The match is exact and case-sensitive, so "stop" is Other for this host. Both PostToolUse
    // names map to ToolCall.
    if (host_event == name) return EventKind{tag, {}};
  }
  return EventKind{EventKindTag::Other, std::string(host_event)};
}

// Steps shared by both parsers once the host event and kind are known.
HookEvent finish_parse(Json payload, std::string host_event, EventKind kind) {
  HookEvent event;
  event.host_event = std::move(host_event);
  event.kind = std::move(kind);
  // A non-object payload yields no session id or tool name, but it is still kept whole in the
  // event.
  if (payload.is_object()) {
    auto session = payload.find("session_id");
    if (session != payload.end() && session->is_string()) {
      const auto& id = session->get_ref<const std::string&>();
      // An unsafe id is dropped with a warning rather than failing the parse, so the event goes on
      // without a session.
      if (is_safe_session_id(id)) {
        event.session_id = id;
      } else {
        event.warnings.emplace_back("vesk: refusing an unsafe session id. Passing through.\n");
      }
    }
    auto tool = payload.find("tool_name");
    if (tool != payload.end() && tool->is_string()) event.tool_name = tool->get<std::string>();
  }
  event.payload = std::move(payload);
  return event;
}

// Punctuation a joined tool-input list leaves bare in a word; every other word is quoted,
// so that a guard pattern sees the words as the shell would read them.
constexpr std::string_view kToolInputBare = "-_./=:@+,";

}  // namespace

HookEvent parse_claude_code_payload(Json payload) {
  // A missing event name, or a payload that is not an object, falls back to "Unknown". The generic
  // parser uses lower-case "unknown".
  std::string host_event = string_member(payload, "hook_event_name").value_or("Unknown");
  EventKind kind = claude_code_kind(host_event);
  return finish_parse(std::move(payload), std::move(host_event), std::move(kind));
}

HookEvent parse_generic_payload(Json payload) {
  std::string host_event = string_member(payload, "vesk_event").value_or("unknown");
  EventKind kind = parse_event_kind(host_event);
  return finish_parse(std::move(payload), std::move(host_event), std::move(kind));
}

std::string render_claude_code_output(std::string_view host_event, std::string_view text) {
  Json inner = Json::object();
  inner["hookEventName"] = std::string(host_event);
  inner["additionalContext"] = std::string(text);
  Json outer = Json::object();
  outer["hookSpecificOutput"] = std::move(inner);
  return dump_compact(outer);
}

std::string render_generic_output(std::string_view host_event, std::string_view text) {
  Json outer = Json::object();
  outer["event"] = std::string(host_event);
  outer["context"] = std::string(text);
  return dump_compact(outer);
}

bool detect_claude_code_payload(const Json& payload) {
  // Only the key's presence is tested, not its type, so {"hook_event_name":1} still selects
  // claude-code.
  return payload.is_object() && payload.contains("hook_event_name");
}

bool detect_generic_payload(const Json& payload) {
  return payload.is_object() && payload.contains("vesk_event");
}

std::optional<std::string> read_tool_input_field(const Json& payload, std::string_view field) {
  if (!payload.is_object()) return std::nullopt;
  auto input = payload.find("tool_input");
  if (input == payload.end() || !input->is_object()) return std::nullopt;
  auto value = input->find(std::string(field));
  if (value == input->end()) return std::nullopt;
  // A plain string is returned unquoted. A list is joined with single spaces, each element
  // shell-quoted unless it uses only bare characters. Any non-string element makes the whole field
  // absent, and an empty list gives "".
  if (value->is_string()) return value->get<std::string>();
  if (!value->is_array()) return std::nullopt;
  std::string joined;
  bool first = true;
  for (const auto& element : *value) {
    if (!element.is_string()) return std::nullopt;
    if (!first) joined.push_back(' ');
    first = false;
    joined += shell_quote(element.get_ref<const std::string&>(), kToolInputBare);
  }
  return joined;
}

const std::vector<Adapter>& all_adapters() {
  // The order is fixed: claude_code_adapter and generic_adapter index it at 0 and 1, and detection
  // tries claude-code first.
  static const std::vector<Adapter> kAdapters = {
      Adapter{"claude-code", "hook_event_name", parse_claude_code_payload, render_claude_code_output,
              detect_claude_code_payload, ".claude/settings.local.json", ".claude/settings.json",
              ".claude/settings.json", "CLAUDE_CODE_SESSION_ID",
              {"PostToolBatch", "PreToolUse", "PostToolUse", "PostToolUseFailure", "SessionStart",
               "UserPromptSubmit", "Stop"},
              read_tool_input_field, true, "CLAUDE_PROJECT_DIR"},
      Adapter{"generic", "vesk_event", parse_generic_payload, render_generic_output,
              detect_generic_payload, "", "", "", "VESK_SESSION_ID",
              {"session_start", "prompt", "pre_tool_call", "tool_call", "tool_batch", "stop"},
              read_tool_input_field, false, ""},
  };
  return kAdapters;
}

const Adapter& claude_code_adapter() { return all_adapters()[0]; }
const Adapter& generic_adapter() { return all_adapters()[1]; }

std::string list_adapter_names() {
  std::vector<std::string> names;
  for (const auto& adapter : all_adapters()) names.emplace_back(adapter.name);
  return join_text(names, ", ");
}

const Adapter& select_adapter(const std::optional<std::string>& vesk_host, const Json& payload, Warnings& warnings) {
  if (vesk_host) {
    for (const auto& adapter : all_adapters()) {
      if (*vesk_host == adapter.name) return adapter;
    }
    // An unknown VESK_HOST only adds a warning and falls through to detection; it is not an error.
    warnings.push_back(format_text(
        "vesk: no adapter named `{}` (implemented: {}). Detecting the host from the payload instead.\n",
        {*vesk_host, list_adapter_names()}));
  }
  for (const auto& adapter : all_adapters()) {
    if (adapter.detect(payload)) return adapter;
  }
  // Reached when no detector accepts the payload, for example "[1]" or "{}".
  return claude_code_adapter();
}

}  // namespace vesk
