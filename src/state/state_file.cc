#include "state/state_file.h"

#include "platform/files.h"
#include "platform/text.h"

namespace vesk::state_file {

std::optional<std::string> read_text(const std::string& path, std::size_t max_bytes) {
  auto text = read_text_file(path, {max_bytes});
  if (!text) return std::nullopt;
  return std::move(*text);
}

std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
  text = trim_white_space(text);
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

Status append_line(const std::string& path, std::string_view record) {
  std::string line;
  line.reserve(record.size() + 1);
  line.append(record);
  line.push_back('\n');
  return append_to_file(path, line, kFileMode);
}

}  // namespace vesk::state_file
