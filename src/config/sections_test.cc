/*
 * Tests the lexical join, the containment and file-kind rules of section reading, and
 * SectionReader's caching and budget. The SectionFiles fixture builds a temporary tree and points
 * HOME at its home directory. The tree holds a repository `.vesk` with plain files, links that
 * stay inside or point outside, a pipe, a directory and bodies at and just over the size limit,
 * plus a repository whose `.vesk` is itself a link. The main table runs each case through
 * read_section_file and through a fresh SectionReader and expects the same outcome. Further tests
 * check sharing, the budget, a missing HOME and final-link refusal.
 */
#include "config/sections.h"

#include <gtest/gtest.h>

#include "platform/test_dir.h"
#include "platform/text.h"

namespace vesk {
namespace {

using test::ScopedEnv;
using test::TestDir;

TEST(JoinContainedPath, Cases) {
  struct Case {
    const char* text;
    std::optional<std::string> joined;  // absent: refused
  };
  // Each accepted text is joined to "b" exactly as written, and "" gives "b" alone. "d/./.." is
  // accepted because its depth returns to zero without going below.
  const Case cases[] = {
      {"a.md", "b/a.md"},
      {"d/x.md", "b/d/x.md"},
      {"d/../x.md", "b/d/../x.md"},  // not folded
      {"./x.md", "b/./x.md"},
      {"d//x/", "b/d//x/"},
      {"d/./..", "b/d/./.."},
      {"", "b"},
      {"/etc/passwd", std::nullopt},
      {"..", std::nullopt},
      {"../x.md", std::nullopt},
      {"d/../../x.md", std::nullopt},
      {"./../x", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto joined = join_contained_path("b", c.text);
    if (c.joined) {
      ASSERT_TRUE(joined.has_value()) << joined.error();
      EXPECT_EQ(*joined, *c.joined);
    } else {
      ASSERT_FALSE(joined.has_value());
      // The error is the refused text itself, so a caller must word its own message.
      EXPECT_EQ(joined.error(), c.text);
    }
  }
}

class SectionFiles : public testing::Test {
 protected:
  void SetUp() override {
    // HOME is set to dir/home below, so user sections are looked up in home/.config/vesk.
    dir.write("home/.config/vesk/user.md", "user body\n");
    dir.write("secret.md", "secret\n");
    dir.write("repo/.vesk/plain.md", "  plain body \n");
    dir.write("repo/.vesk/sub/inner.md", "inner\n");
    // A relative link that resolves to sub/inner.md, still inside .vesk.
    dir.symlink("sub/inner.md", "repo/.vesk/inside-link.md");
    // An absolute link to a file outside .vesk: refused for a repository section.
    dir.symlink(dir.path("secret.md"), "repo/.vesk/outside-link.md");
    dir.write("repo/.vesk-other/x.md", "sibling\n");
    // The target's directory shares the ".vesk" prefix as a string, which the component comparison
    // must reject.
    dir.symlink("../.vesk-other/x.md", "repo/.vesk/sibling-link.md");
    // A link to a device: outside .vesk for a repository section, and not a regular file when a
    // user section follows it.
    dir.symlink("/dev/zero", "repo/.vesk/zero.md");
    // A pipe would block an ordinary open for reading; the non-blocking read reports it as not a
    // regular file.
    dir.fifo("repo/.vesk/pipe.md");
    dir.mkdir("repo/.vesk/folder.md");
    // A body of exactly kMaxSectionBytes is accepted; one byte more is refused.
    dir.write("repo/.vesk/max.md", std::string(1048576, 'x'));
    dir.write("repo/.vesk/big.md", std::string(1048577, 'x'));
    // A body that is not valid UTF-8.
    dir.write("repo/.vesk/bad.md", "caf\xE9\n");
    dir.symlink(dir.path("secret.md"), "home/.config/vesk/anywhere.md");
    dir.symlink("/dev/zero", "home/.config/vesk/zero.md");
    dir.fifo("home/.config/vesk/pipe.md");
    // A repository whose .vesk is a link into itself.
    dir.write("linked/real/a.md", "a\n");
    // The link is relative, so .vesk points at linked/real, where a.md does exist; the read is
    // refused only because .vesk is a link.
    dir.symlink("real", "linked/.vesk");
  }

  TestDir dir;
  // Declared after dir, so dir is already built when its path is taken here.
  ScopedEnv home{"HOME", dir.path("home").c_str()};
};

// The fourth field marks the layer: false for the repository, true for the user.
Section repo_section(std::string file) { return Section{"s", std::move(file), {}, false}; }
Section user_section(std::string file) { return Section{"u", std::move(file), {}, true}; }

TEST_F(SectionFiles, Cases) {
  const std::string r = dir.root();
  const std::string vesk = r + "/repo/.vesk";
  const std::string user = r + "/home/.config/vesk";
  const std::string outside_tail =
      ". A repo section reads a file inside .vesk/ only, because a link can point at any file vesk can read.";
  struct Case {
    const char* name;
    Section section;
    std::string repo_dir;
    bool ok;
    std::string text;  // the body, or the message
  };
  // Traces: "" joins to .vesk itself, which resolves inside (equal paths count) and then fails as
  // not a regular file. A missing repository file fails at canonical resolution ("cannot
  // resolve"), while a missing user file, read as joined, fails at the read ("cannot read").
  // "sub/../plain.md" passes because its depth goes 1, 0, 1.
  const Case cases[] = {
      {"repo file", repo_section("plain.md"), vesk, true, "  plain body \n"},
      {"repo down and up", repo_section("sub/../plain.md"), vesk, true, "  plain body \n"},
      {"repo link inside", repo_section("inside-link.md"), vesk, true, "inner\n"},
      {"repo exactly 1 MiB", repo_section("max.md"), vesk, true, std::string(1048576, 'x')},
      {"repo climbs out", repo_section("../secret.md"), vesk, false,
       "section `s`: the path ../secret.md leaves .vesk/"},
      {"repo absolute", repo_section(r + "/secret.md"), vesk, false,
       "section `s`: the path " + r + "/secret.md leaves .vesk/"},
      {"repo climbs after going down", repo_section("sub/../../secret.md"), vesk, false,
       "section `s`: the path sub/../../secret.md leaves .vesk/"},
      {"repo link outside", repo_section("outside-link.md"), vesk, false,
       "section `s`: " + vesk + "/outside-link.md resolves to " + r + "/secret.md, outside " + vesk + outside_tail},
      {"repo link to sibling with same prefix", repo_section("sibling-link.md"), vesk, false,
       "section `s`: " + vesk + "/sibling-link.md resolves to " + r + "/repo/.vesk-other/x.md, outside " + vesk +
           outside_tail},
      {"repo link to device", repo_section("zero.md"), vesk, false,
       "section `s`: " + vesk + "/zero.md resolves to /dev/zero, outside " + vesk + outside_tail},
      {"repo pipe", repo_section("pipe.md"), vesk, false, "section `s`: " + vesk + "/pipe.md is not a regular file"},
      {"repo directory", repo_section("folder.md"), vesk, false,
       "section `s`: " + vesk + "/folder.md is not a regular file"},
      {"repo empty file text", repo_section(""), vesk, false, "section `s`: " + vesk + " is not a regular file"},
      {"repo too large", repo_section("big.md"), vesk, false,
       "section `s`: " + vesk + "/big.md is larger than 1048576 bytes"},
      {"repo invalid utf-8", repo_section("bad.md"), vesk, false,
       "section `s`: cannot read " + vesk + "/bad.md: the file is not valid UTF-8"},
      {"repo missing file", repo_section("missing.md"), vesk, false,
       "section `s`: cannot resolve " + vesk + "/missing.md: No such file or directory"},
      {"repo missing .vesk", repo_section("a.md"), r + "/nowhere/.vesk", false,
       "section `s`: cannot resolve " + r + "/nowhere/.vesk: No such file or directory"},
      {"repo .vesk is a link", repo_section("a.md"), r + "/linked/.vesk", false,
       "section `s`: " + r +
           "/linked/.vesk is a symlink. vesk reads a repo section from a real directory in the repo."},
      {"user file", user_section("user.md"), vesk, true, "user body\n"},
      {"user link anywhere", user_section("anywhere.md"), vesk, true, "secret\n"},
      {"user climbs out", user_section("../x.md"), vesk, false,
       "section `u`: the path ../x.md leaves the user config directory"},
      {"user missing file", user_section("missing.md"), vesk, false,
       "section `u`: cannot read " + user + "/missing.md: No such file or directory"},
      {"user pipe", user_section("pipe.md"), vesk, false, "section `u`: " + user + "/pipe.md is not a regular file"},
      {"user link to device", user_section("zero.md"), vesk, false,
       "section `u`: " + user + "/zero.md is not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // read_section_file returns the body untrimmed, so the expected texts keep their spaces and
    // line feeds.
    auto body = read_section_file(c.section, c.repo_dir);
    ASSERT_EQ(body.has_value(), c.ok) << (body ? *body : body.error());
    EXPECT_EQ(body ? *body : body.error(), c.text);
    // A pass's reader gives the same outcome, the body trimmed of trailing white space.
    SectionReader reader(c.repo_dir, kMaxSectionBytes);
    auto read = reader.read(c.section);
    ASSERT_EQ(read.has_value(), c.ok);
    if (!read) {
      EXPECT_EQ(read.error(), c.text);
      continue;
    }
    // Kept, not dropped: every accepted size here fits the budget.
    ASSERT_TRUE(read->text);
    EXPECT_EQ(*read->text, trim_end_white_space(c.text));
    EXPECT_EQ(read->size, read->text->size());
  }
}

// Entries of any name that lead to one file share one reading of it: the file is not
// read again, even through another `file` text. Each message names its own entry.
TEST_F(SectionFiles, ReaderReadsEachFileOnce) {
  const std::string vesk = dir.path("repo/.vesk");
  // A link inside .vesk to plain.md, so a fourth `file` text reaches the same canonical path.
  dir.symlink("plain.md", "repo/.vesk/to-plain.md");
  SectionReader reader(vesk, kMaxSectionBytes);
  auto first = reader.read(Section{"a", "plain.md", {}, false});
  ASSERT_TRUE(first.has_value());
  // The file changes after the first read. Later reads still see the old body, which shows that
  // none of them opened the file again.
  dir.write("repo/.vesk/plain.md", "changed\n");
  for (const char* file : {"plain.md", "./plain.md", "sub/../plain.md", "to-plain.md"}) {
    SCOPED_TRACE(file);
    auto again = reader.read(Section{"b", file, {}, false});
    ASSERT_TRUE(again.has_value()) << again.error();
    // Pointer equality: one shared string serves all four texts.
    EXPECT_EQ(again->text, first->text);  // the same shared text
    EXPECT_EQ(*again->text, "  plain body");
  }
  for (const char* name : {"x", "y"}) {
    // Both entries share one cached locate error, yet each message carries its own section name.
    auto missing = reader.read(Section{name, "missing.md", {}, false});
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), std::string("section `") + name + "`: cannot resolve " + vesk +
                                   "/missing.md: No such file or directory");
  }
  // The same text in the user's layer is another file.
  auto user = reader.read(Section{"u", "plain.md", {}, true});
  ASSERT_FALSE(user.has_value());
  // The user path is not canonicalized, so the missing file fails at the read, not at resolution.
  EXPECT_EQ(user.error(),
            "section `u`: cannot read " + dir.path("home/.config/vesk") + "/plain.md: No such file or directory");
}

// Texts beyond the reader's budget are measured and dropped, and read again on demand;
// one whose size changed in between is not given.
TEST_F(SectionFiles, ReaderKeepsTextsWithinItsBudget) {
  // Trimmed sizes are 10, 8 and 3 bytes.
  dir.write("repo/.vesk/ten.md", "0123456789\n\n");
  dir.write("repo/.vesk/eight.md", "01234567 ");
  dir.write("repo/.vesk/three.md", "012");
  // With a budget of 12, ten.md takes 10 and leaves 2, so eight.md and three.md are measured and
  // dropped.
  SectionReader reader(dir.path("repo/.vesk"), 12);
  const Section ten{"ten", "ten.md", {}, false}, eight{"eight", "eight.md", {}, false},
      three{"three", "three.md", {}, false};
  auto kept = reader.read(ten);
  auto dropped = reader.read(eight);
  auto changed = reader.read(three);  // does not fit beside the first either
  ASSERT_TRUE(kept && dropped && changed);
  EXPECT_EQ(*kept->text, "0123456789");
  EXPECT_FALSE(dropped->text);
  EXPECT_EQ(dropped->size, 8u);
  EXPECT_FALSE(changed->text);
  // read_again rereads eight.md, finds 8 bytes as measured and keeps it, so the next call returns
  // the kept text.
  ASSERT_TRUE(reader.read_again(eight));
  EXPECT_EQ(*reader.read_again(eight), "01234567");
  // A text that read kept is handed back as it is.
  EXPECT_EQ(reader.read_again(ten), kept->text);
  dir.write("repo/.vesk/three.md", "0123");
  // 4 bytes against the measured 3, so three.md goes into changed_.
  EXPECT_FALSE(reader.read_again(three));
  dir.write("repo/.vesk/three.md", "012");
  EXPECT_FALSE(reader.read_again(three)) << "a file seen changed stays left out for the pass";
}

TEST_F(SectionFiles, UserSectionWithoutHome) {
  // HOME unset and HOME empty must both give the same failure.
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    ScopedEnv no_home("HOME", value);
    auto body = read_section_file(user_section("user.md"), dir.path("repo/.vesk"));
    ASSERT_FALSE(body.has_value());
    EXPECT_EQ(body.error(), "section `u`: no user config directory. Set HOME.");
  }
}

TEST_F(SectionFiles, ReadSectionTextRefusesAFinalLinkWhenAsked) {
  std::string link = dir.path("repo/.vesk/inside-link.md");
  // Without refusal the link is followed. read_section_text checks no containment, so the path is
  // passed directly.
  EXPECT_EQ(read_section_text(repo_section("x"), link, false).value_or("?"), "inner\n");
  auto refused = read_section_text(repo_section("x"), link, true);
  ASSERT_FALSE(refused.has_value());
  // Only the prefix is fixed: the refusal comes through read_body's default branch, followed by
  // the error's own description.
  EXPECT_TRUE(refused.error().starts_with("section `s`: cannot read " + link + ": ")) << refused.error();
}

}  // namespace
}  // namespace vesk
