/*
 * Runs sample derivation on every valid UTF-8 pattern text, with zero as the second argument, and
 * drops the result, so only a crash or hang fails.
 */
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "guard/pattern_samples.h"
#include "platform/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view pattern(reinterpret_cast<const char*>(data), size);
  if (!vesk::is_valid_utf8(pattern)) return 0;
  (void)vesk::derive_pattern_samples(pattern, 0);
  return 0;
}
