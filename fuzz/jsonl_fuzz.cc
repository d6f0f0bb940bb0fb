/*
 * Feeds any bytes to the JSONL line parser and drops the result, so only a crash or hang fails.
 */
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "state/ledger.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)vesk::parse_jsonl_lines(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
