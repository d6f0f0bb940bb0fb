// The command text guard patterns see: whatever the input, it is the input's lines in
// their order, each ending with a line feed, with only heredoc bodies left out.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "guard/command_text.h"
#include "platform/text.h"
#include "require.h"

namespace {

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (true) {
    std::size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) return lines;
    text.remove_prefix(end + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string normal = vesk::normalize_command_text(text);
  require(!normal.empty() && normal.back() == '\n');
  // White space after the last word is dropped before the lines are read.
  std::vector<std::string_view> in = lines_of(vesk::trim_end_white_space(text));
  std::vector<std::string_view> out = lines_of(std::string_view(normal).substr(0, normal.size() - 1));
  require(out.size() <= in.size());
  require(out.front() == in.front());
  std::size_t at = 0;
  for (std::string_view line : out) {
    while (at < in.size() && in[at] != line) ++at;
    require(at < in.size());
    ++at;
  }
  // Text without a heredoc operator loses nothing.
  if (text.find("<<") == std::string_view::npos) require(out.size() == in.size());
  return 0;
}
