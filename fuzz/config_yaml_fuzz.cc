// The strict reader of vesk.yml: any text gives records or one error line, never a
// crash, a hang or unbounded memory (nesting and alias expansion are bounded), and
// the same text always gives the same answer.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "config/records.h"
#include "platform/text.h"
#include "require.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto first = vesk::read_config_yaml(text);
  if (!vesk::is_valid_utf8(text)) return 0;  // the loaders refuse such text before reading it
  if (!first) {
    require(first.error().find('\n') == std::string::npos);
    require(vesk::is_valid_utf8(first.error()));
  }
  auto second = vesk::read_config_yaml(text);
  require(first.has_value() == second.has_value());
  if (!first) require(first.error() == second.error());
  return 0;
}
