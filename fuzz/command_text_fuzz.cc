#include <cstddef>
#include <cstdint>
#include <string_view>

#include "guard/command_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)vesk::normalize_command_text(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
