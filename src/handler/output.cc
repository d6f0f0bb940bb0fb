#include "handler/output.h"

#include "platform/text.h"

namespace vesk {
namespace {

// Length of the invisible character at the start of `rest`, or 0 when it is visible.
std::size_t invisible_length(std::string_view rest) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(rest[k]); };
  unsigned char lead = byte(0);
  if (lead < 0x20 || lead == 0x7F) return 1;
  if (rest.size() >= 2 && lead == 0xC2 && byte(1) >= 0x80 && byte(1) <= 0x9F) return 2;  // C1
  if (rest.size() >= 3) {
    if (lead == 0xE2 && byte(1) == 0x80 && byte(2) >= 0x8B && byte(2) <= 0x8F) return 3;  // U+200B-U+200F
    if (lead == 0xE2 && byte(1) == 0x81 && byte(2) == 0xA0) return 3;                     // U+2060
    if (lead == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF) return 3;                     // U+FEFF
  }
  return 0;
}

void append_clean_line(std::string_view line, std::string& out) {
  std::string visible;
  visible.reserve(line.size());
  for (std::size_t i = 0; i < line.size();) {
    if (std::size_t n = invisible_length(line.substr(i)); n > 0) {
      i += n;
    } else {
      visible.push_back(line[i++]);
    }
  }
  constexpr std::string_view kTag = "[vesk:";
  for (std::size_t at = visible.find(kTag); at != std::string::npos; at = visible.find(kTag, at + 1)) {
    visible[at] = '(';
  }
  if (!out.empty()) out.push_back('\n');
  out.append(visible);
}

}  // namespace

std::string sanitize_handler_output(std::string_view text, std::size_t cap) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    append_clean_line(line, out);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  out.resize(trim_end_white_space(out).size());
  if (out.size() > cap) {
    out.resize(utf8_cut_point(out, cap));
    out.append(kHandlerOutputTruncated);
  }
  return out;
}

}  // namespace vesk
