#include "reviewnote/signoff.h"

#include <algorithm>
#include <map>
#include <set>

#include "platform/text.h"
#include "reviewnote/pushed_refs.h"

namespace vesk {
namespace {

constexpr std::string_view kSignoffOpening = "signoff[";
constexpr std::size_t kMaxShaLength = 64;
constexpr std::size_t kMinEvidenceWords = 3;

// The finding for a review that has exactly one sign-off line, or none when it is satisfied.
std::optional<ReviewFinding> judge_one_signoff(const Signoff& signoff, std::string_view commit_id) {
  if (!signoff.passed) return FailedSignoff{{signoff.review}};
  if (!is_well_formed_sha(signoff.sha)) return NotASha{signoff.review, signoff.sha};
  if (!to_ascii_lower(commit_id).starts_with(to_ascii_lower(signoff.sha))) {
    return OtherCommit{signoff.review, signoff.sha};
  }
  if (signoff.evidence_words < kMinEvidenceWords) return ThinEvidence{signoff.evidence_words, signoff.review};
  return std::nullopt;
}

}  // namespace

std::optional<Signoff> parse_signoff_line(std::string_view line) {
  if (!line.starts_with(kSignoffOpening)) return std::nullopt;
  line.remove_prefix(kSignoffOpening.size());
  const std::size_t close = line.find(']');
  if (close == std::string_view::npos || close == 0) return std::nullopt;
  const std::vector<std::string_view> words = split_whitespace_words(line.substr(close + 1));
  if (words.size() < 2 || (words[0] != "PASS" && words[0] != "FAIL")) return std::nullopt;
  return Signoff{std::string(line.substr(0, close)), std::string(words[1]), words.size() - 2, words[0] == "PASS"};
}

std::vector<Signoff> parse_signoff_lines(std::string_view note) {
  std::vector<Signoff> signoffs;
  for (std::string_view line : split_lines(note, LineEnding::TextFile)) {
    if (auto signoff = parse_signoff_line(line)) signoffs.push_back(std::move(*signoff));
  }
  return signoffs;
}

std::vector<ReviewFinding> judge_review_signoffs(const std::optional<std::string>& note,
                                                 const std::vector<std::string>& required,
                                                 std::string_view commit_id) {
  if (required.empty()) return {};
  if (!note) return {NoNote{}};
  const std::vector<Signoff> signoffs = parse_signoff_lines(*note);

  // The lines of each review, found by name: both the note and the list of required
  // reviews come from the clone and may be long, so neither is searched once per entry
  // of the other.
  struct ReviewLines {
    std::size_t count = 0;
    const Signoff* last = nullptr;  // the only one when there is one
  };
  std::map<std::string_view, ReviewLines> lines_by_review;
  for (const Signoff& signoff : signoffs) {
    ReviewLines& lines = lines_by_review[signoff.review];
    ++lines.count;
    lines.last = &signoff;
  }

  std::vector<ReviewFinding> findings;
  std::vector<std::string> missing;
  for (const std::string& review : required) {
    const auto lines = lines_by_review.find(review);
    if (lines == lines_by_review.end()) {
      missing.push_back(review);
    } else if (lines->second.count > 1) {
      findings.push_back(DoubleSignoff{review});
    } else if (auto finding = judge_one_signoff(*lines->second.last, commit_id)) {
      findings.push_back(std::move(*finding));
    }
  }

  // A failed review blocks the push even where this repository does not require it.
  const std::set<std::string_view> required_names(required.begin(), required.end());
  std::set<std::string_view> unrequired_failures;  // in byte order, each once
  for (const Signoff& signoff : signoffs) {
    if (!signoff.passed && !required_names.contains(signoff.review)) unrequired_failures.insert(signoff.review);
  }
  if (!unrequired_failures.empty()) {
    findings.push_back(
        FailedSignoff{std::vector<std::string>(unrequired_failures.begin(), unrequired_failures.end())});
  }

  if (!missing.empty()) findings.insert(findings.begin(), MissingSignoff{std::move(missing)});
  return findings;
}

bool signoff_can_name(std::string_view review) {
  // Whatever the reader does with a name, it does here too: the name is read back from
  // the line a reviewer records, with a sha and evidence that pass.
  std::string line(kSignoffOpening);
  line.append(review).append("] PASS 0000000 three evidence words");
  const std::vector<Signoff> signoffs = parse_signoff_lines(line);
  return signoffs.size() == 1 && signoffs.front().review == review;
}

std::vector<std::string> check_review_names(const std::vector<std::string>& reviews) {
  std::vector<std::string> problems;
  std::set<std::string_view> remembered;
  for (const std::string& review : reviews) {
    if (trim_white_space(review).empty()) {
      problems.push_back("a review name is empty. Name the review a change must pass.");
      continue;
    }
    if (std::ranges::any_of(decode_utf8(review), is_white_space)) {
      problems.push_back(format_text(
          "the review name `{}` holds whitespace. A gate reads one name to a line, so a name with a newline becomes "
          "two requirements.",
          {review}));
    }
    if (!signoff_can_name(review)) {
      problems.push_back(format_text(
          "the review name `{}` cannot be signed off: a sign-off line `signoff[<review>] ...` ends the name at its "
          "first `]` and at the end of its line, so a push that needs this review is always refused. Rename it.",
          {review}));
    }
    if (!remembered.insert(review).second) {
      problems.push_back(format_text("the review `{}` is declared twice. Remove one, or name the second review.", {review}));
    }
  }
  return problems;
}

bool is_hex_text(std::string_view text) {
  return std::ranges::all_of(
      text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); });
}

bool is_well_formed_sha(std::string_view text) {
  return text.size() >= kMinShaLength && text.size() <= kMaxShaLength && is_hex_text(text);
}

std::string short_sha(std::string_view text) {
  std::string out;
  std::size_t characters = 0;
  for (char32_t c : decode_utf8(text)) {
    if (characters++ == kMinShaLength) break;
    append_utf8(out, c);
  }
  return out;
}

}  // namespace vesk
