#include "reviewnote/review_check.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

const std::string kCommit = "0a1b2c3d4e5f60718293a4b5c6d7e8f901234567";

std::string how_to(const std::string& commit_id, const std::string& short_id) {
  return "  `vesk reviews` lists what a change must pass here.\n"
         "  A reviewer who did not write the change reads it, then records one line.\n"
         "  `append` keeps the lines already there. `add -f` replaces the whole\n"
         "  note, so a second reviewer following it drops the first one's line.\n"
         "    git notes --ref=reviews append -m 'signoff[<review>] PASS " +
         short_id + " <what was checked, and how>' " + commit_id + "\n";
}

TEST(ReviewRefusal, EachFindingPrintsItsLines) {
  struct Case {
    ReviewFinding finding;
    std::string lines;
  };
  const Case cases[] = {
      {NoNote{}, "reviews: no review note on " + kCommit + " (pushing to refs/heads/main).\n"},
      {MissingSignoff{{"security", "perf"}}, "reviews: " + kCommit + " carries no sign-off for security, perf.\n"},
      {FailedSignoff{{"style"}}, "reviews: " + kCommit + " is signed off as failed for style.\n"},
      {OtherCommit{"security", "ABCDEF0"},
       "reviews: the security sign-off on " + kCommit +
           " names ABCDEF0, a different commit.\n  A sign-off names the commit its reviewer read.\n"},
      {DoubleSignoff{"security"}, "reviews: " + kCommit + " carries two security sign-offs, so neither counts.\n"},
      {ThinEvidence{2, "security"}, "reviews: the security sign-off on " + kCommit + " gives 2 words of evidence.\n"},
      {NotASha{"security", "0a1b2c"},
       "reviews: the security sign-off on " + kCommit +
           " names `0a1b2c`, which is not a sha.\n"
           "  A sha carries at least 7 hex characters. A shorter prefix matches many commits.\n"},
      // Six characters of two bytes each: counted as characters, still too short.
      {NotASha{"security", "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"},
       "reviews: the security sign-off on " + kCommit +
           " names `\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9`, which is not a sha.\n"
           "  A sha carries at least 7 hex characters. A shorter prefix matches many commits.\n"},
      {NotASha{"security", "0a1b2g3"},
       "reviews: the security sign-off on " + kCommit +
           " names `0a1b2g3`, which is not a sha.\n  A sha carries hex characters only.\n"},
      {NotASha{"security", std::string(65, 'a')},
       "reviews: the security sign-off on " + kCommit + " names `" + std::string(65, 'a') +
           "`, which is not a sha.\n  A sha carries at most 64 hex characters.\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_review_refusal({PushedRefReview{kCommit, "refs/heads/main", {c.finding}}}),
              c.lines + how_to(kCommit, "0a1b2c3"))
        << c.lines;
  }
}

TEST(ReviewRefusal, BlocksPerRefAndNothingForPassingRefs) {
  const std::string second = "fedcba9876543210fedcba9876543210fedcba98";
  const std::vector<PushedRefReview> reviews = {
      {kCommit, "refs/heads/a", {MissingSignoff{{"security"}}, FailedSignoff{{"style"}}}},
      {"1111111111111111111111111111111111111111", "refs/heads/ok", {}},
      {second, "refs/heads/b", {NoNote{}}},
  };
  EXPECT_EQ(format_review_refusal(reviews),
            "reviews: " + kCommit + " carries no sign-off for security.\n" + "reviews: " + kCommit +
                " is signed off as failed for style.\n" + how_to(kCommit, "0a1b2c3") +
                "reviews: no review note on " + second + " (pushing to refs/heads/b).\n" + how_to(second, "fedcba9"));
  EXPECT_EQ(format_review_refusal({{kCommit, "refs/heads/ok", {}}}), "");
  EXPECT_EQ(format_review_refusal({}), "");
}

TEST(ReviewRefusal, UnresolvedNameIsShownAsWritten) {
  EXPECT_EQ(format_review_refusal({{"HEAD", "refs/heads/x", {NoNote{}}}}),
            "reviews: no review note on HEAD (pushing to refs/heads/x).\n" + how_to("HEAD", "HEAD"));
}

}  // namespace
}  // namespace vesk
