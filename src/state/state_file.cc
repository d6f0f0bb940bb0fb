#include "state/state_file.h"

#include "platform/files.h"
#include "platform/text.h"

namespace vesk::state_file {

std::optional<std::string> read_text(const std::string& path, std::size_t max_bytes) {
  auto bytes = read_small_file(path, max_bytes);
  if (!bytes || !is_valid_utf8(*bytes)) return std::nullopt;
  return bytes;
}

namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The scalar value of the valid UTF-8 sequence of `length` bytes at the start of `s`.
char32_t decode(std::string_view s, std::size_t length) {
  auto b = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(s[i])); };
  switch (length) {
    case 1: return b(0);
    case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

std::size_t lead_length(unsigned char c) { return c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4; }

}  // namespace

std::string_view trim(std::string_view text) {
  // Texts here are valid UTF-8: read_text refuses anything else.
  while (!text.empty()) {
    std::size_t n = lead_length(static_cast<unsigned char>(text.front()));
    if (n > text.size() || !is_white_space(decode(text, n))) break;
    text.remove_prefix(n);
  }
  while (!text.empty()) {
    std::size_t start = text.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::string_view last = text.substr(start);
    if (lead_length(static_cast<unsigned char>(last.front())) != last.size() ||
        !is_white_space(decode(last, last.size()))) {
      break;
    }
    text.remove_suffix(last.size());
  }
  return text;
}

std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
  text = trim(text);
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
  return append_to_file(path, line);
}

}  // namespace vesk::state_file
