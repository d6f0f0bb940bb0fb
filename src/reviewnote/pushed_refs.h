// The ref lines git writes to a pre-push hook's standard input.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

// One pushed ref that needs its sign-offs checked.
struct PushedRef {
  std::string local_sha;   // the local object name as git wrote it
  std::string remote_ref;  // the remote ref it updates

  bool operator==(const PushedRef&) const = default;
};

// The refs to check, in line order: deletions, pushes of notes and lines of fewer
// than three words are left out.
std::vector<PushedRef> parse_pushed_ref_lines(std::string_view text);
std::optional<PushedRef> parse_pushed_ref_line(std::string_view line);

// How many non-blank lines carry fewer than the four fields git writes: any such
// line means the stream was cut.
std::size_t count_short_ref_lines(std::string_view text);

}  // namespace vesk
