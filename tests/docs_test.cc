// `vesk docs`: the topic list, lookups, search and the all-pages stream.
#include <gtest/gtest.h>

#include "harness.h"

namespace vesk::test {
namespace {

const std::string kTopics =
    "Topics (vesk docs <topic>):\n"
    "  configuration        Every key in .vesk/vesk.yml: sections, reminders, guards, and cadences\n"
    "  getting-started      Install vesk, wire the hooks, and watch a section fire\n"
    "  how-it-works         Why injected context decays, and how counting, arming, and flushing answer it\n";

const std::string kConfigurationLine =
    "  configuration        Every key in .vesk/vesk.yml: sections, reminders, guards, and cadences\n";

const std::string kGettingStartedLine = "  getting-started      Install vesk, wire the hooks, and watch a section fire\n";

TEST(Docs, ListsTopics) {
  World w;
  for (const auto& args : std::vector<std::vector<std::string>>{{"docs"}, {"docs", "list"}}) {
    RunResult r = w.run(args);
    EXPECT_EQ(r.out, kTopics);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.code, 0);
  }
}

TEST(Docs, FindsATopicByNameTitleOrPrefix) {
  World w;
  struct Case {
    std::string word;
    std::string heading;  // the first line of the page printed
  };
  const Case cases[] = {
      {"configuration", "# Configuration reference\n"},
      {"CONFIGURATION", "# Configuration reference\n"},
      {"Configuration Reference", "# Configuration reference\n"},
      {"conf", "# Configuration reference\n"},
      {"how", "# How it works\n"},
      {"HOW VESK WORKS", "# How it works\n"},
      {"getting-started", "# Getting started\n"},
      {"g", "# Getting started\n"},
  };
  for (const Case& c : cases) {
    RunResult r = w.run({"docs", c.word});
    EXPECT_TRUE(r.out.starts_with(c.heading)) << c.word << ": " << r.out.substr(0, 80);
    EXPECT_FALSE(r.out.ends_with("\n")) << c.word;  // the body is printed as it is, trimmed
    EXPECT_FALSE(r.out.ends_with(" ")) << c.word;
    EXPECT_EQ(r.err, "") << c.word;
    EXPECT_EQ(r.code, 0) << c.word;
  }
}

TEST(Docs, ErrorsPrintTheTopicListOnStderr) {
  World w;
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"docs", ""}, "no documentation topic "},  // a prefix of every name is ambiguous
      {{"docs", "nothing-like-it"}, "no documentation topic nothing-like-it"},
      {{"docs", "search"}, "docs search needs a query"},
      {{"docs", "search", "a", "b"}, "docs search takes one query"},
      {{"docs", "search", "zq-no-page-says-this"}, "no docs matching 'zq-no-page-says-this'"},
      {{"docs", "-a", "more"}, "docs takes a topic, or `search <query>`, or --all"},
      {{"docs", "list", "more"}, "docs takes a topic, or `search <query>`, or --all"},
      {{"docs", "configuration", "how"}, "docs takes a topic, or `search <query>`, or --all"},
  };
  for (const Case& c : cases) {
    RunResult r = w.run(c.args);
    EXPECT_EQ(r.out, "") << c.message;
    EXPECT_EQ(r.err, "vesk: " + c.message + "\n" + kTopics + "\n");
    EXPECT_EQ(r.code, 1) << c.message;
  }
}

TEST(Docs, SearchListsMatchesWithoutAHeading) {
  World w;
  struct Case {
    std::string query;
    std::string out;
  };
  // Every page talks about hooks; a description matches its own page.
  const Case cases[] = {
      {"HOOK", kTopics.substr(kTopics.find('\n') + 1)},
      {"", kTopics.substr(kTopics.find('\n') + 1)},
      {"EVERY KEY IN .VESK/VESK.YML", kConfigurationLine},
      {"Watch A Section Fire", kGettingStartedLine},
  };
  for (const Case& c : cases) {
    RunResult r = w.run({"docs", "search", c.query});
    EXPECT_EQ(r.out, c.out) << c.query;
    EXPECT_EQ(r.err, "") << c.query;
    EXPECT_EQ(r.code, 0) << c.query;
  }
}

TEST(Docs, AllPrintsEveryPageBehindItsHeader) {
  World w;
  RunResult all = w.run({"docs", "--all"});
  EXPECT_EQ(all.err, "");
  EXPECT_EQ(all.code, 0);
  EXPECT_EQ(w.run({"docs", "-a"}).out, all.out);
  std::string expected;
  for (const auto& [name, kind] : std::vector<std::pair<std::string, std::string>>{
           {"configuration", "reference"}, {"getting-started", "tutorial"}, {"how-it-works", "explanation"}}) {
    expected += "<!-- page: " + name + " (" + kind + ") -->\n\n" + w.run({"docs", name}).out + "\n\n";
  }
  EXPECT_EQ(all.out, expected);
}

}  // namespace
}  // namespace vesk::test
