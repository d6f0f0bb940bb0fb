// The pre-push check of review sign-offs: each pushed commit's note under
// `refs/notes/reviews`, judged against the required reviews.
#pragma once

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

// The verdicts of one check, and why git could not be asked when it could not.
struct ReviewCheck {
  std::vector<PushedRefReview> reviews;
  std::string unreadable;  // empty when git answered every question
};

// One verdict per pushed ref, in the same order. A repository, notes reference or note
// that cannot be read counts as no note, and so does every note when git cannot be asked.
ReviewCheck check_review_signoffs(const std::string& working_dir, const std::vector<PushedRef>& refs,
                                  const std::vector<std::string>& required);

// The findings of every refused ref, each ref's followed by how to record a sign-off;
// empty when no ref has a finding.
std::string format_review_refusal(const std::vector<PushedRefReview>& reviews);

}  // namespace vesk
