// The ref lines git writes to a pre-push hook's standard input.
#pragma once

#include <cstddef>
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

// What one line of the stream holds.
enum class RefLineKind {
  Blank,            // white space only
  Short,            // fewer than the four fields git writes: the stream was cut
  Malformed,        // a local or remote object name that is not 40 (SHA-1) or 64 (SHA-256) hex digits
  NothingToReview,  // a deletion, or a push of notes
  Pushed,           // a ref whose commit needs its sign-offs checked
};

struct RefLine {
  RefLineKind kind = RefLineKind::Blank;
  PushedRef ref;  // set for Pushed alone

  bool operator==(const RefLine&) const = default;
};

// Reads one line as git writes it: "<local ref> <local id> <remote ref> <remote id>",
// separated by blanks. The local ref is the refspec's source as it was typed, blanks
// included, so the three fields git fixes are taken from the right; the rest is the
// local ref. An all-zero local id of either length is a deletion.
RefLine parse_pushed_ref_line(std::string_view line);

// The refs of a stream to check, in line order, and how many lines refuse the whole push.
struct PushedRefLines {
  std::vector<PushedRef> refs;
  std::size_t short_lines = 0;
  std::size_t malformed_lines = 0;

  bool operator==(const PushedRefLines&) const = default;
};
PushedRefLines parse_pushed_ref_lines(std::string_view text);

}  // namespace vesk
