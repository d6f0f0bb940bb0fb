// The hook road's input side: payload parsing, adapter choice, event parsing,
// tool-field reading and the answer rendering.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "hook/adapter.h"
#include "platform/json.h"
#include "platform/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!vesk::is_valid_utf8(text)) return 0;
  auto payload = vesk::parse_json(text);
  if (!payload) return 0;
  for (const auto& adapter : vesk::all_adapters()) {
    vesk::HookEvent event = adapter.parse(*payload);
    (void)adapter.field_reader(event.payload, "command");
    (void)adapter.field_reader(event.payload, "file_path");
    (void)adapter.render(event.host_event, vesk::event_kind_name(event.kind));
  }
  return 0;
}
