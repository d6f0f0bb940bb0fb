// Section files as the session-start flush reads them: each layer stays inside its
// own directory, and nothing a clone carries can make the hook block.
#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "harness.h"

namespace vesk::test {
namespace {

namespace fs = std::filesystem;

// A session start triggers the flush, which reads every section file.
const char* const kSessionStart = R"({"vesk_event":"session_start","session_id":"s1"})";

// Parent directories are created first, and the link path goes through w.path, so a relative link
// lands in the work tree.
void symlink_at(const World& w, const std::string& target, const std::string& link) {
  fs::create_directories(fs::path(w.path(link)).parent_path());
  fs::create_symlink(target, w.path(link));
}

TEST(ConfigSections, RepositorySectionsStayInsideVesk) {
  World w;
  w.write(w.home + "/.config/vesk/vesk.yml", "sections: [{name: mine, file: mine.md}]\n");
  w.write(w.root + "/elsewhere/mine.md", "user body\n");
  // A user section may reach its body through a link to a file outside the user directory: the
  // body is delivered.
  symlink_at(w, w.root + "/elsewhere/mine.md", w.home + "/.config/vesk/mine.md");
  w.write(w.root + "/secret.md", "secret\n");
  // good normalizes back inside .vesk/ and is read. up and abs are refused by path alone, while
  // out, zero and sibling are refused only after their links are resolved. pipe is refused as not
  // a regular file.
  w.write(".vesk/vesk.yml",
          "sections:\n"
          "  - {name: good, file: docs/../good.md}\n"
          "  - {name: up, file: ../../secret.md}\n"
          "  - {name: abs, file: " + w.root + "/secret.md}\n"
          "  - {name: out, file: out.md}\n"
          "  - {name: zero, file: zero.md}\n"
          "  - {name: pipe, file: pipe.md}\n"
          "  - {name: sibling, file: sibling.md}\n");
  w.write(".vesk/good.md", "repo body\n");
  w.write(".vesk-old/x.md", "old\n");
  symlink_at(w, w.root + "/secret.md", ".vesk/out.md");
  symlink_at(w, "/dev/zero", ".vesk/zero.md");
  // .vesk-old shares its leading characters with .vesk, and the expected refusal shows that
  // containment is judged by whole path components.
  symlink_at(w, "../.vesk-old/x.md", ".vesk/sibling.md");
  ASSERT_EQ(::mkfifo(w.path(".vesk/pipe.md").c_str(), 0644), 0);
  // The docs directory must exist so that docs/../good.md resolves.
  fs::create_directories(w.path(".vesk/docs"));

  RunResult r = w.hook(kSessionStart);
  const std::string vesk = w.work + "/.vesk";
  const std::string outside = ". A repo section reads a file inside .vesk/ only, because a link can point at any "
                              "file vesk can read. Skipping the section.\n";
  // Warnings follow the order of declaration, and the accepted good section draws none.
  EXPECT_EQ(r.err,
            "vesk: section `up`: the path ../../secret.md leaves .vesk/. Skipping the section.\n"
            "vesk: section `abs`: the path " + w.root + "/secret.md leaves .vesk/. Skipping the section.\n"
            "vesk: section `out`: " + vesk + "/out.md resolves to " + w.root + "/secret.md, outside " + vesk +
                outside +
            "vesk: section `zero`: " + vesk + "/zero.md resolves to /dev/zero, outside " + vesk + outside +
            "vesk: section `pipe`: " + vesk + "/pipe.md is not a regular file. Skipping the section.\n"
            "vesk: section `sibling`: " + vesk + "/sibling.md resolves to " + w.work + "/.vesk-old/x.md, outside " +
                vesk + outside);
  // The user's section is delivered before the repo's, and refused sections leave no gap in the
  // context.
  EXPECT_EQ(r.out, R"({"event":"session_start","context":"[vesk:mine]\nuser body\n\n[vesk:good]\nrepo body"})"
                   "\n");
  EXPECT_EQ(r.code, 0);
}

TEST(ConfigSections, VeskDirectoryThatIsALink) {
  World w;
  w.write("real/vesk.yml", "sections: [{name: a, file: a.md}]\n");
  w.write("real/a.md", "body\n");
  // .vesk itself is a link to a real directory in the work tree.
  symlink_at(w, "real", ".vesk");
  RunResult r = w.hook(kSessionStart);
  // The layer file itself is no link, so it loads; its section is refused.
  EXPECT_EQ(r.err, "vesk: section `a`: " + w.work +
                       "/.vesk is a symlink. vesk reads a repo section from a real directory in the repo. Skipping "
                       "the section.\n");
  // The only section is refused, so the flush delivers nothing.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.code, 0);
}

}  // namespace
}  // namespace vesk::test
