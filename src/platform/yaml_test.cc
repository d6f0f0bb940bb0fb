#include "platform/yaml.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace vesk {
namespace {

const YamlNode& root_of(const YamlDocument& document) { return document.node(*document.root()); }

TEST(Yaml, NoDocumentHasNoRoot) {
  for (const char* text : {"", "# only a comment\n", "\n\n"}) {
    auto document = parse_yaml_document(text);
    ASSERT_TRUE(document) << document.error();
    EXPECT_FALSE(document->root()) << text;
  }
}

TEST(Yaml, DocumentMarkerAloneIsAnEmptyPlainScalar) {
  auto document = parse_yaml_document("---\n");
  ASSERT_TRUE(document);
  const YamlNode& root = root_of(*document);
  EXPECT_EQ(root.kind, YamlNodeKind::Scalar);
  EXPECT_EQ(root.style, YamlScalarStyle::Plain);
  EXPECT_EQ(document->value(root), "");
}

TEST(Yaml, ScalarStylesTagsAndMarks) {
  auto document = parse_yaml_document(
      "a: plain\n"
      "b: 'single'\n"
      "c: \"double\\tx\"\n"
      "d: |\n"
      "  block\n"
      "e: !!str 12\n"
      "f:\n");
  ASSERT_TRUE(document) << document.error();
  const YamlNode& root = root_of(*document);
  ASSERT_EQ(root.kind, YamlNodeKind::Mapping);
  ASSERT_EQ(root.child_count, 12u);
  struct Expect {
    YamlScalarStyle style;
    const char* value;
    const char* tag;
    std::size_t line, column;
  };
  const Expect values[] = {
      {YamlScalarStyle::Plain, "plain", "", 0, 3},
      {YamlScalarStyle::Quoted, "single", "", 1, 3},
      {YamlScalarStyle::Quoted, "double\tx", "", 2, 3},
      {YamlScalarStyle::Block, "block\n", "", 3, 3},
      {YamlScalarStyle::Plain, "12", "tag:yaml.org,2002:str", 5, 3},
      {YamlScalarStyle::Plain, "", "", 6, 2},  // an empty value sits right after its colon
  };
  for (std::size_t i = 0; i < std::size(values); ++i) {
    SCOPED_TRACE(i);
    const YamlNode& key = document->node(document->child(root, 2 * i));
    EXPECT_EQ(key.mark.line, i == 5 ? 6u : values[i].line);
    EXPECT_EQ(key.mark.column, 0u);
    const YamlNode& value = document->node(document->child(root, 2 * i + 1));
    EXPECT_EQ(value.style, values[i].style);
    EXPECT_EQ(document->value(value), values[i].value);
    EXPECT_EQ(document->tag(value), values[i].tag);
    EXPECT_EQ(value.mark.line, values[i].line);
    EXPECT_EQ(value.mark.column, values[i].column);
  }
  // 7 key/value pairs of scalars and the mapping's start and end.
  EXPECT_EQ(document->event_count(), 14u);
  EXPECT_EQ(root.event_count, 14u);
}

TEST(Yaml, ColumnsCountCharactersNotBytes) {
  auto document = parse_yaml_document("é: [x]\n");
  ASSERT_TRUE(document);
  const YamlNode& root = root_of(*document);
  EXPECT_EQ(document->node(document->child(root, 1)).mark.column, 3u);
}

TEST(Yaml, PositionSuffix) {
  EXPECT_EQ(yaml_position_suffix({0, 0, 0}), "");
  EXPECT_EQ(yaml_position_suffix({5, 0, 5}), " at line 1 column 6");
  EXPECT_EQ(yaml_position_suffix({20, 2, 0}), " at line 3 column 1");
}

TEST(Yaml, AliasesNameCompletedNodes) {
  auto document = parse_yaml_document("a: &x [1, 2]\nb: *x\nc: &x 3\nd: *x\n");
  ASSERT_TRUE(document) << document.error();
  const YamlNode& root = root_of(*document);
  YamlAliasResolver aliases(*document);
  auto b = aliases.resolve(document->child(root, 3));
  ASSERT_TRUE(b);
  EXPECT_EQ(*b, document->child(root, 1));
  // A redefined anchor names the later node from then on.
  auto d = aliases.resolve(document->child(root, 7));
  ASSERT_TRUE(d);
  EXPECT_EQ(document->value(document->node(*d)), "3");
  // A node that is not an alias resolves to itself.
  EXPECT_EQ(*aliases.resolve(document->child(root, 1)), document->child(root, 1));
}

TEST(Yaml, Errors) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"a: *nope\n", "unknown anchor at line 1 column 4"},
      // An alias inside the node its anchor marks would make a cycle.
      {"a: &x [*x]\n", "unknown anchor at line 1 column 8"},
      {"*x\n", "unknown anchor"},
      {"a: 1\n---\nb: 2\n", "deserializing from YAML containing more than one document is not supported"},
      {"a: 1\n--- [\n", "deserializing from YAML containing more than one document is not supported"},
      {"a: b: c\n", "mapping values are not allowed in this context at line 1 column 5"},
      // The context's position is left out when it repeats the problem's.
      {"a:\n\tb: 1\n",
       "found character that cannot start any token at line 2 column 1, while scanning for the next "
       "token"},
      {"a: [1, 2\n",
       "did not find expected ',' or ']' at line 2 column 1, while parsing a flow sequence at line 1 "
       "column 4"},
      {"a: \xff\n", "invalid leading UTF-8 octet at position 3"},
      {"a: \x01\n", "control characters are not allowed at position 3"},
      {"\xff", "invalid leading UTF-8 octet"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto document = parse_yaml_document(c.text);
    ASSERT_FALSE(document);
    EXPECT_EQ(document.error(), c.error);
  }
}

std::string nested_flow_lists(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(Yaml, NestingIsBoundedAt128Levels) {
  auto deepest = parse_yaml_document(nested_flow_lists(128));
  ASSERT_TRUE(deepest) << deepest.error();
  auto too_deep = parse_yaml_document(nested_flow_lists(129));
  ASSERT_FALSE(too_deep);
  EXPECT_EQ(too_deep.error(), "recursion limit exceeded at line 1 column 129");

  std::string block;
  for (int i = 0; i < 129; ++i) block += std::string(2 * i, ' ') + "k:\n";
  block += std::string(2 * 129, ' ') + "k: v\n";
  auto block_too_deep = parse_yaml_document(block);
  ASSERT_FALSE(block_too_deep);
  EXPECT_EQ(block_too_deep.error(), "recursion limit exceeded at line 129 column 257");

  // Far deeper input stops at the limit instead of building the rest.
  const auto start = std::chrono::steady_clock::now();
  auto huge = parse_yaml_document(std::string(1 << 20, '['));
  EXPECT_FALSE(huge);
  EXPECT_EQ(huge.error(), "recursion limit exceeded at line 1 column 129");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

// A flow list of `items` entries: the first `a` is anchored, and the others are plain
// `a` or aliases of it.
std::string flow_list(std::size_t items, bool aliases) {
  std::string text = "[&x a";
  for (std::size_t i = 1; i < items; ++i) text += aliases ? ",*x" : ",a";
  return text + "]";
}

TEST(Yaml, NodesAreBounded) {
  for (bool aliases : {false, true}) {
    SCOPED_TRACE(aliases ? "aliases" : "scalars");
    // The list is a node too.
    auto largest = parse_yaml_document(flow_list(kMaxYamlNodes - 1, aliases));
    ASSERT_TRUE(largest) << largest.error();
    auto over = parse_yaml_document(flow_list(kMaxYamlNodes, aliases));
    ASSERT_FALSE(over);
    const std::size_t column = aliases ? 2 + 4 + 3 * (kMaxYamlNodes - 2) + 1 : 2 + 4 + 2 * (kMaxYamlNodes - 2) + 1;
    EXPECT_EQ(over.error(), "size limit exceeded: more than 65536 values (scalars, aliases, sequences and mappings) "
                            "at line 1 column " + std::to_string(column));
  }
}

// Follows every alias below `id` the way a reader that reads everything would.
Status read_all(const YamlDocument& document, YamlAliasResolver& aliases, YamlNodeId id) {
  auto resolved = aliases.resolve(id);
  if (!resolved) return fail(resolved.error());
  const YamlNode& node = document.node(*resolved);
  for (std::uint32_t i = 0; i < node.child_count; ++i) {
    if (auto read = read_all(document, aliases, document.child(node, i)); !read) return read;
  }
  return {};
}

TEST(Yaml, AliasExpansionIsBounded) {
  // The classic exponential document: reading it whole would visit 10^9 nodes.
  const std::string laughs =
      "a: &a [lol, lol, lol, lol, lol, lol, lol, lol, lol]\n"
      "b: &b [*a, *a, *a, *a, *a, *a, *a, *a, *a]\n"
      "c: &c [*b, *b, *b, *b, *b, *b, *b, *b, *b]\n"
      "d: &d [*c, *c, *c, *c, *c, *c, *c, *c, *c]\n"
      "e: &e [*d, *d, *d, *d, *d, *d, *d, *d, *d]\n"
      "f: &f [*e, *e, *e, *e, *e, *e, *e, *e, *e]\n"
      "g: &g [*f, *f, *f, *f, *f, *f, *f, *f, *f]\n"
      "h: &h [*g, *g, *g, *g, *g, *g, *g, *g, *g]\n"
      "i: &i [*h, *h, *h, *h, *h, *h, *h, *h, *h]\n";
  const auto start = std::chrono::steady_clock::now();
  auto document = parse_yaml_document(laughs);
  ASSERT_TRUE(document) << document.error();
  YamlAliasResolver aliases(*document);
  auto read = read_all(*document, aliases, *document->root());
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().rfind("repetition limit exceeded at line ", 0), 0u) << read.error();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

TEST(Yaml, FewAliasesOfOneLargeNodeAreBoundedToo) {
  // Each alias is followed once, far below the alias count limit, but together they
  // expand to more than 100 times the document.
  std::string text = "a: &a [";
  for (int i = 0; i < 1000; ++i) text += "x, ";
  text += "x]\nb: [";
  for (int i = 0; i < 150; ++i) text += "*a, ";
  text += "*a]\n";
  auto document = parse_yaml_document(text);
  ASSERT_TRUE(document) << document.error();
  YamlAliasResolver aliases(*document);
  auto read = read_all(*document, aliases, *document->root());
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().rfind("repetition limit exceeded at line 2 column ", 0), 0u) << read.error();
}

TEST(Yaml, AliasCountLimitIsOneHundredTimesTheEvents) {
  auto read_aliases = [](int aliases_in_list, int reads) -> Status {
    std::string text = "a: &a x\nb: [";
    for (int i = 0; i < aliases_in_list; ++i) text += i == 0 ? "*a" : ", *a";
    text += "]\n";
    auto document = parse_yaml_document(text);
    if (!document) return fail(document.error());
    YamlAliasResolver aliases(*document);
    const YamlNode& list = document->node(document->child(document->node(*document->root()), 3));
    for (int r = 0; r < reads; ++r) {
      for (std::uint32_t i = 0; i < list.child_count; ++i) {
        if (auto resolved = aliases.resolve(document->child(list, i)); !resolved) {
          return fail(resolved.error());
        }
      }
    }
    return {};
  };
  // Mapping start and end, two keys, the anchored scalar, list start and end and ten
  // aliases: 17 events, so up to 1700 aliases may be followed.
  EXPECT_TRUE(read_aliases(10, 170));
  EXPECT_FALSE(read_aliases(10, 171));
}

// Aliases that name large text: the events stay few, the copies would not.
TEST(Yaml, AliasesAreBoundedByTheBytesTheyRepeat) {
  const std::size_t eighth = kMaxYamlAliasBytes / 8;
  const std::string big(eighth, 'x');
  // A line of `n` aliases of `*name`, after the line or two that hold the anchors.
  auto aliases = [](const char* name, int n) {
    std::string list = "b: [";
    for (int i = 0; i < n; ++i) list += std::string(i == 0 ? "" : ", ") + "*" + name;
    return list + "]\n";
  };
  // Each alias counts the scalars of the node it names, keys and nested items included;
  // an alias within that node counts again when it is followed.
  const std::string half(eighth / 2 - 1, 'y');
  const std::string map_of_halves = "a: &m {k: " + half + ", l: [" + half + "]}\n";  // 1 + 1 + 2 * half = eighth
  const std::string map_over = "a: &m {k: " + half + "y, l: [" + half + "y]}\n";     // eighth + 2
  const std::string list_of_alias = "a: &a " + big + "\nl: &l [*a]\n";
  struct Case {
    const char* name;
    std::string text;
    const char* error;  // empty: read whole
  };
  const Case cases[] = {
      {"eight aliases of an eighth of the bound: read", "a: &a " + big + "\n" + aliases("a", 8), ""},
      {"nine: refused at the ninth", "a: &a " + big + "\n" + aliases("a", 9),
       "repetition limit exceeded: aliases repeat more than 4194304 bytes of text at line 2 column 37"},
      {"a mapping's keys and nested values count: read at the bound", map_of_halves + aliases("m", 8), ""},
      {"a mapping's keys and nested values count: refused past it", map_over + aliases("m", 8),
       "repetition limit exceeded: aliases repeat more than 4194304 bytes of text at line 2 column 33"},
      // The list's own `*a` is read where the list stands: seven aliases of it make eight of `a`.
      {"an alias inside an aliased list counts each time: read", list_of_alias + aliases("l", 7), ""},
      {"an alias inside an aliased list counts each time: refused", list_of_alias + aliases("l", 8),
       "repetition limit exceeded: aliases repeat more than 4194304 bytes of text at line 2 column 8"},
      {"an ordinary document of small aliases: read",
       "shared: &s {name: a, file: a.md}\nsections: [*s, *s, *s]\nkeys: {&k tool_calls: 1, *k : 2}\n", ""},
  };
  // The parser stops at the alias whose node's text takes the aliases so far past the
  // bound; what only a reading repeats (an alias within an aliased node) the reading stops.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto document = parse_yaml_document(c.text);
    Status read;
    if (!document) {
      read = fail(document.error());
    } else {
      YamlAliasResolver resolver(*document);
      read = read_all(*document, resolver, *document->root());
    }
    if (std::string(c.error).empty()) {
      EXPECT_TRUE(read) << read.error();
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error(), c.error);
    }
  }
  // Aliases that no reader follows count too: the parser cannot tell which will be.
  const std::string unread = "a: &a " + big + "\nunread: {x: [" + aliases("a", 9).substr(4);
  auto document = parse_yaml_document(unread.substr(0, unread.size() - 1) + "}\n");
  ASSERT_FALSE(document);
  EXPECT_EQ(document.error(),
            "repetition limit exceeded: aliases repeat more than 4194304 bytes of text at line 2 column 46");
}

}  // namespace
}  // namespace vesk
