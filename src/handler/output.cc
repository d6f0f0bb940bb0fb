#include "handler/output.h"

#include "platform/text.h"

namespace vesk {
namespace {

// A character that renders as nothing: a control (C0, tab included, DEL or C1) or a
// format character, which can hide text from the reader or split "[vesk:" unseen.
bool is_invisible(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F) || is_format_character(c); }

constexpr char32_t kEscape = 0x1B;
constexpr char32_t kControlSequenceIntroducer = 0x9B;  // the one-character form of ESC [

bool within(char32_t c, char32_t low, char32_t high) { return c >= low && c <= high; }

// Where a control sequence's parameters, intermediates and final character end.
std::size_t after_control_sequence(const std::u32string& text, std::size_t at) {
  while (at < text.size() && within(text[at], 0x30, 0x3F)) ++at;
  while (at < text.size() && within(text[at], 0x20, 0x2F)) ++at;
  if (at < text.size() && within(text[at], 0x40, 0x7E)) ++at;
  return at;
}

// Where a control string (a title, a hyperlink, a device command) ends: after BEL, ST
// (ESC \ or U+009C), or with the line.
std::size_t after_control_string(const std::u32string& text, std::size_t at) {
  for (; at < text.size(); ++at) {
    if (text[at] == 0x07 || text[at] == 0x9C) return at + 1;
    if (text[at] == kEscape && at + 1 < text.size() && text[at + 1] == '\\') return at + 2;
  }
  return at;
}

// ESC and one of P, X, ], ^ or _ opens a control string.
bool opens_control_string(char32_t c) { return c == 'P' || c == 'X' || c == ']' || c == '^' || c == '_'; }

// Where the escape sequence that starts at `at` (ESC, or the one-character control
// sequence introducer) ends. The other C1 characters are dropped alone, as controls: a
// terminal may hide what follows them, but the text is kept for its reader.
std::size_t after_escape_sequence(const std::u32string& text, std::size_t at) {
  const char32_t first = text[at++];
  if (first == kControlSequenceIntroducer) return after_control_sequence(text, at);
  if (at == text.size()) return at;
  if (text[at] == '[') return after_control_sequence(text, at + 1);
  if (opens_control_string(text[at])) return after_control_string(text, at + 1);
  while (at < text.size() && within(text[at], 0x20, 0x2F)) ++at;
  if (at < text.size() && within(text[at], 0x30, 0x7E)) ++at;
  return at;
}

bool opens_escape_sequence(char32_t c) { return c == kEscape || c == kControlSequenceIntroducer; }

void append_clean_line(std::string_view line, TabRule tabs, std::string& out) {
  std::string visible;
  visible.reserve(line.size());
  const std::u32string text = decode_utf8(line);
  for (std::size_t at = 0; at < text.size();) {
    const char32_t c = text[at];
    if (opens_escape_sequence(c)) {
      at = after_escape_sequence(text, at);
      continue;
    }
    ++at;
    if (c == '\t' && tabs == TabRule::Space) {
      visible.push_back(' ');
    } else if (!is_invisible(c)) {
      append_utf8(visible, c);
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

std::string sanitize_handler_output(std::string_view text, std::size_t cap, TabRule tabs) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    append_clean_line(line, tabs, out);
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
