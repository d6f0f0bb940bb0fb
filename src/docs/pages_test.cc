/*
 * Tests page loading, lookup and rendering against hand-built sources and records, then checks the
 * real bundled pages through page_registry and bundled_page_sources. Most tests are tables of
 * cases run in a loop, and each failed expectation prints its input. sample_pages supplies three
 * records, two of whose names start with "alpha", with non-ASCII text in several fields. This
 * exercises both the lookup order and the Unicode lower-casing. The bundled-page tests pin the
 * exact count, names, metadata and headings, so adding or editing a bundled page means updating
 * them.
 */
#include "docs/pages.h"

#include <gtest/gtest.h>

#include "docs/bundled_pages.h"
#include "docs/docs_request.h"

namespace vesk {
namespace {

// The pointers point into `pages` and are valid only while that vector lives unchanged.
std::vector<const DocPage*> all_of(const std::vector<DocPage>& pages) {
  std::vector<const DocPage*> out;
  for (const DocPage& page : pages) out.push_back(&page);
  return out;
}

// Reduces a result to names, so a whole result compares in one EXPECT_EQ.
std::vector<std::string> names_of(const std::vector<const DocPage*>& pages) {
  std::vector<std::string> out;
  for (const DocPage* page : pages) out.push_back(page->name);
  return out;
}

TEST(SplitDocumentHead, Forms) {
  struct Case {
    std::string text;
    std::string metadata, body;  // expected when it splits
    bool splits;
  };
  // In the second case, the leading "\n  " is trimmed, "---  \r" closes after end trimming, and
  // the blank lines before "body" are skipped. The metadata keeps its '\r'. In the fifth case, the
  // first line that is exactly "-->" closes, so the indented one stays in the metadata.
  const Case cases[] = {
      {"<!-- metadata\ntitle: \"T\"\n-->\n\n# Body\n", "title: \"T\"\n", "# Body", true},
      {"\n  ---\r\ntype: tutorial\r\n---  \r\n\n\nbody", "type: tutorial\r\n", "body", true},
      {"<!-- metadata\n-->", "", "", true},               // closing line at the very end
      {"---\na: 1\n---\n", "a: 1\n", "", true},           // trimmed text ends at the closer
      {"<!-- metadata\na: 1\n --> \nbody\n-->\nrest", "a: 1\n --> \nbody\n", "rest", true},  // indented closer skipped
      {"<!-- metadata a: 1\n-->\nbody", "", "", false},  // opener not followed by a line break
      {"<!-- metadata\na: 1\n", "", "", false},          // no closer
      {"---\na: 1\n-->\n", "", "", false},               // closer of the other form
      {"# Just a body\n", "", "", false},
      {"", "", "", false},
  };
  for (const Case& c : cases) {
    auto head = split_document_head(c.text);
    // ASSERT leaves the test on a wrong outcome, so the field checks never read a failed result.
    ASSERT_EQ(head.has_value(), c.splits) << c.text;
    if (!c.splits) continue;
    EXPECT_EQ(head->metadata, c.metadata) << c.text;
    EXPECT_EQ(head->body, c.body) << c.text;
  }
}

TEST(ParseFrontmatter, KnownTextKeysOnly) {
  struct Case {
    std::string metadata;
    std::optional<std::string> title, description, type;
    bool ok = true;
  };
  // An empty text and a bare "~" give no fields, and so do empty, null and ~ values. Quoted '' and
  // 'null' and the number 5 come back as text. A repeated known key fails, but a repeated unknown
  // key passes. A list value, a complex key, a top-level list and plain text all fail.
  const Case cases[] = {
      {"", std::nullopt, std::nullopt, std::nullopt},
      {"~\n", std::nullopt, std::nullopt, std::nullopt},
      {"title: \"T\"\ndescription: D\ntype: reference\nother: [1, 2]\n", "T", "D", "reference"},
      {"title:\ndescription: null\ntype: ~\n", std::nullopt, std::nullopt, std::nullopt},
      {"title: ''\ndescription: 'null'\ntype: 5\n", "", "null", "5"},
      {"title: a\ntitle: b\n", std::nullopt, std::nullopt, std::nullopt, false},
      {"other: 1\nother: 2\n", std::nullopt, std::nullopt, std::nullopt},
      {"title: [a, b]\n", std::nullopt, std::nullopt, std::nullopt, false},
      {"? [a]\n: b\n", std::nullopt, std::nullopt, std::nullopt, false},
      {"- a list\n", std::nullopt, std::nullopt, std::nullopt, false},
      {"just text\n", std::nullopt, std::nullopt, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.metadata);
    auto head = parse_frontmatter(c.metadata);
    ASSERT_EQ(head.has_value(), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(head->title, c.title);
    EXPECT_EQ(head->description, c.description);
    EXPECT_EQ(head->type, c.type);
  }
}

TEST(ParsePageType, SynonymsAndErrors) {
  struct Case {
    std::string text;
    std::optional<PageKind> kind;
  };
  // "" fails because nothing is left after trimming. "how to" fails because only the hyphen and
  // underscore spellings are accepted.
  const Case cases[] = {
      {"tutorial", PageKind::Tutorial},     {" Tutorial\n", PageKind::Tutorial},  {"howto", PageKind::HowTo},
      {"guide", PageKind::HowTo},           {"HOW-TO", PageKind::HowTo},          {"how_to", PageKind::HowTo},
      {"how-to-guide", PageKind::HowTo},    {"reference", PageKind::Reference},   {"explanation", PageKind::Explanation},
      {"Discussion", PageKind::Explanation}, {"background", PageKind::Explanation}, {"", std::nullopt},
      {"how to", std::nullopt},             {"references", std::nullopt},
  };
  for (const Case& c : cases) {
    auto kind = parse_page_type(c.text);
    if (c.kind) {
      ASSERT_TRUE(kind.has_value()) << c.text;
      EXPECT_EQ(*kind, *c.kind) << c.text;
    } else {
      EXPECT_FALSE(kind.has_value()) << c.text;
    }
  }
  // The message shows the input after trimming and lower-casing: "  Manual " appears as "manual".
  EXPECT_EQ(parse_page_type("  Manual ").error(),
            "manual is not a Mobrelin type; use tutorial, how-to, reference, or explanation");
}

TEST(LoadBundledPages, BuildsSortedRecords) {
  // The sources are out of name order, to show the sort. zeta's empty quoted title falls back to
  // its name, and trimming removes its body's leading blank lines and indentation.
  auto pages = load_bundled_pages({
      {"docs/zeta.md", "<!-- metadata\ntitle: \"\"\ntype: guide\n-->\n\n  # Zeta\n\n"},
      {"docs/alpha.md", "---\ndescription: \"About alpha\"\nextra: [ignored]\ntitle: 'Alpha page'\n---\nbody"},
      {"notes/mid", "<!-- metadata\n-->\nmid"},
  });
  ASSERT_TRUE(pages.has_value()) << pages.error();
  ASSERT_EQ(pages->size(), 3u);
  const DocPage& alpha = (*pages)[0];
  EXPECT_EQ(alpha.name, "alpha");
  EXPECT_EQ(alpha.title, "Alpha page");
  EXPECT_EQ(alpha.description, "About alpha");
  EXPECT_EQ(alpha.body, "body");
  // alpha has no type key, so its kind stays empty; its unknown `extra` key is ignored.
  EXPECT_FALSE(alpha.kind.has_value());
  const DocPage& mid = (*pages)[1];
  EXPECT_EQ(mid.name, "mid");  // no ".md" to remove
  EXPECT_EQ(mid.title, "mid");
  const DocPage& zeta = (*pages)[2];
  EXPECT_EQ(zeta.title, "zeta");  // empty title falls back to the name
  EXPECT_EQ(zeta.body, "# Zeta");
  EXPECT_EQ(zeta.kind, PageKind::HowTo);
}

TEST(LoadBundledPages, FailuresNameThePage) {
  // Each case breaks a page in a different way: no block, no closer, a repeated key, an unknown
  // type, a list value, a list document, and an unclosed quote.
  const std::vector<std::pair<std::string, std::string>> broken = {
      {"docs/a.md", "# no metadata"},
      {"docs/b.md", "<!-- metadata\ntitle: \"x\"\n"},
      {"docs/c.md", "<!-- metadata\ntitle: \"x\"\ntitle: \"y\"\n-->\nbody"},
      {"docs/d.md", "<!-- metadata\ntype: novel\n-->\nbody"},
      {"docs/e.md", "<!-- metadata\ntitle: [a, b]\n-->\nbody"},
      {"docs/f.md", "<!-- metadata\n- a list\n-->\nbody"},
      {"docs/g.md", "<!-- metadata\ntitle: \"unclosed\n-->\nbody"},
  };
  for (const auto& [path, text] : broken) {
    // A valid page comes first, so the error must carry the broken page's path and not the first
    // page's.
    auto pages = load_bundled_pages({{"docs/ok.md", "---\n---\nfine"}, {path, text}});
    ASSERT_FALSE(pages.has_value()) << path;
    EXPECT_TRUE(pages.error().starts_with(path + ": ")) << pages.error();
  }
}

std::vector<DocPage> sample_pages() {
  return {
      {"alpha", "Première page", "First", "Body about Straße", PageKind::Tutorial},
      {"alphabet", "Letters", "Second", "Nothing here", std::nullopt},
      {"beta", "B", "Mentions ÉCOLE", "", PageKind::Reference},
  };
}

TEST(FindPage, Order) {
  const std::vector<DocPage> pages = sample_pages();
  struct Case {
    std::string word;
    std::string found;  // empty: none
  };
  // "ALPHAB" fails the exact, name and title stages and then matches only as a prefix of its
  // lowered form "alphab". "alph" prefixes two names and so finds nothing.
  const Case cases[] = {
      {"alpha", "alpha"},           // exact, although also a prefix of alphabet
      {"ALPHABET", "alphabet"},     // case-insensitive name
      {"PREMIÈRE PAGE", "alpha"},   // title, with a non-ASCII capital
      {"alphab", "alphabet"},       // unique prefix
      {"ALPHAB", "alphabet"},       // unique prefix of the lowered word
      {"alph", ""},                 // ambiguous prefix
      {"", ""},                     // prefix of every name
      {"gamma", ""},
  };
  for (const Case& c : cases) {
    const DocPage* page = find_page(pages, c.word);
    EXPECT_EQ(page ? page->name : "", c.found) << c.word;
  }
}

TEST(SearchPages, AnyFieldAnyCase) {
  const std::vector<DocPage> pages = sample_pages();
  struct Case {
    std::string query;
    std::vector<std::string> found;
  };
  const Case cases[] = {
      {"", {"alpha", "alphabet", "beta"}},
      {"ALPHA", {"alpha", "alphabet"}},
      {"première", {"alpha"}},
      {"STRASSE", {}},  // lower-casing, not case folding: ß stays ß
      {"STRAßE", {"alpha"}},
      {"école", {"beta"}},
      {"nothing HERE", {"alphabet"}},
      {"zzz", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(names_of(search_pages(pages, c.query)), c.found) << c.query;
}

TEST(RenderAllPages, HeadersAndBodies) {
  std::vector<DocPage> pages = sample_pages();
  // Trailing blanks are added to show that bodies are end-trimmed. beta's empty body still yields
  // the header's blank line and the closing newlines.
  pages[0].body = "Body \n\n";
  EXPECT_EQ(render_all_pages(pages),
            "<!-- page: alpha (tutorial) -->\n\nBody\n\n"
            "<!-- page: alphabet (untyped) -->\n\nNothing here\n\n"
            "<!-- page: beta (reference) -->\n\n\n\n");
  EXPECT_EQ(render_all_pages({}), "");
}

TEST(PrintTwoColumnListing, WidthIsTheLongestNameButAtLeastTwenty) {
  std::vector<DocPage> pages = sample_pages();
  // Every name is shorter than 20, so each is padded to 20 and each description starts at offset
  // 23.
  EXPECT_EQ(print_two_column_listing(all_of(pages)),
            "  alpha                First\n"
            "  alphabet             Second\n"
            "  beta                 Mentions ÉCOLE\n");
  // A 22-character name widens every line to 22, and that name itself gets no padding.
  pages[1].name = "a-name-of-twenty-two-b";
  EXPECT_EQ(print_two_column_listing(all_of(pages)),
            "  alpha                  First\n"
            "  a-name-of-twenty-two-b Second\n"
            "  beta                   Mentions ÉCOLE\n");
  EXPECT_EQ(print_two_column_listing({}), "");
}

TEST(ParseDocsArgs, Table) {
  using Kind = DocsRequest::Kind;
  struct Case {
    std::vector<std::string> words;
    std::optional<Kind> kind;
    std::string word_or_error;
  };
  // A lone `--help` is a topic and an empty search query is accepted. Any word after `list`, `-a`
  // or a topic gets the general message.
  const Case cases[] = {
      {{}, Kind::List, ""},
      {{"list"}, Kind::List, ""},
      {{"--all"}, Kind::All, ""},
      {{"-a"}, Kind::All, ""},
      {{"search"}, std::nullopt, "docs search needs a query"},
      {{"search", ""}, Kind::Search, ""},
      {{"search", "two words"}, Kind::Search, "two words"},
      {{"search", "a", "b"}, std::nullopt, "docs search takes one query"},
      {{"how"}, Kind::Topic, "how"},
      {{"--help"}, Kind::Topic, "--help"},
      {{"list", "x"}, std::nullopt, "docs takes a topic, or `search <query>`, or --all"},
      {{"-a", "x"}, std::nullopt, "docs takes a topic, or `search <query>`, or --all"},
      {{"x", "search"}, std::nullopt, "docs takes a topic, or `search <query>`, or --all"},
  };
  for (const Case& c : cases) {
    auto request = parse_docs_args(c.words);
    if (c.kind) {
      ASSERT_TRUE(request.has_value()) << testing::PrintToString(c.words);
      EXPECT_EQ(request->kind, *c.kind);
      EXPECT_EQ(request->word, c.word_or_error);
    } else {
      ASSERT_FALSE(request.has_value()) << testing::PrintToString(c.words);
      EXPECT_EQ(request.error(), c.word_or_error);
    }
  }
}

// The headings of a body outside fenced code, with their level marks.
std::vector<std::string> headings_of(const std::string& body) {
  std::vector<std::string> out;
  bool in_code = false;
  std::size_t start = 0;
  // The `<=` also visits the empty text after a final newline. The loop ends only once start
  // passes the size.
  while (start <= body.size()) {
    std::size_t end = body.find('\n', start);
    if (end == std::string::npos) end = body.size();
    const std::string line = body.substr(start, end - start);
    // The fence toggles before the heading test, and fence lines never start with '#', so neither
    // they nor anything inside a fence is taken.
    if (line.starts_with("```")) in_code = !in_code;
    // Any line starting with '#' counts, whether or not a space follows the marks.
    if (!in_code && line.starts_with("#")) out.push_back(line);
    start = end + 1;
  }
  return out;
}

TEST(BundledPages, CarryTheirMetadataAndHeadings) {
  // This reads the real registry, so the count and every field checked below must match the
  // bundled sources exactly.
  const std::vector<DocPage>& pages = page_registry();
  ASSERT_EQ(pages.size(), 3u);
  struct Expected {
    std::string name, title, description;
    PageKind kind;
    std::vector<std::string> headings;
  };
  const Expected expected[] = {
      {"configuration",
       "Configuration reference",
       "Every key in .vesk/vesk.yml: sections, reminders, guards, and cadences",
       PageKind::Reference,
       {"# Configuration reference",
        "## Where a config lives",
        "## Top-level fields",
        "## Reviews",
        "## Sections",
        "## Reminders",
        "## Profiles",
        "### The transition policy",
        "## Cadence units",
        "## Injection points and the byte cap",
        "## Refusing a stop",
        "### A blocking handler: the condition is a command",
        "### A hold: the condition is text the model judges",
        "### Neither can wedge a session",
        "## State",
        "### A session's directory",
        "## The injection audit trail",
        "## Handlers",
        "### Per-profile handlers",
        "### What runs, and what that costs you",
        "### Cost",
        "## Guards",
        "### Letting one call through: `vesk allow`",
        "### A guard exits 2 on purpose",
        "### Across hosts",
        "## Hook agents",
        "## Git hooks",
        "### A git hook blocks, and an agent hook does not",
        "### Installing, and what vesk will not touch",
        "## GitHub workflows",
        "### One check, written once",
        "### The gates in CI: `vesk ci`",
        "## Host adapters and the event vocabulary",
        "## Exit codes"}},
      {"getting-started",
       "Getting started with vesk",
       "Install vesk, wire the hooks, and watch a section fire",
       PageKind::Tutorial,
       {"# Getting started", "## Install the hooks", "## Declare what to keep alive",
        "## Schedule a one-shot from inside a session", "## Inspect"}},
      {"how-it-works",
       "How vesk works",
       "Why injected context decays, and how counting, arming, and flushing answer it",
       PageKind::Explanation,
       {"# How it works", "## Count, arm, flush", "## Sessions", "## Compaction", "## Failure posture",
        "## What vesk protects and what it does not"}},
  };
  // The expected entries follow the registry's name sort: configuration, getting-started,
  // how-it-works.
  for (std::size_t i = 0; i < 3; ++i) {
    const DocPage& page = pages[i];
    EXPECT_EQ(page.name, expected[i].name);
    EXPECT_EQ(page.title, expected[i].title);
    EXPECT_EQ(page.description, expected[i].description);
    EXPECT_EQ(page.kind, expected[i].kind);
    EXPECT_EQ(headings_of(page.body), expected[i].headings) << page.name;
  }
}

TEST(BundledPages, UseTheCommentFormInSourceOrder) {
  const std::vector<PageSource> sources = bundled_page_sources();
  ASSERT_EQ(sources.size(), 3u);
  EXPECT_EQ(sources[0].path, "docs/configuration.md");
  EXPECT_EQ(sources[1].path, "docs/getting-started.md");
  EXPECT_EQ(sources[2].path, "docs/how-it-works.md");
  // Every bundled page must open with the comment form, with title as its first key and a quoted
  // value.
  for (const PageSource& source : sources) EXPECT_TRUE(source.text.starts_with("<!-- metadata\ntitle: \"")) << source.path;
}

}  // namespace
}  // namespace vesk
