// `vesk docs`: the topic list, lookups, search and the all-pages stream.
#include <gtest/gtest.h>

#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "git_world.h"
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

// One YAML example of a built-in page, with the file it stands for, named by the words
// after `yaml` in its fence's info string: "```yaml .vesk/vesk.yml", "```yaml
// ~/.config/vesk/vesk.yml" or "```yaml ~/.config/vesk/handlers.yml", and the word
// `refused` after the file when the example shows something vesk refuses.
struct YamlExample {
  std::string page;
  std::size_t line = 0;  // of the opening fence, in the page's source file
  std::string heading;   // the heading the example stands under
  std::vector<std::string> marker;
  std::string text;

  std::string where() const {
    return "docs/" + page + ".md line " + std::to_string(line) + " (under \"" + heading + "\")";
  }
};

// Each page opens with its metadata block: the opener, `title`, `description`, `type`,
// the closer and an empty line. Its body's line n is therefore line n + 6 of its source.
constexpr std::size_t kPageHeadLines = 6;

std::vector<YamlExample> yaml_examples(const std::string& all_pages) {
  std::vector<YamlExample> examples;
  std::string page;
  std::string heading;
  std::size_t body_start = 0;  // the line of `all_pages` that holds the body's first line
  YamlExample* open = nullptr;
  bool in_fence = false;
  std::size_t number = 0;
  std::istringstream lines(all_pages);
  for (std::string line; std::getline(lines, line);) {
    ++number;
    if (!in_fence && line.starts_with("<!-- page: ")) {
      page = line.substr(11, line.find(' ', 11) - 11);
      heading.clear();
      body_start = number + 2;
      continue;
    }
    if (line.starts_with("```")) {
      if (in_fence) {
        in_fence = false;
        open = nullptr;
        continue;
      }
      in_fence = true;
      std::istringstream info(line.substr(3));
      std::vector<std::string> words{std::istream_iterator<std::string>(info), {}};
      if (words.empty() || words[0] != "yaml") continue;
      YamlExample& example = examples.emplace_back();
      example.page = page;
      example.line = number - body_start + 1 + kPageHeadLines;
      example.heading = heading;
      example.marker.assign(words.begin() + 1, words.end());
      open = &example;
      continue;
    }
    if (open != nullptr) {
      open->text += line + "\n";
    } else if (!in_fence && line.starts_with("#")) {
      heading = line;
    }
  }
  return examples;
}

// The section files an example names, each made with a line of text below `dir`.
void write_section_files(World& world, const std::string& dir, const std::string& yaml) {
  static const std::regex kFileKey(R"(^\s*(?:-\s+)?file:\s*(\S+)\s*$)");
  std::istringstream lines(yaml);
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (std::regex_match(line, match, kFileKey)) world.write(dir + "/" + match[1].str(), "Keep it short.\n");
  }
}

bool declares(const std::string& yaml, const std::string& key) {
  return yaml.starts_with(key + ":") || yaml.find("\n" + key + ":") != std::string::npos;
}

// Every YAML example of the built-in pages, loaded as the file it stands for, passes
// the checks that file gets; one marked `refused` must be refused by one of them. Each example
// stands alone: what its text names (section files, installed git hooks and generated
// workflows) is made first, the way the page tells a reader to.
TEST(Docs, EveryYamlExampleLoadsAsTheFileItStandsFor) {
  World pages;
  RunResult all = pages.run({"docs", "--all"});
  ASSERT_EQ(all.code, 0);
  std::vector<YamlExample> examples = yaml_examples(all.out);
  EXPECT_FALSE(examples.empty());

  for (const YamlExample& example : examples) {
    SCOPED_TRACE(example.where());
    const bool refused = example.marker.size() == 2 && example.marker[1] == "refused";
    if (example.marker.empty() || example.marker.size() > 2 || (example.marker.size() == 2 && !refused)) {
      ADD_FAILURE() << example.where()
                    << ": the fence must read ```yaml <file> [refused], with <file> one of .vesk/vesk.yml, "
                       "~/.config/vesk/vesk.yml or ~/.config/vesk/handlers.yml";
      continue;
    }
    const std::string& file = example.marker[0];
    GitWorld world;
    std::vector<std::vector<std::string>> steps;
    if (file == ".vesk/vesk.yml" || file == "~/.config/vesk/vesk.yml") {
      const bool repo = file == ".vesk/vesk.yml";
      const std::string dir = repo ? ".vesk" : world.home + "/.config/vesk";
      world.write(dir + "/vesk.yml", example.text);
      write_section_files(world, dir, example.text);
      if (declares(example.text, "git")) steps.push_back({"init", "--git"});
      if (declares(example.text, "github")) steps.push_back({"init", "--github"});
      steps.push_back({"check"});
      if (declares(example.text, "github")) steps.push_back({"check", "--github"});
    } else if (file == "~/.config/vesk/handlers.yml") {
      world.write(world.home + "/.config/vesk/handlers.yml", example.text);
      steps.push_back({"check", "--handlers"});
    } else {
      ADD_FAILURE() << example.where() << ": `" << file << "` is not a file an example can stand for";
      continue;
    }

    bool all_passed = true;
    for (const auto& step : steps) {
      RunResult r = world.run(step);
      std::string command = "`vesk";
      for (const auto& word : step) command += " " + word;
      command += "`";
      if (refused) {
        all_passed = r.code == 0;
        if (all_passed) continue;
        EXPECT_EQ(r.code, 1) << example.where() << ", loaded as " << file << ": " << command << " exited "
                             << r.code << ".\nstdout:\n"
                             << r.out << "stderr:\n"
                             << r.err;
        break;
      }
      EXPECT_EQ(r.code, 0) << example.where() << ", loaded as " << file << ": " << command << " exited " << r.code
                           << ", not 0.\nstdout:\n"
                           << r.out << "stderr:\n"
                           << r.err << "the example:\n"
                           << example.text;
      if (r.code != 0) break;
      EXPECT_EQ(r.err, "") << example.where() << ", loaded as " << file << ": " << command
                           << " passed with warnings.\nthe example:\n"
                           << example.text;
      for (const char* unseen : {"Nothing to validate", "no handlers declared", "no workflows declared"}) {
        EXPECT_EQ(r.out.find(unseen), std::string::npos)
            << example.where() << ", loaded as " << file << ": " << command << " did not see the example: " << r.out;
      }
    }
    if (refused) {
      EXPECT_FALSE(all_passed) << example.where() << " is marked `refused`, but every check of it passed:\n"
                               << example.text;
    }
  }
}

}  // namespace
}  // namespace vesk::test
