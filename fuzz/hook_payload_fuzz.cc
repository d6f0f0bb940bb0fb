// The hook road's input side: payload parsing, adapter choice, event parsing,
// tool-field reading, the built-in guard over the command, and the answer rendering.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "guard/command_text.h"
#include "guard/guard.h"
#include "host/adapter.h"
#include "platform/json.h"
#include "platform/text.h"
#include "require.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const vesk::Guard privileged = vesk::make_privileged_guard();
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!vesk::is_valid_utf8(text)) return 0;
  auto payload = vesk::parse_json_dropping_deep_values(text);
  // Within the nesting bound it reads exactly what the strict reader reads.
  if (auto strict = vesk::parse_json(text)) require(payload && *payload == *strict);
  if (!payload) return 0;
  for (const auto& adapter : vesk::all_adapters()) {
    vesk::HookEvent event = adapter.parse(*payload);
    // Only a safe id reaches the state files.
    if (event.session_id) {
      const std::string& id = *event.session_id;
      require(!id.empty() && id.size() <= 128 && id != "." && id != "..");
      require(id.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._") ==
              std::string::npos);
    }
    if (auto command = adapter.field_reader(event.payload, "command")) {
      require(vesk::is_valid_utf8(*command));
      (void)vesk::guard_matches(privileged, "Bash", vesk::normalize_command_text(*command));
    }
    (void)adapter.field_reader(event.payload, "file_path");
    // The answer is one line of JSON that reads back to what was rendered.
    std::string answer = adapter.render(event.host_event, vesk::event_kind_name(event.kind));
    require(answer.find('\n') == std::string::npos);
    auto back = vesk::parse_json(answer);
    require(back.has_value() && back->is_object());
  }
  return 0;
}
