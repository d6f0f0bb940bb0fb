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

// The note of a commit that the notes tree holds at more than one path, from the part git
// reads first: as `git notes show` joins them, each part after a blank line, one line
// feed at the end of the note so far dropped first; an empty part, or one whose bytes are
// the whole note so far, adds nothing.
std::string join_split_note(const std::vector<std::string>& parts);

// The remote a refusal tells the user to fetch the sign-offs from.
struct NotesRemote {
  // The remote's name; empty when the push named none and the clone has several, so
  // that the commands say <remote> for the user to fill in.
  std::string name;
};

// The remote of the push: the one git named to the pre-push hook (`pushed`, the hook's
// first argument) when it was given, else "origin" when the clone has it, else the
// clone's only remote. A name that cannot be printed as it is (a control character,
// bytes that are not UTF-8) counts as not given. None when the clone has no remote, or
// git cannot tell.
std::optional<NotesRemote> find_notes_remote(const std::string& working_dir, const std::optional<std::string>& pushed);

// The findings of every refused ref, each ref's followed by how to record a sign-off;
// empty when no ref has a finding. When a commit lacks a note or a sign-off and there is a
// remote, how to fetch the sign-offs pushed there since this clone last fetched them, in
// a form that merges them into the clone's own notes, which may have diverged.
std::string format_review_refusal(const std::vector<PushedRefReview>& reviews,
                                  const std::optional<NotesRemote>& remote);

// The refusal of a check that found no `refs/notes/reviews`: each refused ref, then how
// to fetch the notes (when there is a remote) and how to sign off; empty when no ref has
// a finding.
std::string format_missing_notes_refusal(const std::vector<PushedRefReview>& reviews,
                                         const std::optional<NotesRemote>& remote);

}  // namespace vesk
