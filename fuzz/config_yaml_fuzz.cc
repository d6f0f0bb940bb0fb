#include <cstddef>
#include <cstdint>
#include <string_view>

#include "config/records.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)vesk::read_config_yaml(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
