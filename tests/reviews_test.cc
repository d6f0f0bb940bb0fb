// `vesk reviews` and `vesk reviews check` against a real repository whose sign-offs
// live in real git notes under refs/notes/reviews.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "git_world.h"
#include "harness.h"
#include "run_case.h"

namespace vesk::test {
namespace {

const std::string kZero = "0000000000000000000000000000000000000000";

const std::string kNoReviewsKey =
    "vesk: `.vesk/vesk.yml` declares no `reviews:` key. Add one. Write `reviews: []` if a change needs no review, "
    "or list the reviews it must pass.\n";
const std::string kOk = "reviews: ok\n";
const std::string kNothingSent = "reviews: nothing to check. git sent no ref, so this push moves nothing.\n";
const std::string kOnlyDeletions = "reviews: nothing to check. Every pushed ref is a deletion or a notes ref.\n";

std::string truncated(int count) {
  return "vesk: " + std::to_string(count) +
         " line(s) on stdin carry fewer than the four fields git writes for a pushed ref, so the stream is "
         "truncated. Check that nothing upstream in the pipeline consumed part of it.\n";
}

std::string malformed(int count) {
  return "vesk: " + std::to_string(count) +
         " line(s) on stdin carry a local or remote object name that is not the 40 or 64 hex digits git writes, so "
         "the pushed refs cannot be judged. Check that nothing upstream in the pipeline altered the stream.\n";
}

// The block that closes the findings of one refused commit.
std::string how_to(const std::string& commit) {
  return "  `vesk reviews` lists what a change must pass here.\n"
         "  A reviewer who did not write the change reads it, then records one line.\n"
         "  `append` keeps the lines already there. `add -f` replaces the whole\n"
         "  note, so a second reviewer following it drops the first one's line.\n"
         "    git notes --ref=reviews append -m 'signoff[<review>] PASS " +
         commit.substr(0, 7) + " <what was checked, and how>' " + commit + "\n";
}

// What follows a double sign-off: the edit that mends it, in place of a new line.
std::string edit_note(const std::string& commit, const std::string& review = "security") {
  return "  Another sign-off cannot mend that. Edit the note and keep one " + review +
         " line, the one for\n"
         "  this commit (an amend or a rebase that copies notes keeps the old commit's line):\n"
         "    git notes --ref=reviews edit " + commit + "\n";
}

// A world whose working directory is a git work tree, in the object format given, with
// an identity to commit as.
class ReviewWorld : public World {
 public:
  explicit ReviewWorld(const std::string& object_format = "sha1") {
    env["GIT_AUTHOR_NAME"] = "Ada";
    env["GIT_AUTHOR_EMAIL"] = "ada@example.com";
    env["GIT_COMMITTER_NAME"] = "Ada";
    env["GIT_COMMITTER_EMAIL"] = "ada@example.com";
    env["GIT_CONFIG_NOSYSTEM"] = "1";
    git({"init", "-q", "--object-format=" + object_format, "-b", "main", "."});
  }

  // Runs git in the work tree; a failure fails the test.
  std::string git(const std::vector<std::string>& args, const std::string& input = "") const {
    std::vector<std::string> argv = {kGit};
    argv.insert(argv.end(), args.begin(), args.end());
    RunResult r = exec(argv, input);
    EXPECT_EQ(r.code, 0) << args[0] << ": " << r.err;
    return r.out;
  }
  std::string git_line(const std::vector<std::string>& args, const std::string& input = "") const {
    std::string out = git(args, input);
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  // A new commit on the current branch; its full id.
  std::string commit(const std::string& message) {
    git({"commit", "-q", "--allow-empty", "-m", message});
    return git_line({"rev-parse", "HEAD"});
  }
  void note(const std::string& commit, const std::string& text) {
    git({"notes", "--ref=reviews", "add", "-f", "-m", text, commit});
  }
  // A bare remote "origin", and a pre-push hook that runs `vesk reviews check`.
  void gate_pushes_to_a_remote() {
    git({"init", "-q", "--bare", root + "/remote.git"});
    git({"remote", "add", "origin", root + "/remote.git"});
    write(".git/hooks/pre-push", "#!/bin/sh\nexec '" + vesk_binary() + "' reviews check\n", 0755);
  }
  // A new commit with a passing security sign-off; its full id.
  std::string signed_off_commit(const std::string& message) {
    const std::string id = commit(message);
    note(id, "signoff[security] PASS " + id.substr(0, 7) + " read every changed line");
    return id;
  }
  void policy(const std::string& reviews_key) { write(".vesk/vesk.yml", "max_inject_bytes: 4096\n" + reviews_key); }

  RunResult check(const std::string& input) const { return run({"reviews", "check"}, input); }
};

std::string upper_case(std::string text) {
  for (char& ch : text) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return text;
}

std::string push_line(const std::string& sha, const std::string& remote_ref = "refs/heads/main") {
  return "refs/heads/main " + sha + " " + remote_ref + " " + kZero + "\n";
}

TEST(Reviews, Listing) {
  struct Case {
    const char* name;
    std::string user_layer;  // "" for none
    std::string repo_layer;  // "" for none
    std::string out;
    std::string err;  // the whole of stderr, or with `partial` its start and end
    int code;
    bool partial = false;
  };
  const Case cases[] = {
      {"names in order", "", "reviews: [security, perf, docs]\n", "security\nperf\ndocs\n", "", 0},
      {"empty list", "", "reviews: []\n", "", "", 0},
      {"absent key", "", "max_inject_bytes: 4096\n", "", kNoReviewsKey, 1},
      {"empty value is absent", "", "reviews:\n", "", kNoReviewsKey, 1},
      {"no configuration", "", "", "",
       "vesk: no config at .vesk/vesk.yml; a repo with no config states no review policy. Create it with a `reviews:` "
       "key.\n",
       1},
      {"user layer alone states the policy", "reviews: [mine]\n", "", "mine\n", "", 0},
      {"user names first, each once", "reviews: [a, b]\n", "reviews: [c, b, a, d]\n", "a\nb\nc\nd\n", "", 0},
      // The user's list never stands in for a missing repository policy.
      {"repository states none", "reviews: [a]\n", "max_inject_bytes: 4096\n", "", kNoReviewsKey, 1},
      {"degraded", "reviews: [a]\n", "reviews: [\n", "",
       "vesk: .vesk/vesk.yml is not valid: |vesk: .vesk/vesk.yml could not be read, so the checks it declares cannot "
       "run\n",
       1, true},
      {"broken repository layer alone", "", "nope: 1\n", "", "vesk: <work>/.vesk/vesk.yml: |", 1, true},
      {"broken user layer", "reviews: [\n", "reviews: []\n", "", "vesk: <home>/.config/vesk/vesk.yml: |", 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World world;
    if (!c.user_layer.empty()) world.write(world.home + "/.config/vesk/vesk.yml", c.user_layer);
    if (!c.repo_layer.empty()) world.write(".vesk/vesk.yml", c.repo_layer);
    RunResult r = world.run({"reviews"});
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.code, c.code);
    if (c.partial) {
      std::string err = c.err;
      for (auto [name, value] : {std::pair{"<work>", world.work}, std::pair{"<home>", world.home}}) {
        if (auto at = err.find(name); at != std::string::npos) err.replace(at, std::string(name).size(), value);
      }
      const std::size_t bar = err.find('|');
      EXPECT_TRUE(r.err.starts_with(err.substr(0, bar))) << r.err;
      EXPECT_TRUE(r.err.ends_with(err.substr(bar + 1))) << r.err;
    } else {
      EXPECT_EQ(r.err, c.err);
    }
    // `reviews check` refuses on the same grounds, before it reads a ref.
    if (c.code != 0) {
      EXPECT_EQ(world.run({"reviews", "check"}, push_line("abc")).err, r.err);
    }
  }
}

TEST(Reviews, Arguments) {
  World world;
  world.write(".vesk/vesk.yml", "reviews: [security]\n");
  const std::string refs = push_line("abc");
  const RunCase cases[] = {
    {.args = {"reviews", "list"}, .input = refs,
     .err = "vesk: unexpected argument `list` (reviews takes `check` or nothing)\n", .code = 1},
    {.args = {"reviews", "--help"}, .input = refs,
     .err = "vesk: unexpected argument `--help` (reviews takes `check` or nothing)\n", .code = 1},
    {.args = {"reviews", "Check"}, .input = refs,
     .err = "vesk: unexpected argument `Check` (reviews takes `check` or nothing)\n", .code = 1},
    // git hands a pre-push entry the remote name and URL: one of them alone, or a third
    // word, is not what git passes.
    {.args = {"reviews", "check", "origin"}, .input = refs,
     .err = "vesk: unexpected argument `origin` (reviews check takes none, and reads refs on stdin)\n", .code = 1},
    {.args = {"reviews", "check", "origin", "/srv/repo.git", "extra"}, .input = refs,
     .err = "vesk: unexpected argument `extra` (reviews check takes none, and reads refs on stdin)\n", .code = 1},
    {.args = {"reviews", "check", "", "", ""}, .input = refs,
     .err = "vesk: unexpected argument `` (reviews check takes none, and reads refs on stdin)\n", .code = 1},
};
  for (const RunCase& c : cases) expect_run(world, c);

  // The remote name and URL git passes are accepted and ignored; the URL may be empty.
  const std::vector<std::string> accepted[] = {
      {"reviews", "check", "origin", "/srv/repo.git"},
      {"reviews", "check", "origin", ""},
      {"reviews", "check", "--hook", "-x"},
  };
  for (const auto& args : accepted) expect_result(world.run(args, ""), kNothingSent, "", 0);
}

TEST(ReviewsCheck, StreamsThatCarryNothingToJudge) {
  ReviewWorld world;
  world.policy("reviews: [security]\n");
  const std::string head = world.commit("one");
  struct Case {
    const char* name;
    std::string input;
    std::string out;
    std::string err;
    int code;
  };
  const Case cases[] = {
      {"empty", "", kNothingSent, "", 0},
      {"blank lines", "\n  \r\n\t\n", kNothingSent, "", 0},
      {"deletion", "(delete) " + kZero + " refs/heads/old " + head + "\n", kOnlyDeletions, "", 0},
      {"notes ref", push_line(head, "refs/notes/reviews"), kOnlyDeletions, "", 0},
      {"deletion and notes", "(delete) " + kZero + " refs/heads/old " + head + "\n" + push_line(head, "refs/notes/x"),
       kOnlyDeletions, "", 0},
      {"deletion with three fields", "(delete) " + kZero + " refs/heads/old\n", "", truncated(1), 1},
      // One cut line refuses the push even beside a ref that would pass judgement.
      {"cut beside a full line", push_line(head) + "refs/heads/main " + head + "\n" + "refs/heads/x\n", "",
       truncated(2), 1},
      // Ref names are bytes, as git writes them; a line of one stray byte is still cut short.
      {"a stray byte that is not UTF-8", push_line(head) + "\xff\n", "", truncated(1), 1},
      {"deleting a Latin-1 branch", "(delete) " + kZero + " refs/heads/wip-\xe9t\xe9 " + head + "\n", kOnlyDeletions,
       "", 0},
      {"SHA-256 deletion", "(delete) " + std::string(64, '0') + " refs/heads/old " + head + head.substr(0, 24) + "\n",
       kOnlyDeletions, "", 0},
      // A line whose object names are not git's refuses the push, even beside a sound one.
      {"not an object name", push_line("abc"), "", malformed(1), 1},
      {"remote name cut short", "refs/heads/main " + head + " refs/heads/main " + kZero.substr(1) + "\n", "",
       malformed(1), 1},
      {"malformed beside a full line",
       push_line(head) + push_line(head + "0") + "(delete) " + kZero + " refs/heads/old x\n", "", malformed(2), 1},
      {"a cut is told first", push_line("abc") + "a b c\n", "", truncated(1), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_result(world.check(c.input), c.out, c.err, c.code);
  }
}

TEST(ReviewsCheck, PolicyComesBeforeTheStream) {
  ReviewWorld world;
  world.policy("");
  expect_result(world.check(""), "", kNoReviewsKey, 1);
  expect_result(world.check("\xff"), "", kNoReviewsKey, 1);
  // No review required: any push passes, even one whose commit has no note.
  world.policy("reviews: []\n");
  const std::string head = world.commit("one");
  expect_result(world.check(push_line(head)), kOk, "", 0);
  expect_result(world.check(push_line(head) + "a b c\n"), "", truncated(1), 1);
}

TEST(ReviewsCheck, FindingsFromRealNotes) {
  ReviewWorld world;
  world.policy("reviews: [security]\n");
  const std::string head = world.commit("one");
  const std::string other = world.commit("two");
  const std::string s = head.substr(0, 7);
  struct Case {
    const char* name;
    std::string note;  // "" for none
    std::string findings;
    bool ends_with_how_to_sign_off = true;  // a double is mended by an edit, not by a new line
  };
  const Case cases[] = {
      {"passing", "signoff[security] PASS " + s + " read every changed line", ""},
      {"whole id", "signoff[security] PASS " + head + " a b c", ""},
      {"upper-case prefix", "signoff[security] PASS " + upper_case(head.substr(0, 12)) + " a b c\nsignoff[x] nope",
       ""},
      {"no note", "", "reviews: no review note on " + head + " (pushing to refs/heads/main).\n"},
      {"missing", "LGTM\nsignoff[Security] PASS " + s + " a b c\n",
       "reviews: " + head + " carries no sign-off for security.\n"},
      {"failed", "signoff[security] FAIL " + s + " found a hole",
       "reviews: " + head + " is signed off as failed for security.\n"},
      {"other commit", "signoff[security] PASS " + other.substr(0, 10) + " read it all",
       "reviews: the security sign-off on " + head + " names " + other.substr(0, 10) +
           ", a different commit.\n  A sign-off names the commit its reviewer read.\n"},
      {"double", "signoff[security] PASS " + s + " read it all\nsignoff[security] FAIL " + s + " no",
       "reviews: " + head + " carries two security sign-offs, so neither counts.\n" + edit_note(head), false},
      {"thin", "signoff[security] PASS " + s + " looks good",
       "reviews: the security sign-off on " + head + " gives 2 words of evidence.\n"},
      {"short sha", "signoff[security] PASS " + head.substr(0, 6) + " read it all",
       "reviews: the security sign-off on " + head + " names `" + head.substr(0, 6) +
           "`, which is not a sha.\n  A sha carries at least 7 hex characters. A shorter prefix matches many "
           "commits.\n"},
      {"not hex", "signoff[security] PASS 0a1b2cx read it all",
       "reviews: the security sign-off on " + head +
           " names `0a1b2cx`, which is not a sha.\n  A sha carries hex characters only.\n"},
      {"too long", "signoff[security] PASS " + head + head.substr(0, 25) + " read it all",
       "reviews: the security sign-off on " + head + " names `" + head + head.substr(0, 25) +
           "`, which is not a sha.\n  A sha carries at most 64 hex characters.\n"},
      {"unrequired failure", "signoff[security] PASS " + s + " read it all\nsignoff[style] FAIL " + s + " tabs",
       "reviews: " + head + " is signed off as failed for style.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    world.git({"notes", "--ref=reviews", "remove", "--ignore-missing", head});
    if (!c.note.empty()) world.note(head, c.note);
    if (c.findings.empty()) {
      expect_result(world.check(push_line(head)), kOk, "", 0);
    } else {
      const std::string block = c.ends_with_how_to_sign_off ? how_to(head) : "";
      expect_result(world.check(push_line(head)), "", c.findings + block, 1);
    }
  }
}

TEST(ReviewsCheck, FindingsInOrderAcrossReviews) {
  ReviewWorld world;
  world.policy("reviews: [security, perf, docs, api]\n");
  const std::string head = world.commit("one");
  const std::string s = head.substr(0, 7);
  world.note(head, "signoff[perf] PASS " + s + " ran\nsignoff[zeta] FAIL " + s + " x\nsignoff[alpha] FAIL " + s +
                       " y\nsignoff[docs] FAIL " + s + " z\nsignoff[zeta] FAIL " + s + " again");
  expect_result(world.check(push_line(head)), "",
                "reviews: " + head + " carries no sign-off for security, api.\n" + "reviews: the perf sign-off on " +
                    head + " gives 1 words of evidence.\n" + "reviews: " + head +
                    " is signed off as failed for docs.\n" + "reviews: " + head +
                    " is signed off as failed for alpha, zeta.\n" + how_to(head),
                1);
}

TEST(ReviewsCheck, TwoRefsPrintTwoBlocks) {
  ReviewWorld world;
  world.policy("reviews: [security]\n");
  const std::string first = world.commit("one");
  const std::string second = world.commit("two");
  const std::string passing = world.commit("three");
  world.note(first, "signoff[security] PASS " + first.substr(0, 7) + " ok");
  world.note(passing, "signoff[security] PASS " + passing.substr(0, 7) + " read it all");
  const std::string input = push_line(first, "refs/heads/a") + push_line(passing, "refs/heads/p") +
                            push_line(second, "refs/heads/b");
  expect_result(world.check(input), "",
                "reviews: the security sign-off on " + first + " gives 1 words of evidence.\n" + how_to(first) +
                    "reviews: no review note on " + second + " (pushing to refs/heads/b).\n" + how_to(second),
                1);
  // The passing ref alone, beside a deletion.
  expect_result(world.check(push_line(passing) + "(delete) " + kZero + " refs/heads/gone " + first + "\n"), kOk, "",
                0);
}

TEST(ReviewsCheck, PushedNamesResolveToTheirCommit) {
  ReviewWorld world;
  world.policy("reviews: [security]\n");
  const std::string head = world.commit("one");
  world.note(head, "signoff[security] PASS " + head.substr(0, 7) + " read it all");
  // An annotated tag peels to the commit it names, and an upper-case name resolves.
  world.git({"tag", "-a", "-m", "release", "v1"});
  const std::string tag = world.git_line({"rev-parse", "v1"});
  ASSERT_NE(tag, head);
  const std::string upper = upper_case(head);
  expect_result(world.check("refs/tags/v1 " + tag + " refs/tags/v1 " + kZero + "\n"), kOk, "", 0);
  expect_result(world.check(push_line(upper)), kOk, "", 0);
  // A name that does not resolve is judged, and shown, as written.
  const std::string unknown = "1234567890123456789012345678901234567890";
  expect_result(world.check(push_line(unknown)), "",
                "reviews: no review note on " + unknown + " (pushing to refs/heads/main).\n" + how_to(unknown), 1);
}

// git writes full ids of its own object format; a name of another length is one git
// would look up among the refs. It names no commit here, however a ref of that name leads.
TEST(ReviewsCheck, PushedIdsAreNeverReadAsRefNames) {
  for (const std::string& format : git_object_formats()) {
    SCOPED_TRACE(format);
    ReviewWorld world(format);
    world.policy("reviews: [security]\n");
    const std::string head = world.commit("one");
    world.note(head, "signoff[security] PASS " + head.substr(0, 7) + " read it all");
    // An id of the other format, which a branch of that name leads to the signed-off commit.
    const std::string other_format = format == "sha1" ? head + head.substr(0, 24) : head.substr(0, 40);
    world.git({"branch", other_format, head});
    expect_result(world.check(push_line(other_format)), "",
                  "reviews: no review note on " + other_format + " (pushing to refs/heads/main).\n" +
                      how_to(other_format),
                  1);
    expect_result(world.check(push_line(head)), kOk, "", 0);
  }
}

// A repository that cannot be found says nothing of a note: the refusal says so, and
// gives no finding on the commit and no way to sign it off.
TEST(ReviewsCheck, OutsideARepositoryTheRefusalSaysSo) {
  World world;
  world.write(".vesk/vesk.yml", "reviews: [security]\n");
  const std::string sha = "abcdef0123456789abcdef0123456789abcdef01";
  RunResult r = world.run({"reviews", "check"}, push_line(sha));
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("vesk: cannot find the git repository, so no review note can be read: no git "
                                "repository at " +
                                world.work))
      << r.err;
  EXPECT_EQ(r.err.find("review note on"), std::string::npos) << r.err;
  EXPECT_EQ(r.code, 1);
  // Nothing pushed, or nothing required: no repository is needed.
  expect_result(world.run({"reviews", "check"}, ""), kNothingSent, "", 0);
  world.write(".vesk/vesk.yml", "reviews: []\n");
  expect_result(world.run({"reviews", "check"}, push_line(sha)), kOk, "", 0);
}

// A repository without refs/notes/reviews, as a clone is until it fetches them: the refusal
// names the missing ref, not a missing note, and no fetch, as this one has no remote. Once another ref's notes, or a
// removed note, leave the ref in place, a commit without a note is refused as before.
TEST(ReviewsCheck, WithoutTheNotesRefTheRefusalSaysToFetchIt) {
  ReviewWorld world;
  world.policy("reviews: [security]\n");
  const std::string head = world.commit("one");
  const std::string second = world.commit("two");
  expect_result(world.check(push_line(head)), "", no_notes_ref(head, "refs/heads/main", ""), 1);
  // Two refused refs: one line each, a sign-off command each.
  RunResult two = world.check(push_line(head, "refs/heads/a") + push_line(second, "refs/heads/b"));
  EXPECT_TRUE(two.err.starts_with("reviews: this clone has no refs/notes/reviews, so it holds no sign-off for " +
                                  head + " (pushing to refs/heads/a).\nreviews: this clone has no refs/notes/reviews, "
                                  "so it holds no sign-off for " + second + " (pushing to refs/heads/b).\n  When nobody"))
      << two.err;
  EXPECT_TRUE(two.err.ends_with(second.substr(0, 7) + " <what was checked, and how>' " + second + "\n")) << two.err;
  EXPECT_EQ(two.code, 1);
  // Notes under another ref are no sign-offs, and do not stand for the missing ref.
  world.git({"notes", "--ref=other", "add", "-m", "signoff[security] PASS " + head.substr(0, 7) + " read it all", head});
  expect_result(world.check(push_line(head)), "", no_notes_ref(head, "refs/heads/main", ""), 1);

  world.note(head, "signoff[security] PASS " + head.substr(0, 7) + " read it all");
  expect_result(world.check(push_line(head)), kOk, "", 0);
  expect_result(world.check(push_line(second)), "",
                "reviews: no review note on " + second + " (pushing to refs/heads/main).\n" + how_to(second), 1);
}

TEST(ReviewsCheck, NotesUnderFanOutDirectories) {
  ReviewWorld world;
  world.policy("reviews: [security]\n");
  // The tree below gives each fanned-out note a top directory of its own. `git mktree`
  // takes two entries of one name, and a lookup reaches only the first, so no two of these
  // commits may share their first two digits.
  std::set<std::string> top_directories;
  auto commit = [&](const std::string& message) {
    for (int attempt = 0;; ++attempt) {
      const std::string id = world.commit(message + " " + std::to_string(attempt));
      if (top_directories.insert(id.substr(0, 2)).second) return id;
    }
  };
  const std::string flat = world.commit("flat");
  const std::string one = commit("one level");
  const std::string two = commit("two levels");
  const std::string three = commit("three levels");
  const std::string bad = world.commit("not UTF-8");
  auto blob = [&](const std::string& commit, const std::string& evidence = "read it all") {
    return world.git_line({"hash-object", "-w", "--stdin"},
                          "signoff[security] PASS " + commit.substr(0, 7) + " " + evidence + "\n");
  };
  auto tree = [&](const std::string& entries) { return world.git_line({"mktree"}, entries); };
  // Build the notes tree by hand: one note flat, the others under 1, 2 and 3 levels.
  const std::string bad_blob = world.git_line({"hash-object", "-w", "--stdin"}, std::string("signoff[security] PASS ") +
                                                                                    bad.substr(0, 7) + " \xff a b c\n");
  std::string root = "100644 blob " + blob(flat) + "\t" + flat + "\n";
  root += "040000 tree " + tree("100644 blob " + blob(one) + "\t" + one.substr(2) + "\n") + "\t" + one.substr(0, 2) + "\n";
  const std::string two_inner = tree("100644 blob " + blob(two) + "\t" + two.substr(4) + "\n");
  root += "040000 tree " + tree("040000 tree " + two_inner + "\t" + two.substr(2, 2) + "\n") + "\t" + two.substr(0, 2) + "\n";
  const std::string three_inner = tree("100644 blob " + blob(three) + "\t" + three.substr(6) + "\n");
  const std::string three_mid = tree("040000 tree " + three_inner + "\t" + three.substr(4, 2) + "\n");
  root += "040000 tree " + tree("040000 tree " + three_mid + "\t" + three.substr(2, 2) + "\n") + "\t" +
          three.substr(0, 2) + "\n";
  root += "100644 blob " + bad_blob + "\t" + bad + "\n";
  const std::string notes_commit = world.git_line({"commit-tree", "-m", "notes", tree(root)});
  world.git({"update-ref", "refs/notes/reviews", notes_commit});

  for (const std::string& commit : {flat, one, two, three}) {
    SCOPED_TRACE(commit);
    expect_result(world.check(push_line(commit)), kOk, "", 0);
  }
  // A note whose bytes are not UTF-8 is no note.
  expect_result(world.check(push_line(bad)), "",
                "reviews: no review note on " + bad + " (pushing to refs/heads/main).\n" + how_to(bad), 1);
  // git itself reads the hand-built tree the same way.
  EXPECT_EQ(world.git({"notes", "--ref=reviews", "show", three}),
            "signoff[security] PASS " + three.substr(0, 7) + " read it all\n");
}

// A notes tree that holds one commit's note at several paths, as a writer other than git
// may leave it: git shows every part, deepest first, each after a blank line, so the
// check judges them all.
TEST(ReviewsCheck, NoteSplitAcrossFanOutPathsReadsAsGitShowsIt) {
  ReviewWorld world;
  world.policy("reviews: [security]\n");
  const std::string head = world.commit("one");
  const std::string s = head.substr(0, 7);
  const std::string pass = "signoff[security] PASS " + s + " read every changed line\n";
  struct Case {
    const char* name;
    // The note at the flat path and under one, two and three fan-out levels; "-" for none.
    std::vector<std::string> parts;
    std::string findings;  // "" when the push passes
    bool ends_with_how_to_sign_off = true;
  };
  const Case cases[] = {
      {"a failure flat and a pass under one level", {"signoff[style] FAIL " + s + " tabs\n", pass, "-", "-"},
       "reviews: " + head + " is signed off as failed for style.\n"},
      {"a failure under three levels and a pass flat", {pass, "-", "-", "signoff[style] FAIL " + s + " tabs"},
       "reviews: " + head + " is signed off as failed for style.\n"},
      {"two passes for one review", {pass, "-", "signoff[security] PASS " + s + " read it all again\n", "-"},
       "reviews: " + head + " carries two security sign-offs, so neither counts.\n" + edit_note(head), false},
      {"the same note at two paths, which git shows once", {pass, pass, "-", "-"}, ""},
      {"an empty note beside the sign-off", {"", "-", pass, "-"}, ""},
      {"other text beside the sign-off", {"LGTM\n", "-", "-", pass}, ""},
      // git puts a blank line between the parts, so a line cut across two of them stays two lines.
      {"a line cut across two parts", {"every changed line\n", "signoff[security] PASS " + s + " read", "-", "-"},
       "reviews: the security sign-off on " + head + " gives 1 words of evidence.\n"},
  };
  auto blob = [&](const std::string& text) { return world.git_line({"hash-object", "-w", "--stdin"}, text); };
  auto tree = [&](const std::string& entries) { return world.git_line({"mktree"}, entries); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built from the deepest level up: each level's note, then the directory below it.
    std::string below;
    for (std::size_t level = 4; level-- > 0;) {
      std::string entries;
      if (c.parts[level] != "-") {
        entries += "100644 blob " + blob(c.parts[level]) + "\t" + head.substr(2 * level) + "\n";
      }
      if (!below.empty()) entries += "040000 tree " + below + "\t" + head.substr(2 * level, 2) + "\n";
      below = entries.empty() ? "" : tree(entries);
    }
    world.git({"update-ref", "refs/notes/reviews", world.git_line({"commit-tree", "-m", "notes", below})});
    if (c.findings.empty()) {
      expect_result(world.check(push_line(head)), kOk, "", 0);
    } else {
      const std::string block = c.ends_with_how_to_sign_off ? how_to(head) : "";
      expect_result(world.check(push_line(head)), "", c.findings + block, 1);
    }
  }
}

// git fans notes out by the id's first digits in either object format.
void expect_notes_git_fanned_out(const std::string& object_format) {
  ReviewWorld world(object_format);
  world.policy("reviews: [security]\n");
  std::string commits;
  for (int i = 0; i < 300; ++i) {
    commits += "commit refs/heads/main\ncommitter Ada <ada@example.com> " + std::to_string(i) + " +0000\ndata 0\n\n";
  }
  world.git({"fast-import", "--quiet"}, commits);
  const std::string head = world.git_line({"rev-parse", "main"});
  // Enough notes that git spreads them over fan-out directories.
  std::string notes = "commit refs/notes/reviews\ncommitter Ada <ada@example.com> 0 +0000\ndata 0\n";
  const std::string all = world.git({"rev-list", "main"});
  for (std::size_t start = 0; start < all.size();) {
    const std::size_t end = all.find('\n', start);
    const std::string id = all.substr(start, end - start);
    const std::string text = "signoff[security] PASS " + id.substr(0, 7) + " read it all\n";
    notes += "N inline " + id + "\ndata " + std::to_string(text.size()) + "\n" + text;
    start = end + 1;
  }
  world.git({"fast-import", "--quiet"}, notes + "\n");
  const std::string top = world.git({"ls-tree", "--name-only", "refs/notes/reviews"});
  ASSERT_EQ(top.find(head), std::string::npos) << "git kept the notes flat";
  ASSERT_NE(top.find(head.substr(0, 2) + "\n"), std::string::npos) << top;
  EXPECT_EQ(world.git({"notes", "--ref=reviews", "show", head}), "signoff[security] PASS " + head.substr(0, 7) + " read it all\n");
  expect_result(world.check(push_line(head)), kOk, "", 0);
}

TEST(ReviewsCheck, NotesGitFannedOutItself) {
  for (const std::string& format : git_object_formats()) {
    SCOPED_TRACE(format);
    expect_notes_git_fanned_out(format);
  }
}

TEST(ReviewsCheck, PrePushHookRefusesThenLetsThrough) {
  ReviewWorld world;
  world.policy("reviews: [security]\n");
  world.gate_pushes_to_a_remote();
  const std::string head = world.commit("one");

  RunResult refused = world.exec({kGit, "push", "origin", "main"});
  EXPECT_NE(refused.code, 0);
  EXPECT_TRUE(refused.err.starts_with(no_notes_ref(head))) << refused.err;
  EXPECT_EQ(world.exec({kGit, "ls-remote", "origin"}).out, "");

  // The notes ref carries nothing to review, so it goes through the same hook.
  world.note(head, "signoff[security] PASS " + head.substr(0, 7) + " read every changed line");
  RunResult notes = world.exec({kGit, "push", "origin", "refs/notes/reviews"});
  EXPECT_EQ(notes.code, 0) << notes.err;
  EXPECT_EQ(notes.out, kOnlyDeletions);

  RunResult pushed = world.exec({kGit, "push", "origin", "main"});
  EXPECT_EQ(pushed.code, 0) << pushed.err;
  EXPECT_EQ(pushed.out, kOk);
  EXPECT_EQ(world.git_line({"ls-remote", "origin", "refs/heads/main"}), head + "\trefs/heads/main");

  // A new commit without its own sign-off is refused; deleting the branch is not.
  const std::string next = world.commit("two");
  RunResult again = world.exec({kGit, "push", "origin", "main"});
  EXPECT_NE(again.code, 0);
  EXPECT_TRUE(again.err.starts_with("reviews: no review note on " + next)) << again.err;
  RunResult deleted = world.exec({kGit, "push", "origin", ":main"});
  EXPECT_EQ(deleted.code, 0) << deleted.err;
  EXPECT_EQ(deleted.out, kOnlyDeletions);
}

// The pre-push gate reads the notes of the repository git pushes from, however git found
// it: through a HEAD that names a branch whose name is not UTF-8, or through GIT_DIR and
// GIT_WORK_TREE for a work tree that holds no .git.
TEST(ReviewsCheck, NotesOfTheRepositoryGitPushesFrom) {
  const struct {
    const char* name;
    std::function<void(ReviewWorld&)> arrange;
  } cases[] = {
      {"HEAD on a Latin-1 branch name",
       [](ReviewWorld& w) {
         w.git({"checkout", "-q", "-b", "wip-\xe9t\xe9"});
         ASSERT_EQ(w.read(".git/HEAD"), "ref: refs/heads/wip-\xe9t\xe9\n");
       }},
      {"a repository named by GIT_DIR and GIT_WORK_TREE",
       [](ReviewWorld& w) {
         std::filesystem::rename(w.path(".git"), w.root + "/store.git");
         w.env["GIT_DIR"] = w.root + "/store.git";
         w.env["GIT_WORK_TREE"] = w.work;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReviewWorld world;
    world.policy("reviews: [security]\n");
    world.gate_pushes_to_a_remote();
    const std::string head = world.signed_off_commit("one");
    c.arrange(world);
    ASSERT_EQ(world.git_line({"notes", "--ref=reviews", "show", head}),
              "signoff[security] PASS " + head.substr(0, 7) + " read every changed line");

    RunResult pushed = world.exec({kGit, "push", "-q", "origin", "main"});
    EXPECT_EQ(pushed.err, "");
    EXPECT_EQ(pushed.out, kOk);
    EXPECT_EQ(pushed.code, 0);
    EXPECT_EQ(world.git_line({"ls-remote", "origin", "refs/heads/main"}), head + "\trefs/heads/main");

    const std::string next = world.commit("two");
    RunResult refused = world.exec({kGit, "push", "-q", "origin", "HEAD:refs/heads/main"});
    EXPECT_TRUE(refused.err.starts_with("reviews: no review note on " + next + " (pushing to refs/heads/main).\n" +
                                        how_to(next)))
        << refused.err;
    EXPECT_NE(refused.code, 0);
  }
}

// A branch whose name is not UTF-8 is pushed through the gate like any other; a refusal
// shows its name as UTF-8.
TEST(ReviewsCheck, PushOfABranchWhoseNameIsLatin1) {
  ReviewWorld world;
  world.policy("reviews: [security]\n");
  world.gate_pushes_to_a_remote();
  world.git({"checkout", "-q", "-b", "wip-\xe9t\xe9"});
  const std::string head = world.signed_off_commit("one");
  RunResult pushed = world.exec({kGit, "push", "-q", "origin", "wip-\xe9t\xe9"});
  EXPECT_EQ(pushed.err, "");
  EXPECT_EQ(pushed.out, kOk);
  EXPECT_EQ(pushed.code, 0);
  const std::string next = world.commit("two");
  RunResult refused = world.exec({kGit, "push", "-q", "origin", "wip-\xe9t\xe9"});
  EXPECT_TRUE(refused.err.starts_with("reviews: no review note on " + next +
                                      " (pushing to refs/heads/wip-\xef\xbf\xbdt\xef\xbf\xbd).\n" + how_to(next)))
      << refused.err;
  EXPECT_NE(refused.code, 0);
}

// A repository that GIT_DIR names and that is none is not looked for elsewhere, as git
// does not, and its absence is no finding on the commit.
TEST(ReviewsCheck, GitDirThatNamesNoRepository) {
  ReviewWorld world;
  world.policy("reviews: [security]\n");
  const std::string head = world.signed_off_commit("one");
  world.env["GIT_DIR"] = world.root + "/nowhere";
  expect_result(world.check(push_line(head)), "",
                "vesk: cannot find the git repository, so no review note can be read: GIT_DIR names " + world.root +
                    "/nowhere, which is not a git directory\n",
                1);
  // A relative GIT_DIR is taken from the working directory, as git takes it.
  world.env["GIT_DIR"] = ".git";
  expect_result(world.check(push_line(head)), kOk, "", 0);
}

TEST(ReviewsCheck, WithoutGitEveryCommitLacksANote) {
  ReviewWorld world;
  world.policy("reviews: [security]\n");
  const std::string head = world.commit("one");
  world.note(head, "signoff[security] PASS " + head.substr(0, 7) + " read it all");
  world.env["PATH"] = world.root + "/no-programs";
  expect_result(world.check(push_line(head)), "",
                "vesk: cannot read the review notes: git did not start: No such file or directory. Every pushed "
                "commit counts as having no note.\n"
                "reviews: no review note on " + head + " (pushing to refs/heads/main).\n" + how_to(head),
                1);
  // With nothing required, git is not needed.
  world.policy("reviews: []\n");
  expect_result(world.check(push_line(head)), kOk, "", 0);
}

// init --git installs the hook, and a push from a linked work tree of a repository whose
// refs are all packed goes through it.
TEST(ReviewsCheck, PushFromALinkedWorkTreeThroughTheInstalledHook) {
  ReviewWorld world;
  // `reviews check` takes no argument, so a shell drops the remote name and URL that githook appends.
  world.policy("reviews: [security]\ngit:\n  - name: reviews\n    on: [pre-push]\n"
               "    command: [/bin/sh, -c, 'exec \"$0\" reviews check', '" + vesk_binary() + "']\n");
  world.git({"add", ".vesk"});  // the linked work tree checks it out
  const std::string first = world.commit("one");
  RunResult installed = world.run({"init", "--git"});
  ASSERT_EQ(installed.code, 0) << installed.err;
  EXPECT_EQ(installed.out, "installed: pre-push\n");
  world.git({"init", "-q", "--bare", world.root + "/remote.git"});
  world.git({"remote", "add", "origin", world.root + "/remote.git"});
  world.git({"worktree", "add", "-q", "-b", "topic", world.root + "/linked"});
  auto in_linked = [&](const std::vector<std::string>& args) {
    std::vector<std::string> argv = {kGit};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process(argv, world.environment(), world.root + "/linked", "");
  };
  ASSERT_EQ(in_linked({"commit", "-q", "--allow-empty", "-m", "two"}).code, 0);
  const std::string second = world.git_line({"rev-parse", "topic"});
  world.note(second, "signoff[security] PASS " + second.substr(0, 7) + " read every changed line");
  world.note(first, "signoff[security] PASS " + first.substr(0, 7) + " read every changed line");
  world.git({"pack-refs", "--all"});
  ASSERT_FALSE(world.exists(".git/refs/notes/reviews"));

  RunResult pushed = in_linked({"push", "-q", "origin", "topic"});
  EXPECT_EQ(pushed.code, 0) << pushed.err;
  EXPECT_EQ(pushed.err, "vesk: pre-push: reviews\n");
  EXPECT_EQ(pushed.out, kOk);
  EXPECT_EQ(world.git_line({"ls-remote", "origin", "refs/heads/topic"}), second + "\trefs/heads/topic");

  // A commit without a sign-off stops the push.
  ASSERT_EQ(in_linked({"commit", "-q", "--allow-empty", "-m", "three"}).code, 0);
  const std::string third = world.git_line({"rev-parse", "topic"});
  RunResult refused = in_linked({"push", "-q", "origin", "topic"});
  EXPECT_NE(refused.code, 0);
  EXPECT_TRUE(refused.err.starts_with("vesk: pre-push: reviews\nreviews: no review note on " + third +
                                      " (pushing to refs/heads/topic).\n"))
      << refused.err;
  EXPECT_EQ(world.git_line({"ls-remote", "origin", "refs/heads/topic"}), second + "\trefs/heads/topic");
}

// Real pushes through the pre-push script that `init --git` installs, in each object
// format the installed git makes.
const std::string kReviewsGate =
    "reviews: [security]\n"
    "git:\n"
    "  - name: reviews\n"
    "    on: [pre-push]\n"
    "    command: [vesk, reviews, check]\n";

const std::string kGateRuns = "vesk: pre-push: reviews\n";

// A clone with the reviews gate installed on pre-push.
class GatedClone : public CloneWorld {
 public:
  explicit GatedClone(const std::string& object_format) : CloneWorld(kReviewsGate, object_format) {
    RunResult installed = run({"init", "--git"});
    EXPECT_EQ(installed.code, 0) << installed.err;
    EXPECT_EQ(installed.out, "installed: pre-push\n");
  }

  // A new commit on main, its committer date `age_seconds` in the past; its full id.
  std::string commit(const std::string& message, long age_seconds = 0) {
    if (age_seconds > 0) env["GIT_COMMITTER_DATE"] = std::to_string(std::time(nullptr) - age_seconds) + " +0000";
    git({"commit", "-q", "--allow-empty", "--no-verify", "-m", message});
    env.erase("GIT_COMMITTER_DATE");
    return sha();
  }

  // A passing sign-off that names the commit by its whole id.
  void sign_off(const std::string& commit) {
    git({"notes", "--ref=reviews", "append", "-m", "signoff[security] PASS " + commit + " read every changed line",
         commit});
  }

  // The id the remote holds for a ref; empty when it holds none.
  std::string remote_id(const std::string& ref) const {
    std::string out = git({"ls-remote", origin, ref}).out;
    return out.substr(0, out.find('\t'));
  }
};

// Sign-offs are read from refs/notes/reviews alone. A clone fetches no notes, so the ref
// is missing there, and git would take the name for a short one and read a tag or a
// branch of that name instead: a tag the clone brought along, say.
TEST(ReviewsCheck, SignoffsOnlyFromTheNotesRefThroughTheInstalledHook) {
  struct Case {
    const char* name;
    std::vector<std::vector<std::string>> plant;  // git commands that leave the notes under another ref
  };
  const Case cases[] = {
      {"a tag fetched from origin",
       {{"tag", "refs/notes/reviews", "refs/notes/reviews"},
        {"push", "-q", "--no-verify", "origin", "refs/tags/refs/notes/reviews"},
        {"tag", "-d", "refs/notes/reviews"},
        {"update-ref", "-d", "refs/notes/reviews"},
        {"fetch", "-q", "--tags", "origin"}}},
      {"a branch", {{"branch", "refs/notes/reviews", "refs/notes/reviews"}, {"update-ref", "-d", "refs/notes/reviews"}}},
      {"a ref under refs/refs",
       {{"update-ref", "refs/refs/notes/reviews", "refs/notes/reviews"}, {"update-ref", "-d", "refs/notes/reviews"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GatedClone w("sha1");
    const std::string head = w.commit("unreviewed");
    w.sign_off(head);
    const std::string notes = w.sha("refs/notes/reviews");
    for (const auto& command : c.plant) w.git(command);
    ASSERT_EQ(w.try_git({"show-ref", "--verify", "-q", "refs/notes/reviews"}).code, 1);

    RunResult refused = w.try_git({"push", "-q", "origin", "main"});
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, kGateRuns + no_notes_ref(head) + "vesk: pre-push: `reviews` failed with 1\n" +
                               "error: failed to push some refs to '" + w.origin + "'\n");
    EXPECT_EQ(refused.code, 1);
    EXPECT_EQ(w.remote_id("refs/heads/main"), w.sha("main~1"));

    // The same sign-off under the notes ref lets the push through.
    w.git({"update-ref", "refs/notes/reviews", notes});
    RunResult pushed = w.try_git({"push", "-q", "origin", "main"});
    EXPECT_EQ(pushed.out, kOk);
    EXPECT_EQ(pushed.err, kGateRuns);
    EXPECT_EQ(pushed.code, 0);
    EXPECT_EQ(w.remote_id("refs/heads/main"), head);
  }
}

// The author's clone fetched refs/notes/reviews once; a reviewer then signs off the
// author's commit and pushes the notes. The author's notes ref is there but stale, so the
// push is refused, and the refusal says how to fetch what the reviewer pushed from the
// remote the push goes to, whatever its name. Followed as printed, even where the
// author's own notes went another way since (a note on the same commit), the push passes.
TEST(ReviewsCheck, AStaleNotesRefIsFetchedAndMergedAsTheRefusalSays) {
  struct Case {
    const char* remote;
    const char* fetch_block;
    bool diverged;            // the author noted the commit too, after the fetch
  };
  const Case cases[] = {
      {"upstream",
       "  A sign-off pushed to upstream after this clone last fetched the notes is not here yet.\n"
       "  Fetch the notes to a ref of their own, merge them into yours, then push again:\n"
       "    git fetch upstream +refs/notes/reviews:refs/notes/reviews-upstream\n"
       "    git notes --ref=reviews merge -s cat_sort_uniq refs/notes/reviews-upstream\n",
       false},
      {"it's",
       "  A sign-off pushed to 'it'\\''s' after this clone last fetched the notes is not here yet.\n"
       "  Fetch the notes to a ref of their own, merge them into yours, then push again:\n"
       "    git fetch 'it'\\''s' '+refs/notes/reviews:refs/notes/reviews-it'\\''s'\n"
       "    git notes --ref=reviews merge -s cat_sort_uniq 'refs/notes/reviews-it'\\''s'\n",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.remote);
    GatedClone author("sha1");
    author.git({"remote", "rename", "origin", c.remote});
    // The notes as the author last fetched them: a sign-off of the first commit.
    author.sign_off(author.sha());
    author.git({"push", "-q", c.remote, "refs/notes/reviews"});
    const std::string head = author.commit("needs a review");

    author.git({"clone", "-q", author.origin, "reviewer"}, author.root);
    const std::string reviewer = author.root + "/reviewer";
    author.git({"fetch", "-q", "origin", "refs/notes/reviews:refs/notes/reviews"}, reviewer);
    author.git({"notes", "--ref=reviews", "append", "-m",
                "signoff[security] PASS " + head.substr(0, 7) + " read every changed line", head},
               reviewer);
    author.git({"push", "-q", "origin", "refs/notes/reviews"}, reviewer);
    if (c.diverged) author.git({"notes", "--ref=reviews", "add", "-m", "asked Ada for a review", head});

    RunResult refused = author.try_git({"push", "-q", c.remote, "main"});
    const std::string finding = c.diverged
                                    ? "reviews: " + head + " carries no sign-off for security.\n"
                                    : "reviews: no review note on " + head + " (pushing to refs/heads/main).\n";
    EXPECT_EQ(refused.err, kGateRuns + finding + how_to(head) + c.fetch_block +
                               "vesk: pre-push: `reviews` failed with 1\n" + "error: failed to push some refs to '" +
                               author.origin + "'\n");
    EXPECT_EQ(refused.code, 1);

    const std::string commands = fetch_commands(refused.err);
    ASSERT_FALSE(commands.empty()) << refused.err;
    RunResult followed = author.exec({"/bin/sh", "-ec", commands});
    EXPECT_EQ(followed.code, 0) << commands << followed.err;
    RunResult pushed = author.try_git({"push", "-q", c.remote, "main"});
    EXPECT_EQ(pushed.out, kOk);
    EXPECT_EQ(pushed.err, kGateRuns);
    EXPECT_EQ(pushed.code, 0);
    EXPECT_EQ(author.remote_id("refs/heads/main"), head);
  }
}

// With notes.rewriteRef naming the notes, an amend copies the old commit's sign-off to
// the new commit, and the reviewer then signs the new one beside it: a double, which no
// further line can mend. The edit the refusal names, run as printed, lets the push through.
TEST(ReviewsCheck, ASignoffThatAnAmendCopiedIsMendedByTheEditTheRefusalNames) {
  GatedClone w("sha1");
  w.git({"config", "notes.rewriteRef", "refs/notes/reviews"});
  const std::string first = w.commit("needs a review");
  w.sign_off(first);
  w.git({"commit", "-q", "--amend", "--allow-empty", "--no-verify", "-m", "needs a review, amended"});
  const std::string amended = w.sha();
  ASSERT_NE(amended, first);
  w.sign_off(amended);

  RunResult refused = w.try_git({"push", "-q", "origin", "main"});
  EXPECT_EQ(refused.err, kGateRuns + "reviews: " + amended + " carries two security sign-offs, so neither counts.\n" +
                             edit_note(amended) + "vesk: pre-push: `reviews` failed with 1\n" +
                             "error: failed to push some refs to '" + w.origin + "'\n");
  EXPECT_EQ(refused.code, 1);

  // The printed command, with an editor that drops the line the amend copied.
  const std::string printed = "    git notes --ref=reviews edit " + amended + "\n";
  ASSERT_NE(refused.err.find(printed), std::string::npos) << refused.err;
  w.write(w.root + "/drop-copied-line", "#!/bin/sh\nsed -i '/ " + first + " /d' \"$1\"\n", 0755);
  w.env["GIT_EDITOR"] = w.root + "/drop-copied-line";
  RunResult followed = w.exec({"/bin/sh", "-ec", printed.substr(4)});
  EXPECT_EQ(followed.code, 0) << followed.err;
  RunResult pushed = w.try_git({"push", "-q", "origin", "main"});
  EXPECT_EQ(pushed.out, kOk);
  EXPECT_EQ(pushed.err, kGateRuns);
  EXPECT_EQ(pushed.code, 0);
  EXPECT_EQ(w.remote_id("refs/heads/main"), amended);
}

TEST(ReviewsCheck, DeletingABranchThroughTheInstalledHook) {
  for (const std::string& format : git_object_formats()) {
    SCOPED_TRACE(format);
    GatedClone w(format);
    const std::string head = w.sha();
    ASSERT_EQ(head.size(), format == "sha1" ? 40u : 64u);
    w.git({"push", "-q", "--no-verify", "origin", "main:refs/heads/gone"});
    ASSERT_EQ(w.remote_id("refs/heads/gone"), head);

    RunResult deleted = w.try_git({"push", "-q", "origin", ":gone"});
    EXPECT_EQ(deleted.code, 0) << deleted.err;
    EXPECT_EQ(deleted.err, kGateRuns);
    EXPECT_EQ(deleted.out, kOnlyDeletions);
    EXPECT_EQ(w.remote_id("refs/heads/gone"), "");
  }
}

// git writes a refspec's source as it was typed, blanks and all, before the three fields
// it fixes itself. A source must neither hide a signed-off commit nor pass for a deletion.
TEST(ReviewsCheck, RefspecSourcesThroughTheInstalledHook) {
  for (const std::string& format : git_object_formats()) {
    SCOPED_TRACE(format);
    GatedClone w(format);
    const std::string signed_off = w.commit("reviewed", 600);
    w.sign_off(signed_off);  // 64 digits under SHA-256
    const std::string zeros40(40, '0');
    const std::string zeros64(64, '0');
    const std::string unreviewed = w.commit("second " + zeros64);

    RunResult from_reflog = w.try_git({"push", "-q", "origin", "HEAD@{1 minute ago}:refs/heads/t1"});
    EXPECT_EQ(from_reflog.code, 0) << from_reflog.err;
    EXPECT_EQ(from_reflog.err, kGateRuns);
    EXPECT_EQ(from_reflog.out, kOk);
    EXPECT_EQ(w.remote_id("refs/heads/t1"), signed_off);

    // Each source names the unreviewed commit; the first two carry a deletion's zeros. A ref
    // name may hold white space other than a blank, zeros and all, and stays one field.
    const std::pair<std::string, std::string> pushes[] = {
        {":/second " + zeros40, "refs/heads/t2"},
        {":/second " + zeros64, "refs/heads/t3"},
        {"main", "refs/heads/t4"},
        {"main", "refs/heads/t5\u00a0" + zeros40 + "\u00a0refs/heads/t6"},
    };
    for (const auto& [source, ref] : pushes) {
      SCOPED_TRACE(source);
      RunResult refused = w.try_git({"push", "-q", "origin", source + ":" + ref});
      EXPECT_NE(refused.code, 0);
      EXPECT_TRUE(refused.err.starts_with(kGateRuns + "reviews: no review note on " + unreviewed + " (pushing to " +
                                          ref + ").\n" + how_to(unreviewed)))
          << refused.err;
      EXPECT_EQ(w.remote_id(ref), "");
    }
  }
}

}  // namespace
}  // namespace vesk::test
