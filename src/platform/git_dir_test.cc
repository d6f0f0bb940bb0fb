/*
 * Checks the repository-reading functions of git_dir.h against repositories that git itself lays
 * out in a fresh temporary directory, so each expectation matches what git wrote rather than a
 * hand-made copy. The fixture builds a work tree with one commit, a linked work tree and a bare
 * repository, then each test adds its own branches, tags, links or damaged files on top.
 * ResolvesRefsAsGitDoes also runs `git rev-parse` on every planted case, so the resolver and git
 * must agree on which refs resolve. The free-standing tests cover the pure text helpers with
 * tables of accepted and refused inputs.
 */
#include "platform/git_dir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

#include "platform/files.h"
#include "platform/test_dir.h"

namespace vesk {
namespace {

// Runs a shell command in a directory; the fixtures that git itself lays out are made by git.
void sh(const std::string& dir, const std::string& command) {
  // Output and errors are discarded so only the exit status counts; the directory is quoted so
  // paths with blanks still work. ASSERT_EQ inside this void helper returns from the helper only,
  // and the calling test goes on.
  const std::string line = "cd '" + dir + "' && " + command + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(line.c_str()), 0) << command;
}

// The identity settings let `commit` run without any user configuration, and init.defaultBranch
// makes the first branch "main", which every test names as refs/heads/main.
constexpr const char* kGit = "git -c user.name=t -c user.email=t@example.com -c init.defaultBranch=main";

std::string git(const std::string& args) { return std::string(kGit) + " " + args; }

// One repository of each kind, laid out by git: a work tree with a commit on main and a
// subdirectory, a linked work tree of it on the branch "linked", and a bare repository.
class GitDirTest : public ::testing::Test {
 protected:
  // The order matters: the commit must exist before `worktree add`, since the linked work tree's
  // new branch "linked" starts at that commit, and HeadsAndRefsOfRealRepositories expects its id
  // to equal main's.
  void SetUp() override {
    sh(root(), git("init -q work") + " && mkdir -p work/a/b");
    sh(path("work"), git("commit -q --allow-empty -m one"));
    sh(path("work"), git("worktree add -q ../linked"));
    sh(root(), git("init -q --bare bare.git"));
  }
  const std::string& root() const { return dir.root(); }
  std::string path(const std::string& p) const { return dir.path(p); }

  // A new directory for each test, so no test sees another's branches, links or damaged files.
  test::TestDir dir;
};

TEST_F(GitDirTest, DiscoversEachKindOfRepository) {
  // A ".git" directory without HEAD is not a repository; the walk goes on above it.
  dir.mkdir("work/a/stray/.git");
  // discover_git_repository canonicalises its start first, so a start reached through this link is
  // walked from work/a and still finds work.
  dir.symlink(path("work/a"), "link-into-work");
  struct Case {
    const char* label;
    std::string start;
    GitRepoKind kind;
    std::string git_dir;
    std::string common_dir;
    std::string work_tree;  // empty for none
  };
  const Case cases[] = {
      {"work tree, from a subdirectory", "work/a/b", GitRepoKind::WorkTree, "work/.git", "work/.git", "work"},
      {"work tree, through a link", "link-into-work", GitRepoKind::WorkTree, "work/.git", "work/.git", "work"},
      {"inside the git directory", "work/.git/refs", GitRepoKind::WorkTree, "work/.git", "work/.git", "work"},
      {"a stray .git directory is passed over", "work/a/stray", GitRepoKind::WorkTree, "work/.git", "work/.git",
       "work"},
      {"linked work tree", "linked", GitRepoKind::LinkedWorkTree, "work/.git/worktrees/linked", "work/.git",
       "linked"},
      {"inside a linked work tree's git directory", "work/.git/worktrees/linked", GitRepoKind::LinkedWorkTree,
       "work/.git/worktrees/linked", "work/.git", "linked"},
      {"bare", "bare.git", GitRepoKind::Bare, "bare.git", "bare.git", ""},
      {"inside a bare repository", "bare.git/refs/heads", GitRepoKind::Bare, "bare.git", "bare.git", ""},
  };
  // Expected paths are stored relative to the root and mapped through path() here; an empty
  // work_tree stands for a bare repository's empty one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto repo = discover_git_repository(path(c.start));
    ASSERT_TRUE(repo) << repo.error().text;
    EXPECT_EQ(repo->kind, c.kind);
    EXPECT_EQ(repo->git_dir, path(c.git_dir));
    EXPECT_EQ(repo->common_dir, path(c.common_dir));
    EXPECT_EQ(repo->work_tree, c.work_tree.empty() ? "" : path(c.work_tree));
  }
}

TEST_F(GitDirTest, DiscoveryFailures) {
  // A ".git" file that names no git directory ends the walk, as it does for git.
  dir.write("work/a/gitfile/.git", "gitdir: ../nowhere\n");
  auto named = discover_git_repository(path("work/a/gitfile"));
  ASSERT_FALSE(named);
  // The ".." in the message is not resolved, since read_dot_git joins the named path to the
  // directory without canonicalising it.
  EXPECT_EQ(named.error().text, path("work/a/gitfile") + "/.git names " + path("work/a/gitfile") +
                                    "/../nowhere, which is not a git directory");
  EXPECT_TRUE(named.error().at_dot_git_file);
  // git's test of a git directory, through a ".git" file: a plain directory is none, nor
  // is one whose HEAD is a link outside refs/; a HEAD that is a link to a ref under refs/
  // is git's older form of a symbolic HEAD.
  for (const char* name : {"outside", "link"}) {
    dir.mkdir(std::string("work/a/g-") + name + "/objects");
    dir.mkdir(std::string("work/a/g-") + name + "/refs");
  }
  dir.mkdir("work/a/g-plain");
  // This link's target does not begin with "refs/", so read_loose_ref refuses it and HEAD cannot
  // be read.
  dir.symlink("../../.git/HEAD", "work/a/g-outside/HEAD");
  dir.symlink("refs/heads/main", "work/a/g-link/HEAD");
  for (const char* name : {"plain", "outside", "link"}) {
    SCOPED_TRACE(name);
    dir.write(std::string("work/a/") + name + "/.git", std::string("gitdir: ../g-") + name + "\n");
    auto found = discover_git_repository(path(std::string("work/a/") + name));
    // Only the HEAD that links to refs/heads/main passes; the other two stop the walk at their
    // ".git" file rather than going on upward.
    EXPECT_EQ(found.has_value(), name == std::string("link"));
    if (!found) {
      EXPECT_TRUE(found.error().at_dot_git_file) << found.error().text;
    }
  }
  EXPECT_EQ(read_git_head(path("work/a/g-link")).value_or(""), "ref: refs/heads/main");
  auto outside = read_git_head(path("work/a/g-outside"));
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error(), "it is a symbolic link to something outside refs/");

  // This relies on no repository lying above the test root. The walk may end at a device boundary
  // or at "/", and both messages begin with the text checked here.
  auto none = discover_git_repository(root());
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().text.starts_with("no git repository at " + root())) << none.error().text;
  EXPECT_FALSE(none.error().at_dot_git_file);

  // resolve_canonical_path fails on a path that does not exist, and its system error text follows
  // the ": ".
  auto missing = discover_git_repository(path("absent"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text,
            "cannot look for a repository from " + path("absent") + ": No such file or directory");
}

TEST_F(GitDirTest, HeadsAndRefsOfRealRepositories) {
  sh(path("work"), git("branch topic"));
  sh(path("work"), git("tag -a -m t v1"));
  const std::string work_git = path("work/.git");
  // An ordinary work tree's git directory is also its common directory, so the same path serves as
  // both.
  auto resolve = [&](std::string_view name) { return resolve_git_ref(work_git, work_git, name); };
  auto main_ref = resolve("refs/heads/main");
  ASSERT_TRUE(main_ref) << main_ref.error().reason;
  const std::string main_sha = main_ref->object_id;
  EXPECT_EQ(main_ref->name, "refs/heads/main");
  EXPECT_EQ(main_sha.size(), 40u);
  // HEAD holds "ref: refs/heads/main", and the answer names the last ref on the way, not HEAD.
  EXPECT_EQ(resolve("HEAD").value_or(ResolvedRef{}).name, "refs/heads/main");

  auto head = read_git_head(work_git);
  ASSERT_TRUE(head) << head.error();
  EXPECT_EQ(head_symbolic_ref(*head), "refs/heads/main");
  // A linked work tree has its own HEAD; its branch lives in the common directory.
  auto linked = discover_git_repository(path("linked"));
  ASSERT_TRUE(linked) << linked.error().text;
  EXPECT_EQ(head_symbolic_ref(read_git_head(linked->git_dir).value_or("")), "refs/heads/linked");
  // HEAD is read from the linked work tree's own git directory, while refs/heads/linked is read
  // from the common directory.
  auto linked_head = resolve_git_ref(linked->git_dir, linked->common_dir, "HEAD");
  ASSERT_TRUE(linked_head) << linked_head.error().reason;
  EXPECT_EQ(linked_head->name, "refs/heads/linked");
  EXPECT_EQ(linked_head->object_id, main_sha);

  // Packed: no loose file is left, and packed-refs alone answers.
  sh(path("work"), git("pack-refs --all"));
  // After `pack-refs --all` the loose file is gone, so the answer below can come only from
  // packed-refs.
  EXPECT_EQ(::access(path("work/.git/refs/heads/topic").c_str(), F_OK), -1);
  EXPECT_EQ(resolve("refs/heads/topic").value_or(ResolvedRef{}).object_id, main_sha);
  // A packed annotated tag gives the tag object, not the commit its peeled line names.
  auto tag = resolve("refs/tags/v1");
  ASSERT_TRUE(tag) << tag.error().reason;
  // The peeled line after the tag's line begins with "^" and holds no blank, so find_packed_ref
  // skips it and returns the tag object's own id.
  EXPECT_NE(tag->object_id, main_sha);

  auto absent = resolve("refs/heads/none");
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().kind, RefFailure::Missing);
  EXPECT_EQ(absent.error().reason, "neither a file nor a packed-refs line holds refs/heads/none");
  // Each name fails the first check, being neither HEAD nor a valid name under "refs/"; "config"
  // would otherwise be read as a file of the git directory.
  for (const char* name : {"../HEAD", "refs/../../x", "/etc/passwd", "", "refs//heads", "config"}) {
    auto refused = resolve(name);
    ASSERT_FALSE(refused) << name;
    EXPECT_EQ(refused.error().reason, std::string(name) + " is not a reference name");
  }
}

// Symbolic refs, damaged values and the bound on the chain, as git itself reads them: each
// case is checked against `git rev-parse` in the same repository.
TEST_F(GitDirTest, ResolvesRefsAsGitDoes) {
  const std::string work_git = path("work/.git");
  // value() throws if main does not resolve, which stops the test before any case runs.
  const std::string main_sha = resolve_git_ref(work_git, work_git, "refs/heads/main").value().object_id;
  struct Case {
    const char* label;
    std::function<void(const test::TestDir&)> plant;  // below work/.git; HEAD is set to the ref "refs/heads/x"
    std::string name;                                   // empty: resolved like main
    std::string reason;                                 // for a refusal
  };
  auto file = [](std::string name, std::string text) {
    // The closure copies name and text, since it is kept in the case table after this helper
    // returns.
    return [=](const test::TestDir& d) { d.write("work/.git/" + name, text); };
  };
  // chain(n) writes n symbolic refs ending at x, each naming the one before, so HEAD leads through
  // x and then s(n-1) down to s1 and main: n+2 reads. chain(3) needs exactly five reads and
  // resolves; chain(4) reaches s1 on the fifth read and fails before main.
  auto chain = [&](int symbolic_refs) {
    return [=](const test::TestDir& d) {
      std::string target = "refs/heads/main";
      for (int i = 1; i <= symbolic_refs; ++i) {
        const std::string name = i == symbolic_refs ? "refs/heads/x" : "refs/heads/s" + std::to_string(i);
        d.write("work/.git/" + name, "ref: " + target + "\n");
        target = name;
      }
    };
  };
  const std::string sha = main_sha;
  const Case cases[] = {
      {"a symbolic ref", file("refs/heads/x", "ref: refs/heads/main\n"), "refs/heads/main", ""},
      {"a symbolic ref without a blank", file("refs/heads/x", "ref:refs/heads/main"), "refs/heads/main", ""},
      {"a symbolic link to a ref",
       [](const test::TestDir& d) { d.symlink("refs/heads/main", "work/.git/refs/heads/x"); }, "refs/heads/main", ""},
      {"HEAD and three symbolic refs: five reads", chain(3), "refs/heads/main", ""},
      {"HEAD and four symbolic refs: more than git reads", chain(4), "",
       "HEAD leads through more symbolic refs than git follows"},
      {"an id with trailing white space", file("refs/heads/x", sha + " \n"), "refs/heads/x", ""},
      {"an empty file, left by a crash", file("refs/heads/x", ""), "", "refs/heads/x holds no object id"},
      {"an empty file is not replaced by its packed line",
       [&](const test::TestDir& d) {
         d.write("work/.git/refs/heads/x", "");
         d.write("work/.git/packed-refs", sha + " refs/heads/x\n");
       },
       "", "refs/heads/x holds no object id"},
      {"a short id", file("refs/heads/x", sha.substr(0, 39) + "\n"), "", "refs/heads/x holds no object id"},
      {"a symbolic ref to a damaged ref",
       [&](const test::TestDir& d) {
         d.write("work/.git/refs/heads/x", "ref: refs/heads/y\n");
         d.write("work/.git/refs/heads/y", "garbage\n");
       },
       "", "refs/heads/y holds no object id"},
      {"a symbolic ref to a name outside refs/", file("refs/heads/x", "ref: HEAD\n"), "",
       "refs/heads/x is a symbolic ref to something that is no ref under refs/"},
      {"a symbolic ref to a name git refuses", file("refs/heads/x", "ref: refs/heads/a..b\n"), "",
       "refs/heads/x is a symbolic ref to something that is no ref under refs/"},
      {"a symbolic link outside refs/",
       [](const test::TestDir& d) { d.symlink("../../HEAD", "work/.git/refs/heads/x"); }, "",
       "cannot read refs/heads/x: it is a symbolic link to something outside refs/"},
      {"a damaged packed line",
       [](const test::TestDir& d) { d.write("work/.git/packed-refs", "nonsense refs/heads/x\n"); }, "",
       "the packed-refs line of refs/heads/x holds no object id"},
      {"a directory in the ref's place gives way to packed-refs",
       [&](const test::TestDir& d) {
         d.mkdir("work/.git/refs/heads/x");
         d.write("work/.git/packed-refs", sha + " refs/heads/x\n");
       },
       "refs/heads/x", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Clearing x, y, the chain refs and packed-refs before each case keeps one case's files from
    // answering for the next.
    sh(path("work"), "rm -rf .git/refs/heads/x .git/refs/heads/s* .git/refs/heads/y .git/packed-refs");
    c.plant(dir);
    // HEAD is written after planting, so every case resolves the same way, from HEAD through
    // refs/heads/x.
    dir.write("work/.git/HEAD", "ref: refs/heads/x\n");
    auto resolved = resolve_git_ref(work_git, work_git, "HEAD");
    // `rev-parse -q --verify` exits with 0 only when git resolves HEAD, so each case also checks
    // that git agrees with resolve_git_ref.
    const bool git_resolves = std::system(("cd '" + path("work") + "' && " + git("rev-parse -q --verify HEAD") +
                                           " >/dev/null 2>&1")
                                              .c_str()) == 0;
    if (c.name.empty()) {
      ASSERT_FALSE(resolved) << resolved->name;
      EXPECT_EQ(resolved.error().kind, RefFailure::Broken);
      EXPECT_EQ(resolved.error().reason, c.reason);
      EXPECT_FALSE(git_resolves);
    } else {
      ASSERT_TRUE(resolved) << resolved.error().reason;
      EXPECT_EQ(resolved->name, c.name);
      EXPECT_EQ(resolved->object_id, main_sha);
      EXPECT_TRUE(git_resolves);
    }
  }
}

// A branch name git takes need not be UTF-8: the repository is found on such a branch,
// HEAD and the branch resolve, and a packed line for such a name hides no other ref.
TEST_F(GitDirTest, RefNamesThatAreNotUtf8) {
  const std::string latin1 = "wip-\xe9t\xe9";
  // The quotes pass the non-UTF-8 bytes to git as one argument.
  sh(path("work"), git("checkout -q -b '" + latin1 + "'"));
  const std::string work_git = path("work/.git");
  auto repo = discover_git_repository(path("work/a"));
  ASSERT_TRUE(repo) << repo.error().text;
  EXPECT_EQ(repo->git_dir, work_git);
  EXPECT_EQ(read_git_head(work_git).value_or(""), "ref: refs/heads/" + latin1);
  auto head = resolve_git_ref(work_git, work_git, "HEAD");
  ASSERT_TRUE(head) << head.error().reason;
  EXPECT_EQ(head->name, "refs/heads/" + latin1);
  sh(path("work"), git("pack-refs --all"));
  // After packing, the Latin-1 name sits on its own packed-refs line, and the lookups below must
  // still find main's line and the branch's.
  ASSERT_NE(read_regular_file(path("work/.git/packed-refs")).value_or("").find(latin1), std::string::npos);
  auto main_ref = resolve_git_ref(work_git, work_git, "refs/heads/main");
  ASSERT_TRUE(main_ref) << main_ref.error().reason;
  EXPECT_EQ(main_ref->object_id, head->object_id);
  EXPECT_EQ(resolve_git_ref(work_git, work_git, "HEAD").value_or(ResolvedRef{}).name, "refs/heads/" + latin1);
}

// The repository a GIT_DIR value names, as git takes it: relative to the directory it
// runs in, with the work tree GIT_WORK_TREE names or that directory; never one found
// upward instead.
TEST_F(GitDirTest, RepositoryNamedByGitDir) {
  // Moving ".git" out leaves work with no repository, so the cases can find store.git only through
  // the named directory, never by walking upward.
  sh(root(), "mv work/.git store.git && mkdir elsewhere");
  struct Case {
    const char* label;
    std::string start;
    std::string git_dir;
    std::optional<std::string> work_tree;
    GitRepoKind kind;
    std::string found_git_dir;  // below the root
    std::string found_common_dir;
    std::string found_work_tree;
  };
  const Case cases[] = {
      {"absolute, from the work tree", "work", path("store.git"), std::nullopt, GitRepoKind::WorkTree, "store.git",
       "store.git", "work"},
      {"relative, with a relative work tree", "elsewhere", "../store.git", "../work", GitRepoKind::WorkTree,
       "store.git", "store.git", "work"},
      {"a linked work tree's own git directory", "linked", path("store.git/worktrees/linked"), path("linked"),
       GitRepoKind::LinkedWorkTree, "store.git/worktrees/linked", "store.git", "linked"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto repo = open_named_git_repository(path(c.start), c.git_dir, c.work_tree);
    ASSERT_TRUE(repo) << repo.error().text;
    EXPECT_EQ(repo->kind, c.kind);
    EXPECT_EQ(repo->git_dir, path(c.found_git_dir));
    EXPECT_EQ(repo->common_dir, path(c.found_common_dir));
    EXPECT_EQ(repo->work_tree, path(c.found_work_tree));
  }
  // No git directory there: none, though one lies above the directory run in.
  for (const std::string& named : {std::string(""), std::string("nowhere"), path("work")}) {
    SCOPED_TRACE(named);
    auto none = open_named_git_repository(path("linked"), named, std::nullopt);
    ASSERT_FALSE(none);
    // A relative name is joined to the start, so even the empty name shows as the start followed
    // by "/".
    const std::string shown = named.starts_with('/') ? named : path("linked") + "/" + named;
    EXPECT_EQ(none.error().text, "GIT_DIR names " + shown + ", which is not a git directory");
    EXPECT_FALSE(none.error().at_dot_git_file);
  }
}

TEST(ReadDotGit, TheEntryOfOneDirectory) {
  struct Case {
    const char* label;
    std::function<void(const test::TestDir&)> plant;
    std::optional<std::string> git_dir;  // below the root
    bool from_file = false;
  };
  // A link counts as the entry itself, not its target; a gitdir text is trimmed on both sides of
  // the prefix and joined without resolving "..".
  const Case cases[] = {
      {"a directory", [](const test::TestDir& d) { d.mkdir("s/.git"); }, "s/.git", false},
      {"a link to a directory", [](const test::TestDir& d) { d.mkdir("g"), d.symlink("../g", "s/.git"); },
       "s/.git", false},
      {"a relative gitdir", [](const test::TestDir& d) { d.write("s/.git", "  gitdir:   ../g/wt \n"); }, "s/../g/wt",
       true},
      {"an absolute gitdir", [](const test::TestDir& d) { d.write("s/.git", "gitdir: /abs/g\n"); }, "/abs/g", true},
      {"a file without gitdir", [](const test::TestDir& d) { d.write("s/.git", "hello\n"); }, std::nullopt},
      {"gitdir not first", [](const test::TestDir& d) { d.write("s/.git", "x gitdir: g\n"); }, std::nullopt},
      {"not UTF-8", [](const test::TestDir& d) { d.write("s/.git", "gitdir: \xff\n"); }, std::nullopt},
      {"nothing", [](const test::TestDir& d) { d.mkdir("s"); }, std::nullopt},
      {"only in the parent", [](const test::TestDir& d) { d.mkdir("s"), d.mkdir(".git"); }, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case gets its own directory, so entries planted by one case never meet another.
    test::TestDir dir;
    c.plant(dir);
    auto found = read_dot_git(dir.path("s"));
    if (!c.git_dir) {
      EXPECT_FALSE(found.has_value()) << found->git_dir;
      continue;
    }
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->git_dir, dir.path(*c.git_dir));
    EXPECT_EQ(found->from_file, c.from_file);
  }
}

TEST(GitCommonDir, CommondirFile) {
  test::TestDir dir;
  dir.write("rel/commondir", "  ../main \n");
  dir.write("abs/commondir", "/abs/main\n");
  // A "commondir" that cannot be read as text is ignored, and the git directory stands as its own
  // common directory.
  dir.write("bad/commondir", "\xff");
  dir.mkdir("own");
  EXPECT_EQ(git_common_dir(dir.path("rel")), dir.path("rel/../main"));
  EXPECT_EQ(git_common_dir(dir.path("abs")), "/abs/main");
  EXPECT_EQ(git_common_dir(dir.path("bad")), dir.path("bad"));
  EXPECT_EQ(git_common_dir(dir.path("own")), dir.path("own"));
}

TEST(HeadSymbolicRef, Forms) {
  const std::string sha(40, 'a');
  struct Case {
    std::string head;
    std::optional<std::string> ref;
  };
  // The prefix is matched with case, "Ref:" is not it, and a blank after "ref:" is optional.
  const Case cases[] = {
      {"ref: refs/heads/main", "refs/heads/main"},
      {"  ref:\t refs/heads/feat/x  \n", "refs/heads/feat/x"},
      {"ref:refs/heads/tight", "refs/heads/tight"},
      {"ref: refs/notes/x", "refs/notes/x"},
      {sha, std::nullopt},
      {"Ref: refs/heads/main", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(head_symbolic_ref(c.head), c.ref) << c.head;
}

TEST(IsValidRefName, GitsRules) {
  // "HEAD" passes these rules; bytes of a multi-byte UTF-8 letter are not refused, and "@" is
  // refused only alone or before "{".
  for (const char* name : {"refs/heads/main", "refs/heads/feat/x-1", "refs/heads/a.b", "refs/heads/ü", "HEAD",
                           "refs/heads/a@b"}) {
    EXPECT_TRUE(is_valid_ref_name(name)) << name;
  }
  // A leading "/" fails as an empty first component, and ".lock" is refused at the end of any
  // component, not just the last.
  for (const char* name : {"", "@", "refs/heads/", "refs//heads", "/refs/heads/x", "refs/heads/.x", "refs/heads/x.",
                           "refs/heads/a..b", "refs/heads/x.lock", "refs/heads/x.lock/y", "refs/heads/a b",
                           "refs/heads/a~1", "refs/heads/a^", "refs/heads/a:b", "refs/heads/a?", "refs/heads/a*",
                           "refs/heads/a[", "refs/heads/a\\b", "refs/heads/a@{1}", "refs/heads/\x1b[2K",
                           "refs/heads/a\x7f"}) {
    EXPECT_FALSE(is_valid_ref_name(name)) << name;
  }
}

TEST(IsGitObjectId, FullLowerCaseIdsOfEitherLength) {
  EXPECT_TRUE(is_git_object_id(std::string(40, 'a')));
  EXPECT_TRUE(is_git_object_id(std::string(64, '0')));
  for (const std::string& text : {std::string(39, 'a'), std::string(41, 'a'), std::string(63, 'a'),
                                  std::string(40, 'A'), std::string(39, 'a') + "g", std::string()}) {
    EXPECT_FALSE(is_git_object_id(text)) << text;
  }
}

}  // namespace
}  // namespace vesk
