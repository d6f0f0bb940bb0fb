// The ref lines git writes to pre-push: whatever the text, the refs kept are exactly
// the lines of three or more words that are neither deletions nor notes pushes, each
// field one whole word, and any non-blank line of fewer than four words is counted as
// a cut stream, so that a truncated stream is always refused.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text.h"
#include "reviewnote/pushed_refs.h"
#include "require.h"

namespace {

constexpr std::string_view kDeleted = "0000000000000000000000000000000000000000";

bool is_one_word(std::string_view text) {
  auto words = vesk::split_whitespace_words(text);
  return words.size() == 1 && words[0] == text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // `reviews check` refuses standard input that is not UTF-8 before parsing it.
  const std::string text = vesk::to_utf8_lossy(std::string_view(reinterpret_cast<const char*>(data), size));

  const std::vector<std::string_view> lines = vesk::split_lines(text, vesk::LineEnding::TextFile);
  std::string rejoined;
  for (std::string_view line : lines) {
    require(line.find('\n') == std::string_view::npos);
    rejoined.append(line).push_back('\n');
  }
  // The lines are the text, less one carriage return before each line feed.
  std::string expected_join;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    expected_join.push_back(text[i]);
  }
  if (!expected_join.empty() && !expected_join.ends_with('\n')) expected_join.push_back('\n');
  require(rejoined == expected_join);

  std::vector<vesk::PushedRef> kept;
  std::size_t short_lines = 0;
  for (std::string_view line : lines) {
    auto words = vesk::split_whitespace_words(line);
    if (!words.empty() && words.size() < 4) ++short_lines;
    if (words.size() >= 3 && words[1] != kDeleted && !words[2].starts_with("refs/notes/")) {
      kept.push_back({std::string(words[1]), std::string(words[2])});
    }
  }
  const std::vector<vesk::PushedRef> refs = vesk::parse_pushed_ref_lines(text);
  require(refs == kept);
  require(vesk::count_short_ref_lines(text) == short_lines);
  for (const vesk::PushedRef& ref : refs) {
    require(is_one_word(ref.local_sha));
    require(is_one_word(ref.remote_ref));
    require(ref.local_sha != kDeleted);
    require(!ref.remote_ref.starts_with("refs/notes/"));
  }

  // The kept refs written back as git writes them read the same, and nothing is short.
  std::string again;
  for (const vesk::PushedRef& ref : refs) again += "refs/heads/x " + ref.local_sha + " " + ref.remote_ref + " 0\r\n";
  require(vesk::parse_pushed_ref_lines(again) == refs);
  require(vesk::count_short_ref_lines(again) == 0);
  return 0;
}
