/*
 * Tests the sign-off reader, the check that a review name can be carried, the sha rules and the
 * judgement of a note against required reviews. Most tests are tables of cases run through one
 * expectation that prints the input on failure. The judging tests pin each kind of finding and
 * their order, with kCommit as the pushed id and pass_line building lines whose default sha is a
 * prefix of it. The last test times one judgement at the largest policy and note it builds.
 */
#include "reviewnote/signoff.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>

namespace vesk {
namespace {

// A forty-digit lower-case id; its first seven digits, "0a1b2c3", are the sha most cases sign off
// with.
const std::string kCommit = "0a1b2c3d4e5f60718293a4b5c6d7e8f901234567";

TEST(Signoff, ParseOneLine) {
  struct Case {
    std::string line;
    std::optional<Signoff> signoff;
  };
  // The reader keeps the name up to the first "]" and then needs PASS or FAIL as the next word, so
  // "x]y]" leaves "y]" where the verdict belongs. The third case expects two evidence words, so
  // the no-break space separates words like a space or tab. The sha is taken as written, even
  // "abc]".
  const Case cases[] = {
      {"signoff[security] PASS 0a1b2c3 read the diff twice", Signoff{"security", "0a1b2c3", 4, true}},
      {"signoff[security]FAIL 0a1b2c3", Signoff{"security", "0a1b2c3", 0, false}},
      {"signoff[a b]  PASS\tsha  one\u00a0two ", Signoff{"a b", "sha", 2, true}},
      // The name ends at the first "]".
      {"signoff[x]y] PASS abc", std::nullopt},
      {"signoff[x]] PASS abc e", std::nullopt},
      {"signoff[[x] PASS abc e", Signoff{"[x", "abc", 1, true}},
      {"signoff[x] PASS abc]", Signoff{"x", "abc]", 0, true}},
      // Not the sign-off form.
      {"signoff[] PASS 0a1b2c3 a b c", std::nullopt},
      {"Signoff[security] PASS 0a1b2c3 a b c", std::nullopt},
      {" signoff[security] PASS 0a1b2c3 a b c", std::nullopt},
      {"signoff[security] pass 0a1b2c3 a b c", std::nullopt},
      {"signoff[security] PASSED 0a1b2c3 a b c", std::nullopt},
      {"signoff[security] PASS", std::nullopt},
      {"signoff[security] PASS   ", std::nullopt},
      {"signoff[security", std::nullopt},
      {"signoff[security PASS 0a1b2c3", std::nullopt},
      {"signoff", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_signoff_line(c.line), c.signoff) << c.line;
}

TEST(Signoff, ParseLinesKeepsSignoffsInOrder) {
  // The line ending in "\r\n" still yields "style" with one evidence word. The "maybe" line is
  // skipped for its verdict, and the last line counts without a trailing line feed.
  const std::string note =
      "Reviewed on Monday.\n"
      "signoff[style] FAIL abcdef0 tabs\r\n"
      "\n"
      "signoff[security] PASS 0A1B2C3 checked every input path\n"
      "signoff[docs] maybe 0a1b2c3\n"
      "signoff[docs] PASS 0a1b2c3";
  EXPECT_EQ(parse_signoff_lines(note), (std::vector<Signoff>{{"style", "abcdef0", 1, false},
                                                              {"security", "0A1B2C3", 4, true},
                                                              {"docs", "0a1b2c3", 0, true}}));
}

// A required review can be met only when a sign-off line can carry its name: the reader
// ends the name at its first "]" and the note's line at its line feed.
TEST(Signoff, NamesASignoffCanCarry) {
  struct Case {
    std::string review;
    bool carried;
  };
  // An empty name leaves nothing between the brackets, so the reader rejects the line. "a\nb" and
  // "a\r\nb" split the line, so neither half is a sign-off.
  const Case cases[] = {
      {"security", true},  {"[x", true},      {"a b", true},      {"a\tb", true},  {"x[y", true},
      {"\xc3\xa9", true},    {"sec]", false},   {"]", false},       {"a]b", false}, {"a\nb", false},
      {"a\r\nb", false},   {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(signoff_can_name(c.review), c.carried) << c.review;
    // What the answer says is what the reader does with the line a reviewer records.
    const std::string note = "signoff[" + c.review + "] PASS " + kCommit.substr(0, 7) + " read every line";
    EXPECT_EQ(judge_review_signoffs(note, {c.review}, kCommit).empty(), c.carried) << c.review;
  }
}

TEST(Signoff, ShaRules) {
  struct Case {
    std::string sha;
    bool well_formed;
  };
  // Seven and 64 digits are the bounds, so six or 65 fail. The four two-byte characters pass the
  // length rule on bytes but fail the hex test.
  const Case cases[] = {
      {"0a1b2c3", true},
      {"0A1B2C3", true},
      {kCommit, true},
      {std::string(64, 'f'), true},
      {"0a1b2c", false},
      {std::string(65, 'a'), false},
      {"0a1b2g3", false},
      {"0a1b2c3-", false},
      {"", false},
      {"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", false},  // eight bytes, but not hex
  };
  for (const Case& c : cases) EXPECT_EQ(is_well_formed_sha(c.sha), c.well_formed) << c.sha;
}

TEST(Signoff, ShortSha) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // The first long case holds eight two-byte characters and keeps seven. The last counts the
  // three-byte euro sign as one character, then six letters.
  const Case cases[] = {
      {kCommit, "0a1b2c3"},
      {"0a1b2c3", "0a1b2c3"},
      {"abc", "abc"},
      {"", ""},
      // Characters, not bytes: a cut never splits one.
      {"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"},
      {"\xe2\x82\xac" "abcdefgh", "\xe2\x82\xac" "abcdef"},
  };
  for (const Case& c : cases) EXPECT_EQ(short_sha(c.text), c.expected) << c.text;
}

// The default evidence has four words, one more than a pass needs. The line ends in a line feed,
// so calls concatenate into a note.
std::string pass_line(const std::string& review, const std::string& sha = "0a1b2c3",
                      const std::string& evidence = "read every changed line") {
  return "signoff[" + review + "] PASS " + sha + " " + evidence + "\n";
}

TEST(Signoff, JudgeOneRequiredReview) {
  struct Case {
    const char* name;
    std::optional<std::string> note;
    std::vector<ReviewFinding> findings;
  };
  // The cases pin the order of checks: a FAIL is reported before its sha is looked at, and two
  // lines give DoubleSignoff whatever their shas. A malformed sha comes before the prefix test,
  // and another commit before thin evidence. A sha longer than the id is well-formed but cannot be
  // its prefix. A missing note gives NoNote, while an empty one gives MissingSignoff.
  const Case cases[] = {
      {"short sha prefix", pass_line("security"), {}},
      {"whole id", pass_line("security", kCommit), {}},
      {"upper-case sha", pass_line("security", "0A1B2C3D"), {}},
      {"other lines ignored", "LGTM\n" + pass_line("security") + "signoff[security PASS x\n", {}},
      {"no note", std::nullopt, {NoNote{}}},
      {"empty note", "", {MissingSignoff{{"security"}}}},
      {"name is case-sensitive", pass_line("Security"), {MissingSignoff{{"security"}}}},
      {"only non-signoff lines",
       "signoff[] PASS 0a1b2c3 a b c\nSignoff[security] PASS 0a1b2c3 a b c\n signoff[security] PASS 0a1b2c3 a b c\n"
       "signoff[security] pass 0a1b2c3 a b c\n",
       {MissingSignoff{{"security"}}}},
      {"failed", "signoff[security] FAIL 0a1b2c3 found an injection\n", {FailedSignoff{{"security"}}}},
      {"failed with a bad sha is still failed", "signoff[security] FAIL nope\n", {FailedSignoff{{"security"}}}},
      {"double: pass and fail", pass_line("security") + "signoff[security] FAIL 0a1b2c3 x y z\n",
       {DoubleSignoff{"security"}}},
      {"double: same line twice", pass_line("security") + pass_line("security"), {DoubleSignoff{"security"}}},
      {"double with bad shas", pass_line("security", "zz") + pass_line("security", "yy"), {DoubleSignoff{"security"}}},
      {"six hex characters", pass_line("security", "0a1b2c"), {NotASha{"security", "0a1b2c"}}},
      {"65 hex characters", pass_line("security", std::string(65, 'a')), {NotASha{"security", std::string(65, 'a')}}},
      {"non-hex letter", pass_line("security", "0a1b2g3"), {NotASha{"security", "0a1b2g3"}}},
      {"other commit", pass_line("security", "0a1b2c4"), {OtherCommit{"security", "0a1b2c4"}}},
      {"longer than the id", pass_line("security", kCommit + "00"), {OtherCommit{"security", kCommit + "00"}}},
      {"not a prefix", pass_line("security", "1b2c3d4"), {OtherCommit{"security", "1b2c3d4"}}},
      {"other commit before thin evidence", pass_line("security", "ffffffff", "x"),
       {OtherCommit{"security", "ffffffff"}}},
      {"two evidence words", pass_line("security", "0a1b2c3", "read it"), {ThinEvidence{2, "security"}}},
      {"no evidence", "signoff[security] PASS 0a1b2c3\n", {ThinEvidence{0, "security"}}},
      {"three evidence words", pass_line("security", "0a1b2c3", "read it all"), {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(judge_review_signoffs(c.note, {"security"}, kCommit), c.findings) << c.name;
  }
}

TEST(Signoff, JudgeNothingRequired) {
  // With no review required the judgement returns before reading the note, so even a failed line
  // gives no finding.
  for (const std::optional<std::string>& note :
       {std::optional<std::string>(), std::optional<std::string>(""),
        std::optional<std::string>("signoff[style] FAIL 0a1b2c3 bad\n")}) {
    EXPECT_EQ(judge_review_signoffs(note, {}, kCommit), std::vector<ReviewFinding>{});
  }
}

TEST(Signoff, JudgeOrdersFindings) {
  // Against the required list: security's sha "xyz" is malformed and perf has two evidence words.
  // Api failed, docs passes and style has two lines. Zeta, alpha, Zeta and the two-byte name
  // failed without being required.
  const std::string note = "signoff[zeta] FAIL 0a1b2c3 bad\n" + pass_line("perf", "0a1b2c3", "ran it") +
                           "signoff[alpha] FAIL 0a1b2c3 bad\n" + pass_line("security", "xyz") +
                           "signoff[zeta] FAIL 0a1b2c3 again\n" + pass_line("docs") +
                           "signoff[api] FAIL 0a1b2c3 no\n" + pass_line("style", "0a1b2c3") +
                           pass_line("style", "0a1b2c3") + "signoff[\xc3\xa9] FAIL 0a1b2c3 no\n" +
                           "signoff[Zeta] FAIL 0a1b2c3 no\n";
  // Missing reviews are gathered into one finding placed first; the others follow this list's
  // order, not the note's.
  const std::vector<std::string> required = {"security", "missing-one", "perf", "api", "docs", "style", "missing-two"};
  // Byte order puts "Zeta" before "alpha", since "Z" is below every lower-case letter, and the
  // two-byte name last, since its first byte is above 0x7F.
  EXPECT_EQ(judge_review_signoffs(note, required, kCommit),
            (std::vector<ReviewFinding>{
                MissingSignoff{{"missing-one", "missing-two"}},
                NotASha{"security", "xyz"},
                ThinEvidence{2, "perf"},
                FailedSignoff{{"api"}},
                DoubleSignoff{"style"},
                // Not required, but failed: sorted by bytes, each once.
                FailedSignoff{{"Zeta", "alpha", "zeta", "\xc3\xa9"}},
            }));
}

TEST(Signoff, JudgeUnrequiredFailureStillRefuses) {
  const std::string note = pass_line("security") + "signoff[style] FAIL 0a1b2c3 tabs and spaces\n";
  EXPECT_EQ(judge_review_signoffs(note, {"security"}, kCommit),
            (std::vector<ReviewFinding>{FailedSignoff{{"style"}}}));
  // A passing line of a review nobody requires is not a finding.
  EXPECT_EQ(judge_review_signoffs(pass_line("security") + pass_line("style", "zz"), {"security"}, kCommit),
            std::vector<ReviewFinding>{});
}

TEST(Signoff, JudgeAgainstAnUnresolvedName) {
  // When the pushed name did not resolve, the sign-off is compared with it as written.
  EXPECT_EQ(judge_review_signoffs(pass_line("security", "ABCDEF0"), {"security"}, "abcdef01"),
            std::vector<ReviewFinding>{});
  // The id is lower-cased to "head", of which "abcdef0" is no prefix, so the sign-off names
  // another commit.
  EXPECT_EQ(judge_review_signoffs(pass_line("security", "abcdef0"), {"security"}, "HEAD"),
            (std::vector<ReviewFinding>{OtherCommit{"security", "abcdef0"}}));
}

// A policy as long as a configuration layer may be and a note as long as git's answer
// may be, every required review signed off: one push is judged in moments, not minutes.
TEST(Signoff, JudgeTheLargestPolicyAndNoteQuickly) {
  constexpr std::size_t kPolicyBytes = 1u << 20;  // a configuration layer's cap
  constexpr std::size_t kNoteBytes = 16u << 20;   // the most of an object that git is asked for
  std::vector<std::string> required;
  std::string note;
  std::vector<ReviewFinding> expected;
  std::vector<std::string> missing;
  // Index 0 of every thousand is left out of the note to be missing. Index 1 gets two pass lines
  // to be a double, and every other name gets one valid line.
  for (std::size_t bytes = 0; bytes < kPolicyBytes;) {
    // Long names that differ only at their end.
    std::string review = "review-" + std::string(8, 'x') + std::to_string(required.size());
    bytes += review.size() + 2;
    if (required.size() % 1000 == 0) {
      missing.push_back(review);
    } else if (required.size() % 1000 == 1) {
      note += pass_line(review) + pass_line(review);
      expected.push_back(DoubleSignoff{review});
    } else {
      note += pass_line(review);
    }
    required.push_back(std::move(review));
  }
  expected.insert(expected.begin(), MissingSignoff{missing});
  // The rest of the note fails reviews that nobody requires, each name twice.
  std::set<std::string> failed;
  // Each failed line is shorter than 64 bytes, so stopping 64 short keeps the note under
  // kNoteBytes. i / 2 gives every name two lines, and the std::set orders names by bytes as the
  // judgement does.
  for (std::size_t i = 0; note.size() < kNoteBytes - 64; ++i) {
    const std::string review = "other-" + std::to_string(i / 2);
    note += "signoff[" + review + "] FAIL 0a1b2c3 no\n";
    failed.insert(review);
  }
  expected.push_back(FailedSignoff{{failed.begin(), failed.end()}});
  // Checks that the policy really reached tens of thousands of names before timing.
  ASSERT_GT(required.size(), 40000u);

  // Only the judgement is timed, not the building of its inputs.
  const auto started = std::chrono::steady_clock::now();
  const std::vector<ReviewFinding> findings = judge_review_signoffs(note, required, kCommit);
  const auto elapsed = std::chrono::steady_clock::now() - started;
  // EXPECT_TRUE on the comparison reports a failure without printing tens of thousands of
  // findings.
  EXPECT_TRUE(findings == expected);
  // Searching one list once per entry of the other takes minutes at these sizes.
#if defined(__SANITIZE_ADDRESS__)
  EXPECT_LT(elapsed, std::chrono::seconds(60));
#else
  EXPECT_LT(elapsed, std::chrono::seconds(10));
#endif
}

}  // namespace
}  // namespace vesk
