#include "reviewnote/review_check.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include "platform/git.h"
#include "platform/git_dir.h"
#include "platform/shell_quote.h"
#include "platform/text.h"

namespace vesk {
namespace {

// Every question of one check goes to one git, and all of them together get this long.
constexpr std::chrono::seconds kNotesDeadline{10};
constexpr std::chrono::seconds kRemotesDeadline{10};

// What the refusal prints in place of a remote it cannot name.
constexpr std::string_view kRemotePlaceholder = "<remote>";
// The side ref of a remote whose name cannot stand in a ref name (a URL, say).
constexpr std::string_view kFetchedNotesRef = "refs/notes/reviews-fetched";

// The repository's objects and its notes tree, asked for once for every pushed ref.
struct NotesSource {
  std::optional<GitObjectReader> objects;
  std::optional<std::string> notes_tree;
};

// The notes reference is read by its full name alone. git would take the name for a short
// one and, while the ref is missing (as it is after a clone, which fetches no notes),
// read a tag or branch of that name that the clone brought instead. The repository is the
// one git works on, so one that git named to its hook through GIT_DIR counts.
void open_notes_source(NotesSource& source, ReviewCheck& check, const std::string& working_dir) {
  auto repo = find_git_repository(working_dir);
  if (!repo) {
    check.no_repository = repo.error().text;
    return;
  }
  source.objects.emplace(repo->git_dir, kNotesDeadline);
  auto notes = resolve_git_ref(repo->git_dir, repo->common_dir, kReviewNotesRef);
  if (!notes) {
    if (notes.error().kind == RefFailure::Missing) {
      check.no_notes_ref = true;
    } else {
      check.unreadable = escape_control_characters(to_utf8_lossy(notes.error().reason));
    }
    return;
  }
  if (auto tree = source.objects->commit_tree_id(notes->object_id)) source.notes_tree = std::move(*tree);
}

// Where a note for the commit may sit: flat, then under one, two and three
// two-character fan-out directories, as git spreads notes when there are many.
std::vector<std::string> note_paths(const std::string& commit_id) {
  std::vector<std::string> paths = {commit_id};
  if (!is_well_formed_sha(commit_id)) return paths;
  for (std::size_t levels = 1; levels <= 3; ++levels) {
    std::string path;
    for (std::size_t level = 0; level < levels; ++level) path += commit_id.substr(2 * level, 2) + "/";
    paths.push_back(path + commit_id.substr(2 * levels));
  }
  return paths;
}

// The note is every path that holds one, joined as `git notes show` joins them, so that
// a line one writer put at the flat path and another under a fan-out directory both count.
std::optional<std::string> read_review_note(NotesSource& source, const std::string& commit_id) {
  if (!source.objects || !source.notes_tree) return std::nullopt;
  auto blobs = source.objects->read_tree_paths(*source.notes_tree, note_paths(commit_id));
  if (!blobs) return std::nullopt;
  std::vector<std::string> parts;
  for (std::optional<std::string>& blob : *blobs) {
    if (!blob) continue;
    if (!is_valid_utf8(*blob)) return std::nullopt;
    parts.push_back(std::move(*blob));
  }
  if (parts.empty()) return std::nullopt;
  // git sorts a directory before the entries that its name begins, so it reads the
  // deepest note first.
  std::reverse(parts.begin(), parts.end());
  return join_split_note(parts);
}

// Review names come from the configuration and shas from the notes, both the clone's to
// choose, and ref names from git, which need not be UTF-8: shown as UTF-8 and escaped,
// so that they cannot act on the terminal.
std::string shown(std::string_view text) { return escape_control_characters(to_utf8_lossy(text)); }

std::string join_reviews(const std::vector<std::string>& reviews) { return shown(join_text(reviews, ", ")); }

std::size_t character_count(std::string_view text) { return decode_utf8(text).size(); }

std::string not_a_sha_hint(std::string_view sha) {
  if (character_count(sha) < kMinShaLength) {
    return format_text("  A sha carries at least {} hex characters. A shorter prefix matches many commits.\n",
                       {std::to_string(kMinShaLength)});
  }
  if (!is_hex_text(sha)) return "  A sha carries hex characters only.\n";
  return "  A sha carries at most 64 hex characters.\n";
}

std::string format_finding(const PushedRefReview& review, const ReviewFinding& finding) {
  const std::string& id = review.commit_id;
  struct Render {
    const PushedRefReview& review;
    const std::string& id;
    std::string operator()(const NoNote&) const {
      return format_text("reviews: no review note on {} (pushing to {}).\n", {id, shown(review.remote_ref)});
    }
    std::string operator()(const MissingSignoff& f) const {
      return format_text("reviews: {} carries no sign-off for {}.\n", {id, join_reviews(f.reviews)});
    }
    std::string operator()(const FailedSignoff& f) const {
      return format_text("reviews: {} is signed off as failed for {}.\n", {id, join_reviews(f.reviews)});
    }
    std::string operator()(const OtherCommit& f) const {
      return format_text("reviews: the {} sign-off on {} names {}, a different commit.\n", {shown(f.review), id, shown(f.sha)}) +
             "  A sign-off names the commit its reviewer read.\n";
    }
    std::string operator()(const DoubleSignoff& f) const {
      // Appending cannot mend a double, and a note that git copied to an amended or rebased
      // commit (notes.rewriteRef) brings the old commit's line along: only an edit helps.
      return format_text("reviews: {} carries two {} sign-offs, so neither counts.\n"
                         "  Another sign-off cannot mend that. Edit the note and keep one {} line, the one for\n"
                         "  this commit (an amend or a rebase that copies notes keeps the old commit's line):\n"
                         "    git notes --ref=reviews edit {}\n",
                         {id, shown(f.review), shown(f.review), id});
    }
    std::string operator()(const ThinEvidence& f) const {
      return format_text("reviews: the {} sign-off on {} gives {} words of evidence.\n",
                         {shown(f.review), id, std::to_string(f.words)});
    }
    std::string operator()(const NotASha& f) const {
      return format_text("reviews: the {} sign-off on {} names `{}`, which is not a sha.\n", {shown(f.review), id, shown(f.sha)}) +
             not_a_sha_hint(f.sha);
    }
  };
  return std::visit(Render{review, id}, finding);
}

// A remote's name that a command can show as it is: not empty, UTF-8, no control character.
bool prints_as_it_is(std::string_view name) {
  return !name.empty() && is_valid_utf8(name) && escape_control_characters(name) == name;
}

// A word of a printed command, as the shell reads it back.
std::string shell_word(std::string_view word) { return shell_quote(word, "-_./:+@="); }

// Where the remote's notes are fetched to before they are merged: a ref of their own,
// named after the remote when its name can stand in a ref name.
std::string side_ref(const NotesRemote& remote) {
  const std::string named = std::string(kReviewNotesRef) + "-" + remote.name;
  if (remote.name.find('/') == std::string::npos && is_valid_ref_name(named)) return named;
  return std::string(kFetchedNotesRef);
}

// The remote, the fetch's refspec and the side ref as the commands name them; with no
// name, the placeholders for the user to fill in.
struct FetchWords {
  std::string remote;
  std::string refspec;
  std::string side_ref;
};

FetchWords fetch_words(const NotesRemote& remote) {
  if (remote.name.empty()) {
    const std::string side = std::string(kReviewNotesRef) + "-" + std::string(kRemotePlaceholder);
    return {std::string(kRemotePlaceholder), "+" + std::string(kReviewNotesRef) + ":" + side, side};
  }
  const std::string side = side_ref(remote);
  return {shell_word(remote.name), shell_word("+" + std::string(kReviewNotesRef) + ":" + side), shell_word(side)};
}

// How to bring in sign-offs pushed since this clone last fetched the notes. Local notes
// may have diverged from the remote's (a note of the clone's own, a sign-off appended
// here), so the remote's notes go to a side ref, forced, and are merged in: the strategy
// keeps every line of both notes of a commit, so the merge never stops on a conflict.
std::string fetch_and_merge_notes(const NotesRemote& remote) {
  const FetchWords words = fetch_words(remote);
  return format_text(
      "  A sign-off pushed to {} after this clone last fetched the notes is not here yet.\n"
      "  Fetch the notes to a ref of their own, merge them into yours, then push again:\n"
      "    git fetch {} {}\n"
      "    git notes --ref=reviews merge -s cat_sort_uniq {}\n",
      {words.remote, words.remote, words.refspec, words.side_ref});
}

// A finding that a sign-off on the remote may answer: no note here, or none for a review.
bool fetch_may_answer(const ReviewFinding& finding) {
  return std::holds_alternative<NoNote>(finding) || std::holds_alternative<MissingSignoff>(finding);
}

std::string sign_off_command(const std::string& commit_id) {
  return format_text("    git notes --ref=reviews append -m 'signoff[<review>] PASS {} <what was checked, and how>' {}\n",
                     {short_sha(commit_id), commit_id});
}

std::string how_to_sign_off(const std::string& commit_id) {
  return "  `vesk reviews` lists what a change must pass here.\n"
         "  A reviewer who did not write the change reads it, then records one line.\n"
         "  `append` keeps the lines already there. `add -f` replaces the whole\n"
         "  note, so a second reviewer following it drops the first one's line.\n" +
         sign_off_command(commit_id);
}

}  // namespace

std::string join_split_note(const std::vector<std::string>& parts) {
  std::string note;
  for (const std::string& part : parts) {
    // Bytes equal to the note so far are the same blob, which git does not add again.
    if (part == note || part.empty()) continue;
    if (note.empty()) {
      note = part;
      continue;
    }
    if (note.ends_with('\n')) note.pop_back();
    note.append("\n\n").append(part);
  }
  return note;
}

ReviewCheck check_review_signoffs(const std::string& working_dir, const std::vector<PushedRef>& refs,
                                  const std::vector<std::string>& required) {
  ReviewCheck check;
  check.reviews.reserve(refs.size());
  // With nothing required no note is read, and git is not asked.
  NotesSource source;
  if (!required.empty()) open_notes_source(source, check, working_dir);
  if (check.no_repository) return check;
  for (const PushedRef& ref : refs) {
    std::string commit_id = ref.local_sha;
    if (source.objects) {
      if (auto resolved = source.objects->peel_to_commit(ref.local_sha)) commit_id = std::move(*resolved);
    }
    std::vector<ReviewFinding> findings = judge_review_signoffs(read_review_note(source, commit_id), required, commit_id);
    check.reviews.push_back(PushedRefReview{std::move(commit_id), ref.remote_ref, std::move(findings)});
  }
  if (source.objects && source.objects->failure()) check.unreadable = *source.objects->failure();
  return check;
}

std::string format_missing_notes_refusal(const std::vector<PushedRefReview>& reviews,
                                         const std::optional<NotesRemote>& remote) {
  std::string refused;
  std::string commands;
  for (const PushedRefReview& review : reviews) {
    if (review.findings.empty()) continue;
    refused += format_text("reviews: this clone has no {}, so it holds no sign-off for {} (pushing to {}).\n",
                           {kReviewNotesRef, review.commit_id, shown(review.remote_ref)});
    commands += sign_off_command(review.commit_id);
  }
  if (refused.empty()) return refused;
  if (remote) {
    // With no notes here there is nothing to merge, and a fetch straight into the ref
    // cannot be refused.
    const FetchWords words = fetch_words(*remote);
    refused += format_text(
        "  A clone fetches no notes. The sign-offs are on the remote once their reviewer pushed them\n"
        "  (`git push {} refs/notes/reviews`). Fetch them, then run this again:\n"
        "    git fetch {} refs/notes/reviews:refs/notes/reviews\n",
        {words.remote, words.remote});
  }
  return refused +
         "  When nobody signed off yet, `vesk reviews` lists what a change must pass here, and a\n"
         "  reviewer who did not write the change reads it, then records one line:\n" +
         commands;
}

std::string format_review_refusal(const std::vector<PushedRefReview>& reviews,
                                  const std::optional<NotesRemote>& remote) {
  std::string text;
  bool fetch_may_help = false;
  for (const PushedRefReview& review : reviews) {
    if (review.findings.empty()) continue;
    bool sign_off_may_help = false;
    for (const ReviewFinding& finding : review.findings) {
      text += format_finding(review, finding);
      fetch_may_help = fetch_may_help || fetch_may_answer(finding);
      sign_off_may_help = sign_off_may_help || !std::holds_alternative<DoubleSignoff>(finding);
    }
    if (sign_off_may_help) text += how_to_sign_off(review.commit_id);
  }
  if (fetch_may_help && remote) text += fetch_and_merge_notes(*remote);
  return text;
}

std::optional<NotesRemote> find_notes_remote(const std::string& working_dir, const std::optional<std::string>& pushed) {
  // git hands the hook the name it was given: a configured remote, or a URL.
  if (pushed && prints_as_it_is(*pushed)) return NotesRemote{*pushed};
  // git finds the repository as it does for the push, GIT_DIR included.
  auto remote = find_push_remote(working_dir, "", "", kRemotesDeadline);
  if (!remote || !*remote) return std::nullopt;
  if (!prints_as_it_is(**remote)) return NotesRemote{};
  return NotesRemote{std::move(**remote)};
}

}  // namespace vesk
