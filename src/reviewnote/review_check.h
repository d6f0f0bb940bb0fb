// The pre-push check of review sign-offs: each pushed commit's note under
// `refs/notes/reviews`, judged against the required reviews.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reviewnote/pushed_refs.h"
#include "reviewnote/signoff.h"

namespace vesk {

// The notes reference that holds the sign-off lines.
inline constexpr std::string_view kReviewNotesRef = "refs/notes/reviews";

// The verdict on one pushed ref.
struct PushedRefReview {
  std::string commit_id;  // full lower-case id, or the pushed name as written when it does not resolve
  std::string remote_ref;
  std::vector<ReviewFinding> findings;  // empty when the ref passes

  bool operator==(const PushedRefReview&) const = default;
};

// The verdicts of one check, and what kept the notes from being read.
struct ReviewCheck {
  std::vector<PushedRefReview> reviews;
  // Why no repository was found; the verdicts then say nothing, for no note could be read.
  std::optional<std::string> no_repository;
  // The repository has no `refs/notes/reviews` (a clone fetches no notes), so no commit has a note here.
  bool no_notes_ref = false;
  std::string unreadable;  // empty when git answered every question and the notes reference could be read
};

// One verdict per pushed ref, in the same order. A notes reference that cannot be
// resolved, or a note that cannot be read, counts as no note, and so does every note when
// git cannot be asked; `unreadable` then says why.
ReviewCheck check_review_signoffs(const std::string& working_dir, const std::vector<PushedRef>& refs,
                                  const std::vector<std::string>& required);

// The findings of every refused ref, each ref's followed by how to record a sign-off;
// empty when no ref has a finding.
std::string format_review_refusal(const std::vector<PushedRefReview>& reviews);

// The refusal of a check that found no `refs/notes/reviews`: each refused ref, then how
// to fetch the notes; empty when no ref has a finding.
std::string format_missing_notes_refusal(const std::vector<PushedRefReview>& reviews);

}  // namespace vesk
