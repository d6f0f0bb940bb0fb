// The built-in guard's own matcher against the engine: on every UTF-8 text short
// enough for the engine to finish without its work limit, both give the same answer,
// on the text as it comes and on the text guards see after normalizing.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "guard/command_text.h"
#include "guard/privileged_command.h"
#include "platform/regex.h"
#include "platform/text.h"
#include "require.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const vesk::Regex pattern = *vesk::Regex::compile(vesk::kPrivilegedPattern);
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (size > 4096) return 0;
  if (!vesk::is_valid_utf8(text)) {
    require(vesk::find_privileged_command(text) == vesk::SearchOutcome::EngineError);
    return 0;
  }
  require(vesk::find_privileged_command(text) == pattern.search_without_limits(text));
  std::string normal = vesk::normalize_command_text(text);
  require(vesk::find_privileged_command(normal) == pattern.search_without_limits(normal));
  return 0;
}
