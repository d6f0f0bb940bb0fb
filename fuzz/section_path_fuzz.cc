// A repository section's `file`, joined to `.vesk` without the disk: an accepted text
// never names a path above the base, however it mixes `.`, `..` and slashes.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "config/sections.h"
#include "require.h"

namespace {

constexpr std::string_view kBase = "/repo/.vesk";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (text.find('\0') != std::string_view::npos) return 0;
  auto joined = vesk::join_contained_path(kBase, text);
  if (!joined) {
    require(joined.error() == text);
    return 0;
  }
  require(!text.starts_with('/'));
  std::string normal = std::filesystem::path(*joined).lexically_normal().string();
  while (normal.size() > kBase.size() && normal.ends_with('/')) normal.pop_back();
  require(normal == kBase || normal.starts_with(std::string(kBase) + "/"));
  return 0;
}
