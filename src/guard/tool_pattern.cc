/*
 * Matches a guard's tool pattern against the whole tool name, comparing text directly when the
 * pattern is only plain names joined by bars.
 */
#include "guard/tool_pattern.h"

#include <algorithm>

#include "platform/text.h"

namespace vesk {

std::string wrap_tool_pattern(std::string_view tool) { return format_text("^(?:{})$", {tool}); }

Result<Regex> compile_tool_pattern(std::string_view tool) { return Regex::compile(wrap_tool_pattern(tool)); }

namespace {

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

// For example, "Bash|Read" against "Read" yields two plain pieces, the second equal to the name,
// so the result is Match. "Bash|Re.d", or an empty piece as in "Bash||Read", clears plain and
// falls through to the compiled regex.
SearchOutcome tool_pattern_matches(std::string_view tool, std::string_view name) {
  bool plain = true;
  bool found = false;
  std::size_t start = 0;
  while (plain) {
    std::size_t bar = std::min(tool.find('|', start), tool.size());
    std::string_view piece = tool.substr(start, bar - start);
    plain = !piece.empty() && std::all_of(piece.begin(), piece.end(), is_name_char);
    found = found || piece == name;
    if (bar == tool.size()) break;
    start = bar + 1;
  }
  if (plain) return found ? SearchOutcome::Match : SearchOutcome::NoMatch;
  auto pattern = compile_tool_pattern(tool);
  return pattern ? pattern->search(name) : SearchOutcome::NoMatch;
}

}  // namespace vesk
