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
    bool ends_with_how_to_sign_off = true;  // another line cannot mend a double
  };
  const Case cases[] = {
      {NoNote{}, "reviews: no review note on " + kCommit + " (pushing to refs/heads/main).\n"},
      {MissingSignoff{{"security", "perf"}}, "reviews: " + kCommit + " carries no sign-off for security, perf.\n"},
      {FailedSignoff{{"style"}}, "reviews: " + kCommit + " is signed off as failed for style.\n"},
      {OtherCommit{"security", "ABCDEF0"},
       "reviews: the security sign-off on " + kCommit +
           " names ABCDEF0, a different commit.\n  A sign-off names the commit its reviewer read.\n"},
      {DoubleSignoff{"security"},
       "reviews: " + kCommit + " carries two security sign-offs, so neither counts.\n"
           "  Another sign-off cannot mend that. Edit the note and keep one security line, the one for\n"
           "  this commit (an amend or a rebase that copies notes keeps the old commit's line):\n"
           "    git notes --ref=reviews edit " + kCommit + "\n",
       false},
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
    EXPECT_EQ(format_review_refusal({PushedRefReview{kCommit, "refs/heads/main", {c.finding}}}, std::nullopt),
              c.lines + (c.ends_with_how_to_sign_off ? how_to(kCommit, "0a1b2c3") : ""))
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
  EXPECT_EQ(format_review_refusal(reviews, std::nullopt),
            "reviews: " + kCommit + " carries no sign-off for security.\n" + "reviews: " + kCommit +
                " is signed off as failed for style.\n" + how_to(kCommit, "0a1b2c3") +
                "reviews: no review note on " + second + " (pushing to refs/heads/b).\n" + how_to(second, "fedcba9"));
  EXPECT_EQ(format_review_refusal({{kCommit, "refs/heads/ok", {}}}, NotesRemote{"origin"}), "");
  EXPECT_EQ(format_review_refusal({}, NotesRemote{"origin"}), "");
}

// A double beside a finding that a sign-off mends keeps the block that says how to sign off.
TEST(ReviewRefusal, ADoubleBesideAMissingSignoffKeepsHowToSignOff) {
  const std::string text =
      format_review_refusal({{kCommit, "refs/heads/main", {MissingSignoff{{"perf"}}, DoubleSignoff{"security"}}}},
                            std::nullopt);
  EXPECT_TRUE(text.ends_with("    git notes --ref=reviews edit " + kCommit + "\n" + how_to(kCommit, "0a1b2c3")))
      << text;
}

// The parts of a note, in the order git reads them, joined byte for byte as `git notes
// show` printed them for notes trees built by hand.
TEST(SplitNote, JoinsAsGitShowsIt) {
  struct Case {
    std::vector<std::string> parts;
    std::string note;
  };
  const Case cases[] = {
      {{"A\n"}, "A\n"},
      {{"B\n", "A\n"}, "B\n\nA\n"},
      {{"B", "A\n"}, "B\n\nA\n"},                           // no line feed to drop
      {{"A\n", "B"}, "A\n\nB"},                             // the last part keeps its ending
      {{"D\n\n", "N"}, "D\n\n\nN"},                          // one line feed dropped, not all
      {{"N", "D\n\n", "B", "A\n"}, "N\n\nD\n\n\nB\n\nA\n"},  // four levels
      {{"B\n", "", "A\n"}, "B\n\nA\n"},                     // an empty part adds nothing
      {{"", "A\n"}, "A\n"},
      {{""}, ""},
      {{"A\n", "A\n"}, "A\n"},                              // the same blob twice is one note
      {{"A\n", "A\n", "A\n"}, "A\n"},
      {{"A\n", "B\n", "A\n"}, "A\n\nB\n\nA\n"},              // equal only to an earlier part: added
  };
  for (const Case& c : cases) EXPECT_EQ(join_split_note(c.parts), c.note) << c.note;
}

TEST(ReviewRefusal, UnresolvedNameIsShownAsWritten) {
  EXPECT_EQ(format_review_refusal({{"HEAD", "refs/heads/x", {NoNote{}}}}, std::nullopt),
            "reviews: no review note on HEAD (pushing to refs/heads/x).\n" + how_to("HEAD", "HEAD"));
}

// A sign-off pushed since the clone last fetched the notes answers a missing note or a
// missing sign-off, so only those end with the fetch; each name is written so that the
// shell reads it back, and one that cannot stand in a ref name gets a side ref of fixed name.
TEST(ReviewRefusal, FetchAdviceNamesTheRemote) {
  struct Case {
    const char* what;
    ReviewFinding finding;
    std::optional<NotesRemote> remote;
    std::string fetch;  // the lines after the how-to block
  };
  auto fetch = [](const std::string& remote, const std::string& refspec, const std::string& side) {
    return "  A sign-off pushed to " + remote +
           " after this clone last fetched the notes is not here yet.\n"
           "  Fetch the notes to a ref of their own, merge them into yours, then push again:\n"
           "    git fetch " + remote + " " + refspec + "\n"
           "    git notes --ref=reviews merge -s cat_sort_uniq " + side + "\n";
  };
  const Case cases[] = {
      {"no note", NoNote{}, NotesRemote{"upstream"},
       fetch("upstream", "+refs/notes/reviews:refs/notes/reviews-upstream", "refs/notes/reviews-upstream")},
      {"a missing sign-off", MissingSignoff{{"security"}}, NotesRemote{"origin"},
       fetch("origin", "+refs/notes/reviews:refs/notes/reviews-origin", "refs/notes/reviews-origin")},
      {"a name the shell must read quoted", NoNote{}, NotesRemote{"it's"},
       fetch("'it'\\''s'", "'+refs/notes/reviews:refs/notes/reviews-it'\\''s'", "'refs/notes/reviews-it'\\''s'")},
      {"a URL", NoNote{}, NotesRemote{"https://example.com/r.git"},
       fetch("https://example.com/r.git", "+refs/notes/reviews:refs/notes/reviews-fetched",
             "refs/notes/reviews-fetched")},
      {"a name no ref may hold", NoNote{}, NotesRemote{"a..b"},
       fetch("a..b", "+refs/notes/reviews:refs/notes/reviews-fetched", "refs/notes/reviews-fetched")},
      {"a push that named none, from a clone of several remotes", NoNote{}, NotesRemote{},
       fetch("<remote>", "+refs/notes/reviews:refs/notes/reviews-<remote>", "refs/notes/reviews-<remote>")},
      {"no remote to fetch from", NoNote{}, std::nullopt, ""},
      {"a failed sign-off, which no fetch mends", FailedSignoff{{"style"}}, NotesRemote{"origin"}, ""},
      {"a thin one", ThinEvidence{2, "security"}, NotesRemote{"origin"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string text = format_review_refusal({{kCommit, "refs/heads/main", {c.finding}}}, c.remote);
    const std::string block = how_to(kCommit, "0a1b2c3");
    const std::size_t end = text.find(block);
    ASSERT_NE(end, std::string::npos) << text;
    EXPECT_EQ(text.substr(end + block.size()), c.fetch);
  }
  // Two refused refs: one fetch, after both blocks.
  const std::string two = format_review_refusal(
      {{kCommit, "refs/heads/a", {NoNote{}}}, {kCommit, "refs/heads/b", {FailedSignoff{{"x"}}}}}, NotesRemote{"o"});
  EXPECT_TRUE(two.ends_with(how_to(kCommit, "0a1b2c3") +
                            fetch("o", "+refs/notes/reviews:refs/notes/reviews-o", "refs/notes/reviews-o")))
      << two;
}

}  // namespace
}  // namespace vesk
