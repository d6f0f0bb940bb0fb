#include "handler/output.h"

#include "platform/text.h"

namespace vesk {
namespace {

// A character that renders as nothing: a control (C0, tab included, DEL or C1) or a
// format character, which can hide text from the reader or split "[vesk:" unseen.
bool is_invisible(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F) || is_format_character(c); }

void append_clean_line(std::string_view line, std::string& out) {
  std::string visible;
  visible.reserve(line.size());
  for (char32_t c : decode_utf8(line)) {
    if (!is_invisible(c)) append_utf8(visible, c);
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
