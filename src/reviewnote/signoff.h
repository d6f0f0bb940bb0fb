// Review sign-off lines kept in a commit's note, and the judgement of a note
// against the reviews a change must pass.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vesk {

// One line "signoff[<review>] PASS|FAIL <sha> <evidence words...>".
struct Signoff {
  std::string review;
  std::string sha;  // as written
  std::size_t evidence_words = 0;
  bool passed = false;

  bool operator==(const Signoff&) const = default;
};

// The sign-off lines of a note, in line order; every other line is ignored.
std::vector<Signoff> parse_signoff_lines(std::string_view note);
std::optional<Signoff> parse_signoff_line(std::string_view line);

// True when a sign-off line can carry the review name: the reader gives back exactly this
// name from a line "signoff[<review>] PASS ...". A name holding "]" (where the reader ends
// it) or a line break (where the note's line ends) cannot be signed off, so a change that
// needs it is refused for good.
bool signoff_can_name(std::string_view review);

// The problems of the required review names, in `check`'s words: a name that is empty,
// holds white space, cannot be signed off, or is declared twice.
std::vector<std::string> check_review_names(const std::vector<std::string>& reviews);

// The reasons to refuse a pushed commit.
struct NoNote {
  bool operator==(const NoNote&) const = default;
};
struct MissingSignoff {
  std::vector<std::string> reviews;
  bool operator==(const MissingSignoff&) const = default;
};
struct FailedSignoff {
  std::vector<std::string> reviews;
  bool operator==(const FailedSignoff&) const = default;
};
struct OtherCommit {
  std::string review;
  std::string sha;
  bool operator==(const OtherCommit&) const = default;
};
struct DoubleSignoff {
  std::string review;
  bool operator==(const DoubleSignoff&) const = default;
};
struct ThinEvidence {
  std::size_t words = 0;
  std::string review;
  bool operator==(const ThinEvidence&) const = default;
};
struct NotASha {
  std::string review;
  std::string sha;
  bool operator==(const NotASha&) const = default;
};
using ReviewFinding =
    std::variant<NoNote, MissingSignoff, FailedSignoff, OtherCommit, DoubleSignoff, ThinEvidence, NotASha>;

// The findings for one commit: missing reviews first, then one finding per required
// review in list order, then the failed reviews that are not required. None when no
// review is required; only NoNote when the note is absent.
std::vector<ReviewFinding> judge_review_signoffs(const std::optional<std::string>& note,
                                                 const std::vector<std::string>& required,
                                                 std::string_view commit_id);

// The shortest sha a sign-off may name: a shorter prefix matches many commits.
inline constexpr std::size_t kMinShaLength = 7;

// True when every byte is a hexadecimal digit (either case).
bool is_hex_text(std::string_view text);

// True when the text is 7 to 64 hexadecimal digits (either case).
bool is_well_formed_sha(std::string_view text);

// The first seven characters (Unicode scalar values) of a text, or all of it.
std::string short_sha(std::string_view text);

}  // namespace vesk
