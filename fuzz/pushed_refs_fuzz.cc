// The ref lines git writes to pre-push: whatever the text, the refs kept are exactly the
// lines whose last three blank-separated fields are a full object name that is not all
// zeros, a ref outside "refs/notes/" and a full object name, with a local ref before
// them; a non-blank line of fewer than four fields counts as a cut stream and one with
// a bad object name as a malformed one, so that neither can slip through. Whatever a
// line's local ref holds, it never changes what the line says.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text.h"
#include "reviewnote/pushed_refs.h"
#include "require.h"

namespace {

constexpr std::string_view kSeparators = " \t\v\f\r";

// The blank-separated fields of a line, read from the left.
std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t at = line.find_first_not_of(kSeparators);
  while (at != std::string_view::npos) {
    const std::size_t end = std::min(line.find_first_of(kSeparators, at), line.size());
    fields.push_back(line.substr(at, end - at));
    at = line.find_first_not_of(kSeparators, end);
  }
  return fields;
}

bool is_object_name(std::string_view id) {
  return (id.size() == 40 || id.size() == 64) && std::ranges::all_of(id, [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

bool is_zeros(std::string_view id) { return std::ranges::all_of(id, [](char c) { return c == '0'; }); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // `reviews check` reads standard input as bytes: git writes a ref name that is not UTF-8 as it is.
  const std::string text(reinterpret_cast<const char*>(data), size);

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

  vesk::PushedRefLines expected;
  for (std::string_view line : lines) {
    if (vesk::trim_white_space(line).empty()) continue;
    const std::vector<std::string_view> fields = fields_of(line);
    if (fields.size() < 4) {
      ++expected.short_lines;
      continue;
    }
    const std::string_view local_id = fields[fields.size() - 3];
    const std::string_view remote_ref = fields[fields.size() - 2];
    if (!is_object_name(local_id) || !is_object_name(fields.back())) {
      ++expected.malformed_lines;
    } else if (!is_zeros(local_id) && !remote_ref.starts_with("refs/notes/")) {
      expected.refs.push_back({std::string(local_id), std::string(remote_ref)});
    }
  }
  const vesk::PushedRefLines read = vesk::parse_pushed_ref_lines(text);
  require(read == expected);

  // A local ref of any text, blanks and object names included, changes nothing.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const vesk::RefLine alone = vesk::parse_pushed_ref_line(lines[i]);
    if (alone.kind == vesk::RefLineKind::Blank || alone.kind == vesk::RefLineKind::Short) continue;
    const std::string_view source = lines[(i + 1) % lines.size()];
    require(vesk::parse_pushed_ref_line(std::string(source) + " " + std::string(lines[i])) == alone);
  }

  // The kept refs written back as git writes them read the same, and nothing refuses.
  std::string again;
  for (const vesk::PushedRef& ref : read.refs) {
    again += "HEAD@{1 minute ago} " + ref.local_sha + " " + ref.remote_ref + " " + std::string(40, '0') + "\r\n";
  }
  const vesk::PushedRefLines reread = vesk::parse_pushed_ref_lines(again);
  require(reread.refs == read.refs);
  require(reread.short_lines == 0 && reread.malformed_lines == 0);
  return 0;
}
