/*
 * Tests the CI facts readers against small fixtures: JSON payload strings for the pull request
 * parser, a lookup over an in-memory environment map for the event reader, packed-refs text for
 * find_packed_ref, and git directories written into a temporary folder for read_ci_head. Each
 * table case runs under SCOPED_TRACE with its label, so a failure names the case. Expected error
 * texts are compared whole, so any change to the wording in ci_facts.cc must be mirrored here.
 */
#include "githook/ci_facts.h"

#include <gtest/gtest.h>

#include <map>

#include "platform/test_dir.h"

namespace vesk {
namespace {

// Forty lowercase hex digits: the shape every accepted pull request head sha must have.
const std::string kSha(40, 'a');

TEST(ParsePullRequestHeadSha, Cases) {
  struct Case {
    const char* label;
    std::string payload;
    std::optional<std::string> sha;
  };
  // Forty characters mixing capitals and lowercase; the parser accepts A-F as hex and returns the
  // sha with its case unchanged.
  const std::string upper = "ABCDEF0123456789abcdef0123456789ABCDEF01";
  // "holds a g" is 39 a's plus a g, exactly 40 characters, so only the hex-digit check rejects it;
  // the 39 and 41 cases each fail only the length check.
  const Case cases[] = {
      {"head sha", R"({"pull_request":{"head":{"sha":")" + kSha + R"("}}})", kSha},
      {"case kept", R"({"pull_request":{"head":{"sha":")" + upper + R"(","ref":"x"},"n":1}})", upper},
      {"39 characters", R"({"pull_request":{"head":{"sha":")" + kSha.substr(1) + R"("}}})", std::nullopt},
      {"41 characters", R"({"pull_request":{"head":{"sha":")" + kSha + R"(a"}}})", std::nullopt},
      {"holds a g", R"({"pull_request":{"head":{"sha":")" + kSha.substr(1) + R"(g"}}})", std::nullopt},
      {"not a string", R"({"pull_request":{"head":{"sha":1}}})", std::nullopt},
      {"head not an object", R"({"pull_request":{"head":[]}})", std::nullopt},
      {"no pull_request", R"({"head":{"sha":")" + kSha + R"("}})", std::nullopt},
      {"not JSON", "{", std::nullopt},
      {"an array", "[]", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(parse_pull_request_head_sha(c.payload), c.sha);
  }
}

TEST(ReadPullRequestHeadSha, Cases) {
  test::TestDir dir;
  dir.write("good.json", R"({"pull_request":{"head":{"sha":")" + kSha + R"("}}})");
  dir.write("bad.json", R"({"pull_request":{}})");
  using Env = std::map<std::string, std::string>;
  const Env pr = {{"GITHUB_ACTIONS", "true"}, {"GITHUB_EVENT_NAME", "pull_request"}};
  // Takes the environment by value, so each case gets its own copy with GITHUB_EVENT_PATH added; a
  // null path leaves the variable unset.
  auto with = [&](Env env, const char* path) {
    if (path) env["GITHUB_EVENT_PATH"] = dir.path(path);
    return env;
  };
  struct Case {
    const char* label;
    Env env;
    std::optional<std::string> sha;  // when ok
    // An empty error means the case expects success; otherwise the "{}" is replaced with the
    // case's GITHUB_EVENT_PATH before comparing, so only cases that set that path may use it.
    std::string error;               // "{}" stands for the payload's path
  };
  // The first three cases expect success with no sha: outside Actions, with GITHUB_ACTIONS other
  // than exactly "true", or on a non-pull_request event, the reader reports "not a pull request"
  // rather than an error.
  const Case cases[] = {
      {"not in actions", Env{{"GITHUB_EVENT_NAME", "pull_request"}}, std::nullopt, ""},
      {"actions must be exactly true", Env{{"GITHUB_ACTIONS", "True"}, {"GITHUB_EVENT_NAME", "pull_request"}},
       std::nullopt, ""},
      {"a push event", Env{{"GITHUB_ACTIONS", "true"}, {"GITHUB_EVENT_NAME", "push"}}, std::nullopt, ""},
      {"payload", with(pr, "good.json"), kSha, ""},
      {"no payload path", pr, std::nullopt, "GITHUB_EVENT_PATH is unset"},
      {"unreadable payload", with(pr, "absent.json"), std::nullopt, "{} could not be read"},
      {"payload without a sha", with(pr, "bad.json"), std::nullopt, "{} names no pull request head sha"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // An unset name yields none, which is how an unset variable reaches the reader.
    auto lookup = [&](const char* name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    auto result = read_pull_request_head_sha(lookup);
    if (c.error.empty()) {
      ASSERT_TRUE(result.has_value()) << result.error();
      EXPECT_EQ(*result, c.sha);
    } else {
      ASSERT_FALSE(result.has_value());
      std::string expected = c.error;
      if (auto at = expected.find("{}"); at != std::string::npos) {
        expected.replace(at, 2, c.env.at("GITHUB_EVENT_PATH"));
      }
      EXPECT_EQ(result.error(), expected);
    }
  }
}

// Covers the parser's line rules: the header and the "^" peeled line are not refs, a trailing
// carriage return still matches, a name is matched whole (so "refs/heads/feat" finds nothing), and
// with two lines for main the first, all 3s, wins.
TEST(FindPackedRef, MatchesOnlyRefLines) {
  const std::string packed =
      "# pack-refs with: peeled fully-peeled sorted \n"
      "1111111111111111111111111111111111111111 refs/heads/feature\r\n"
      "^2222222222222222222222222222222222222222\n"
      "3333333333333333333333333333333333333333 refs/heads/main\n"
      "4444444444444444444444444444444444444444 refs/heads/main\n";
  EXPECT_EQ(find_packed_ref(packed, "refs/heads/main"), std::string(40, '3'));
  EXPECT_EQ(find_packed_ref(packed, "refs/heads/feature"), std::string(40, '1'));
  EXPECT_EQ(find_packed_ref(packed, "refs/heads/feat"), std::nullopt);
  // A file holding only a header and a peeled line names no ref at all.
  EXPECT_EQ(find_packed_ref("# pack-refs with: peeled\n^" + std::string(40, '2') + "\n", "refs/heads/main"),
            std::nullopt);
}

// Each case writes its files into a fresh git directory "g", used as both the git directory and
// the common directory, and expects either a branch and sha or an exact refusal text.
TEST(ReadCiHead, BranchesDetachedAndRefusals) {
  struct Case {
    const char* label;
    std::map<std::string, std::string> files;  // below the git directory "g"
    std::string branch;                        // empty: refused with `error`
    std::string sha;
    std::string error;
  };
  // Both 40-digit and 64-digit ids are accepted; the SHA-256 case checks that a longer full id
  // resolves.
  const std::string sha(40, 'b');
  const std::string sha256(64, 'c');
  // Notable refusals: an id in capitals is not an object id here, unlike the payload parser; a
  // chain of symbolic refs ending at a notes ref is refused under the final ref's name; and a
  // branch name holding an escape sequence is reported as plain HEAD, so the bytes never reach the
  // terminal.
  const Case cases[] = {
      {"loose branch", {{"HEAD", "ref: refs/heads/main\n"}, {"refs/heads/main", sha + "\n"}}, "refs/heads/main", sha, ""},
      {"packed branch",
       {{"HEAD", "ref: refs/heads/dev\n"}, {"packed-refs", "# pack-refs with: peeled\n" + sha + " refs/heads/dev\n"}},
       "refs/heads/dev", sha, ""},
      {"detached", {{"HEAD", " " + sha + " \n"}}, "refs/heads/detached", sha, ""},
      {"a notes ref", {{"HEAD", "ref: refs/notes/x\n"}}, "", "",
       "HEAD names refs/notes/x, which is not a branch. `vesk ci` builds its ref line from HEAD, and a line naming a "
       "notes ref is exempt from the review check, so the run would certify nothing."},
      {"a branch without a commit", {{"HEAD", "ref: refs/heads/new\n"}}, "", "",
       "cannot resolve refs/heads/new: the branch has no commit yet, or the ref is unreadable"},
      {"packed-refs with only a header and peeled lines",
       {{"HEAD", "ref: refs/heads/main\n"}, {"packed-refs", "# pack-refs with: peeled\n^" + sha + "\n"}}, "", "",
       "cannot resolve refs/heads/main: the branch has no commit yet, or the ref is unreadable"},
      {"a SHA-256 branch", {{"HEAD", "ref: refs/heads/main\n"}, {"refs/heads/main", sha256 + "\n"}},
       "refs/heads/main", sha256, ""},
      {"a branch that is a symbolic ref: the branch it names",
       {{"HEAD", "ref: refs/heads/alias\n"}, {"refs/heads/alias", "ref: refs/heads/main\n"},
        {"refs/heads/main", sha + "\n"}},
       "refs/heads/main", sha, ""},
      {"a branch that is a symbolic ref to a notes ref",
       {{"HEAD", "ref: refs/heads/alias\n"}, {"refs/heads/alias", "ref: refs/notes/x\n"}, {"refs/notes/x", sha}},
       "", "",
       "HEAD names refs/notes/x, which is not a branch. `vesk ci` builds its ref line from HEAD, and a line naming a "
       "notes ref is exempt from the review check, so the run would certify nothing."},
      {"an empty branch file", {{"HEAD", "ref: refs/heads/main\n"}, {"refs/heads/main", ""}}, "", "",
       "cannot resolve refs/heads/main: refs/heads/main holds no object id"},
      {"an id in capitals", {{"HEAD", "ref: refs/heads/main\n"}, {"refs/heads/main", std::string(40, 'B')}}, "", "",
       "cannot resolve refs/heads/main: refs/heads/main holds no object id"},
      {"a detached HEAD that holds no id", {{"HEAD", sha.substr(1) + "\n"}}, "", "",
       "cannot resolve HEAD: HEAD holds no object id"},
      {"a branch name git refuses is not repeated", {{"HEAD", "ref: refs/heads/\x1b[2K\n"}}, "", "",
       "cannot resolve HEAD: HEAD is a symbolic ref to something that is no ref under refs/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test::TestDir dir;
    for (const auto& [name, text] : c.files) dir.write("g/" + name, text);
    // Passing the same path twice exercises loose refs and packed-refs in one directory.
    auto head = read_ci_head(dir.path("g"), dir.path("g"));
    if (c.branch.empty()) {
      ASSERT_FALSE(head.has_value());
      EXPECT_EQ(head.error(), c.error);
    } else {
      ASSERT_TRUE(head.has_value()) << head.error();
      EXPECT_EQ(head->branch_ref, c.branch);
      EXPECT_EQ(head->head_sha, c.sha);
    }
  }
  // An empty folder has no HEAD, so the read fails and the system's error text follows "cannot
  // read HEAD: ".
  test::TestDir dir;
  auto head = read_ci_head(dir.path("g"), dir.path("g"));
  ASSERT_FALSE(head.has_value());
  EXPECT_EQ(head.error(), "cannot read HEAD: No such file or directory");

  // git's older form of a symbolic HEAD: a link to the branch.
  dir.write("g/refs/heads/feature", sha + "\n");
  // The link target is relative to g, where the branch file was just written; the branch is the
  // ref the link names.
  dir.symlink("refs/heads/feature", "g/HEAD");
  auto linked = read_ci_head(dir.path("g"), dir.path("g"));
  ASSERT_TRUE(linked.has_value()) << linked.error();
  EXPECT_EQ(linked->branch_ref, "refs/heads/feature");
  EXPECT_EQ(linked->head_sha, sha);
}

}  // namespace
}  // namespace vesk
