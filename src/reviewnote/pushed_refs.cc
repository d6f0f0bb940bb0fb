#include "reviewnote/pushed_refs.h"

#include <algorithm>

#include "platform/text.h"
#include "reviewnote/signoff.h"

namespace vesk {
namespace {

constexpr std::string_view kNotesPrefix = "refs/notes/";

// git separates the fields with one blank. A ref name holds no ASCII blank or control
// character, but may hold other Unicode white space, so only these separate fields.
bool is_field_separator(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }

std::string_view trim_separators(std::string_view text) {
  while (!text.empty() && is_field_separator(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_field_separator(text.back())) text.remove_suffix(1);
  return text;
}

// Cuts the last field off a line that ends in no separator; the rest keeps no
// separator at its end.
std::string_view cut_last_field(std::string_view& line) {
  std::size_t start = line.size();
  while (start > 0 && !is_field_separator(line[start - 1])) --start;
  const std::string_view field = line.substr(start);
  line = trim_separators(line.substr(0, start));
  return field;
}

// The object name git writes for a ref the push deletes: all zeros.
bool is_deleted_object(std::string_view id) { return std::ranges::all_of(id, [](char c) { return c == '0'; }); }

// An object name as git writes one: 40 (SHA-1) or 64 (SHA-256) hex digits.
bool is_full_object_name(std::string_view text) {
  return (text.size() == 40 || text.size() == 64) && is_hex_text(text);
}

}  // namespace

RefLine parse_pushed_ref_line(std::string_view line) {
  if (trim_white_space(line).empty()) return {};
  std::string_view rest = trim_separators(line);
  const std::string_view remote_id = cut_last_field(rest);
  const std::string_view remote_ref = cut_last_field(rest);
  const std::string_view local_id = cut_last_field(rest);
  // What is left is the local ref, as typed; a line without one lost a field.
  if (rest.empty()) return {RefLineKind::Short, {}};
  if (!is_full_object_name(local_id) || !is_full_object_name(remote_id)) return {RefLineKind::Malformed, {}};
  if (is_deleted_object(local_id) || remote_ref.starts_with(kNotesPrefix)) return {RefLineKind::NothingToReview, {}};
  return {RefLineKind::Pushed, PushedRef{std::string(local_id), std::string(remote_ref)}};
}

PushedRefLines parse_pushed_ref_lines(std::string_view text) {
  PushedRefLines lines;
  for (std::string_view line : split_lines(text, LineEnding::TextFile)) {
    RefLine read = parse_pushed_ref_line(line);
    switch (read.kind) {
      case RefLineKind::Short: ++lines.short_lines; break;
      case RefLineKind::Malformed: ++lines.malformed_lines; break;
      case RefLineKind::Pushed: lines.refs.push_back(std::move(read.ref)); break;
      case RefLineKind::Blank:
      case RefLineKind::NothingToReview: break;
    }
  }
  return lines;
}

}  // namespace vesk
