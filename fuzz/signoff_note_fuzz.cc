// Sign-off lines and their judgement: a commit passes only when every required review
// has exactly one passing line that names this commit by a sha of 7 to 64 hex digits
// with three words of evidence, and no review in the note failed; and the findings are
// those of a plain judge that searches the whole note for each review. The input is the
// commit id on the first line, the required reviews (blank-separated) on the second,
// and the note after them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text.h"
#include "reviewnote/signoff.h"
#include "require.h"

namespace {

std::string_view take_line(std::string_view& text) {
  std::size_t end = text.find('\n');
  std::string_view line = text.substr(0, end);
  text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  return line;
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool is_sha(std::string_view sha) {
  return sha.size() >= 7 && sha.size() <= 64 && std::all_of(sha.begin(), sha.end(), is_hex);
}

// True when the sha is a prefix of the commit id, ignoring the case of ASCII letters.
bool names_commit(std::string_view sha, std::string_view commit_id) {
  if (sha.size() > commit_id.size()) return false;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < sha.size(); ++i) {
    if (lower(sha[i]) != lower(commit_id[i])) return false;
  }
  return true;
}

// The one sign-off that satisfies a review on this commit, decided from scratch.
bool satisfies(const vesk::Signoff& signoff, std::string_view commit_id) {
  return signoff.passed && signoff.evidence_words >= 3 && is_sha(signoff.sha) && names_commit(signoff.sha, commit_id);
}

// The finding for a review's one line, decided from scratch.
std::optional<vesk::ReviewFinding> judge_line(const vesk::Signoff& signoff, std::string_view commit_id) {
  if (!signoff.passed) return vesk::FailedSignoff{{signoff.review}};
  if (!is_sha(signoff.sha)) return vesk::NotASha{signoff.review, signoff.sha};
  if (!names_commit(signoff.sha, commit_id)) return vesk::OtherCommit{signoff.review, signoff.sha};
  if (signoff.evidence_words < 3) return vesk::ThinEvidence{signoff.evidence_words, signoff.review};
  return std::nullopt;
}

// The judgement made the plain way: the whole note searched for each required review,
// and the required list for each failed line.
std::vector<vesk::ReviewFinding> plain_judgement(const std::vector<vesk::Signoff>& signoffs,
                                                 const std::vector<std::string>& required,
                                                 std::string_view commit_id) {
  std::vector<vesk::ReviewFinding> findings;
  std::vector<std::string> missing;
  for (const std::string& review : required) {
    std::vector<const vesk::Signoff*> lines;
    for (const vesk::Signoff& signoff : signoffs) {
      if (signoff.review == review) lines.push_back(&signoff);
    }
    if (lines.empty()) {
      missing.push_back(review);
    } else if (lines.size() > 1) {
      findings.push_back(vesk::DoubleSignoff{review});
    } else if (auto finding = judge_line(*lines.front(), commit_id)) {
      findings.push_back(*finding);
    }
  }
  if (!missing.empty()) findings.insert(findings.begin(), vesk::MissingSignoff{missing});
  std::vector<std::string> failed;
  for (const vesk::Signoff& signoff : signoffs) {
    if (!signoff.passed && std::find(required.begin(), required.end(), signoff.review) == required.end() &&
        std::find(failed.begin(), failed.end(), signoff.review) == failed.end()) {
      failed.push_back(signoff.review);
    }
  }
  std::sort(failed.begin(), failed.end());
  if (!failed.empty()) findings.push_back(vesk::FailedSignoff{failed});
  return findings;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input = vesk::to_utf8_lossy(std::string_view(reinterpret_cast<const char*>(data), size));
  std::string_view rest = input;
  const std::string commit_id(take_line(rest));
  std::vector<std::string> required;
  for (std::string_view word : vesk::split_whitespace_words(take_line(rest))) required.emplace_back(word);
  const std::string note(rest);

  const std::vector<vesk::Signoff> signoffs = vesk::parse_signoff_lines(note);
  std::vector<vesk::Signoff> per_line;
  for (std::string_view line : vesk::split_lines(note, vesk::LineEnding::TextFile)) {
    auto signoff = vesk::parse_signoff_line(line);
    if (!signoff) continue;
    require(line.starts_with("signoff[" + signoff->review + "]"));
    per_line.push_back(*signoff);
  }
  require(signoffs == per_line);
  for (const vesk::Signoff& signoff : signoffs) {
    require(!signoff.review.empty());
    require(signoff.review.find(']') == std::string::npos);
    require(vesk::split_whitespace_words(signoff.sha).size() == 1);
  }

  const auto findings = vesk::judge_review_signoffs(note, required, commit_id);
  require(findings == vesk::judge_review_signoffs(note, required, commit_id));
  const auto absent = vesk::judge_review_signoffs(std::nullopt, required, commit_id);
  if (required.empty()) {
    require(findings.empty());
    require(absent.empty());
    return 0;
  }
  require(absent == std::vector<vesk::ReviewFinding>{vesk::NoNote{}});
  require(findings == plain_judgement(signoffs, required, commit_id));

  bool passes = true;
  for (const std::string& review : required) {
    auto count = std::count_if(signoffs.begin(), signoffs.end(), [&](const auto& s) { return s.review == review; });
    auto only = std::find_if(signoffs.begin(), signoffs.end(), [&](const auto& s) { return s.review == review; });
    if (count != 1 || !satisfies(*only, commit_id)) passes = false;
  }
  if (std::any_of(signoffs.begin(), signoffs.end(), [](const auto& s) { return !s.passed; })) passes = false;
  require(findings.empty() == passes);

  for (std::size_t i = 0; i < findings.size(); ++i) {
    require(!std::holds_alternative<vesk::NoNote>(findings[i]));
    if (std::holds_alternative<vesk::MissingSignoff>(findings[i])) require(i == 0);
  }
  return 0;
}
