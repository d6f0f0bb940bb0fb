// Host adapters: everything that differs between the hosts that call `vesk hook`.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/event.h"
#include "platform/json.h"
#include "platform/warnings.h"

namespace vesk {

struct Adapter {
  std::string_view name;
  std::string_view event_key;
  HookEvent (*parse)(Json payload);
  std::string (*render)(std::string_view host_event, std::string_view text);
  bool (*detect)(const Json& payload);
  std::string_view settings_path;
  std::string_view repo_settings_path;
  std::string_view user_settings_path;
  std::string_view session_var;
  std::vector<std::string_view> event_names;
  std::optional<std::string> (*field_reader)(const Json& payload, std::string_view field);
  bool registers_hooks;
  // The variable in which the host gives its hooks the directory the session started in,
  // which the agent's own `cd` does not change; empty when the host gives none.
  std::string_view project_dir_var;
};

// Both adapters in adapter order: claude-code, then generic.
const std::vector<Adapter>& all_adapters();
const Adapter& claude_code_adapter();
const Adapter& generic_adapter();

// Chooses by VESK_HOST when it names an adapter (adding a warning otherwise), else the
// first adapter whose `detect` accepts the payload, else claude-code.
const Adapter& select_adapter(const std::optional<std::string>& vesk_host, const Json& payload, Warnings& warnings);

HookEvent parse_claude_code_payload(Json payload);
HookEvent parse_generic_payload(Json payload);
std::string render_claude_code_output(std::string_view host_event, std::string_view text);
std::string render_generic_output(std::string_view host_event, std::string_view text);
bool detect_claude_code_payload(const Json& payload);
bool detect_generic_payload(const Json& payload);

// One field of a tool call's input as text; lists of texts are joined shell-quoted.
std::optional<std::string> read_tool_input_field(const Json& payload, std::string_view field);

// Adapter names in adapter order joined with ", ".
std::string list_adapter_names();

}  // namespace vesk
