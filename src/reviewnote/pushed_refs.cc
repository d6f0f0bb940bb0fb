#include "reviewnote/pushed_refs.h"

#include "platform/text.h"

namespace vesk {
namespace {

// The object name git writes for a ref the push deletes.
constexpr std::string_view kDeletedObject = "0000000000000000000000000000000000000000";
constexpr std::string_view kNotesPrefix = "refs/notes/";

}  // namespace

std::optional<PushedRef> parse_pushed_ref_line(std::string_view line) {
  const std::vector<std::string_view> words = split_whitespace_words(line);
  if (words.size() < 3) return std::nullopt;
  if (words[1] == kDeletedObject || words[2].starts_with(kNotesPrefix)) return std::nullopt;
  return PushedRef{std::string(words[1]), std::string(words[2])};
}

std::vector<PushedRef> parse_pushed_ref_lines(std::string_view text) {
  std::vector<PushedRef> refs;
  for (std::string_view line : split_lines(text, LineEnding::TextFile)) {
    if (auto ref = parse_pushed_ref_line(line)) refs.push_back(std::move(*ref));
  }
  return refs;
}

std::size_t count_short_ref_lines(std::string_view text) {
  std::size_t count = 0;
  for (std::string_view line : split_lines(text, LineEnding::TextFile)) {
    if (trim_white_space(line).empty()) continue;
    if (split_whitespace_words(line).size() < 4) ++count;
  }
  return count;
}

}  // namespace vesk
