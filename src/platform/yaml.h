// The one YAML layer: one document parsed into a small node tree that keeps what the
// strict readers need (scalar style, tag, position, anchors and aliases), with nesting
// and alias expansion bounded so that no input can exhaust the stack or run without end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace vesk {

// Deepest nesting of mappings and sequences a document may have.
inline constexpr std::size_t kMaxYamlDepth = 128;
// Aliases followed while reading a document may number at most this many times the
// document's events; so may the events they expand to, and never more than
// kMaxYamlExpandedEvents, so that a large file of aliases cannot make a reader visit
// tens of millions of nodes.
inline constexpr std::size_t kYamlRepetitionFactor = 100;
inline constexpr std::size_t kMaxYamlExpandedEvents = 1000000;
// Bytes of scalar text that a document's aliases may stand for, all together: each alias
// counts every scalar of the node it names, keys included. The parser counts each alias
// once and stops there, before building the rest of the document; a reading counts again
// the aliases within an aliased node, each time it follows them. The event bounds above
// do not see size, and an alias to a large scalar copies all of it.
inline constexpr std::size_t kMaxYamlAliasBytes = 4 * 1024 * 1024;
// Nodes a document may hold: scalars, aliases, sequences and mappings. Parsing costs
// some thousand instructions and a node's memory each, and an alias to one short scalar
// takes three bytes: the bound keeps the largest file a reader takes quick to read or
// refuse, far above any real configuration.
inline constexpr std::size_t kMaxYamlNodes = 65536;

// A position in the text, zero-based; `column` counts characters.
struct YamlMark {
  std::size_t index = 0;
  std::size_t line = 0;
  std::size_t column = 0;
};

// " at line L column C" (one-based), or nothing when the mark is the first character.
std::string yaml_position_suffix(const YamlMark& mark);

enum class YamlNodeKind : std::uint8_t { Scalar, Sequence, Mapping, Alias };
enum class YamlScalarStyle : std::uint8_t { Plain, Quoted, Block };

using YamlNodeId = std::uint32_t;

// Plain data, so that a document of many nodes is cheap to build; texts live in the
// document (see YamlDocument::value and YamlDocument::tag). The two one-byte members
// come last, where they fit in the padding of a 64-byte node.
struct YamlNode {
  YamlMark mark;
  std::uint32_t value_offset = 0;
  std::uint32_t value_size = 0;
  std::uint32_t tag_offset = 0;
  std::uint32_t tag_size = 0;
  // Sequences: items. Mappings: key, value, key, value... Indexes into the document's
  // child list.
  std::uint32_t first_child = 0;
  std::uint32_t child_count = 0;
  YamlNodeId target = 0;          // aliases: the anchored node, always complete and not an alias
  std::uint32_t event_count = 1;  // events this node stands for in the document
  // Bytes of the scalars within this node; the aliases within it count nothing here, as
  // each counts when it is followed.
  std::uint32_t scalar_bytes = 0;
  YamlNodeKind kind = YamlNodeKind::Scalar;
  YamlScalarStyle style = YamlScalarStyle::Plain;  // scalars only
};

class YamlDocument {
 public:
  // Absent when the text holds no document (empty, or only comments).
  std::optional<YamlNodeId> root() const { return root_; }
  const YamlNode& node(YamlNodeId id) const { return nodes_[id]; }
  // A scalar's text.
  std::string_view value(const YamlNode& node) const {
    return std::string_view(texts_).substr(node.value_offset, node.value_size);
  }
  // The tag as resolved by the parser ("tag:yaml.org,2002:str", "!"), empty when none.
  std::string_view tag(const YamlNode& node) const {
    return std::string_view(texts_).substr(node.tag_offset, node.tag_size);
  }
  // A scalar written without quotes and without a tag that makes it text (the
  // non-specific "!" or "!!str"; every other tag is ignored): the scalars whose text can
  // mean a null, a boolean or a number.
  bool is_plain(const YamlNode& node) const;
  // A plain `~`, or a plain `null` written in lower case, capitalised or in capitals.
  bool is_null(const YamlNode& node) const;
  // The i-th child of a sequence (item) or mapping (keys at even, values at odd places).
  YamlNodeId child(const YamlNode& parent, std::size_t i) const { return children_[parent.first_child + i]; }
  // Scalars, aliases, and the start and end of every mapping and sequence.
  std::size_t event_count() const { return event_count_; }

 private:
  friend class YamlBuilder;
  std::vector<YamlNode> nodes_;
  std::vector<YamlNodeId> children_;
  std::string texts_;  // every scalar's text and every tag, back to back
  std::optional<YamlNodeId> root_;
  std::size_t event_count_ = 0;
};

// Parses a text that holds at most one document. Errors are complete lines: the
// parser's own problem text and position, "deserializing from YAML containing more than
// one document is not supported", "recursion limit exceeded", "unknown anchor" or the
// bound on aliased text (with the position of the node at fault).
Result<YamlDocument> parse_yaml_document(std::string_view text);

// Follows aliases for one reading of a document and keeps its repetition budget. Every
// reader of a tree resolves each node it visits through this.
class YamlAliasResolver {
 public:
  explicit YamlAliasResolver(const YamlDocument& document);
  // The node itself, or for an alias its anchored node. Once the budget is spent, with
  // the position of the alias: "repetition limit exceeded" when too many aliases or
  // events, "repetition limit exceeded: aliases repeat more than 4194304 bytes of text"
  // (kMaxYamlAliasBytes) when too much text.
  Result<YamlNodeId> resolve(YamlNodeId id);

 private:
  const YamlDocument& document_;
  std::size_t alias_limit_;
  std::size_t expansion_limit_;
  std::size_t aliases_followed_ = 0;
  std::size_t events_expanded_ = 0;
  std::size_t bytes_expanded_ = 0;
};

}  // namespace vesk
