#include "platform/yaml.h"

#include <yaml.h>

#include <algorithm>
#include <limits>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>

namespace vesk {

std::string yaml_position_suffix(const YamlMark& mark) {
  if (mark.line == 0 && mark.column == 0) return "";
  return " at line " + std::to_string(mark.line + 1) + " column " + std::to_string(mark.column + 1);
}

bool YamlDocument::is_plain(const YamlNode& node) const {
  if (node.kind != YamlNodeKind::Scalar || node.style != YamlScalarStyle::Plain) return false;
  const std::string_view node_tag = tag(node);
  return node_tag != "!" && node_tag != "tag:yaml.org,2002:str";
}

bool YamlDocument::is_null(const YamlNode& node) const {
  if (!is_plain(node)) return false;
  const std::string_view v = value(node);
  return v == "~" || v == "null" || v == "Null" || v == "NULL";
}

namespace {

YamlMark to_mark(const yaml_mark_t& mark) { return YamlMark{mark.index, mark.line, mark.column}; }

// The parser's own words: "{problem} at {position}[, {context}[ at {position}]]".
std::string describe_parser_error(const yaml_parser_t& parser) {
  std::string text = parser.problem != nullptr ? parser.problem : "invalid YAML";
  const YamlMark problem = to_mark(parser.problem_mark);
  if (problem.line != 0 || problem.column != 0) {
    text += yaml_position_suffix(problem);
  } else if (parser.problem_offset != 0) {
    text += " at position " + std::to_string(parser.problem_offset);
  }
  if (parser.context != nullptr) {
    text += ", ";
    text += parser.context;
    const YamlMark context = to_mark(parser.context_mark);
    if ((context.line != 0 || context.column != 0) &&
        (context.line != problem.line || context.column != problem.column)) {
      text += yaml_position_suffix(context);
    }
  }
  return text;
}

// Owns a libyaml parser and the event it last produced.
class EventSource {
 public:
  explicit EventSource(std::string_view text) {
    ok_ = yaml_parser_initialize(&parser_) != 0;
    if (ok_) {
      yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()),
                                   text.size());
    }
  }
  ~EventSource() {
    clear_event();
    if (ok_) yaml_parser_delete(&parser_);
  }
  EventSource(const EventSource&) = delete;
  EventSource& operator=(const EventSource&) = delete;

  // The next event, or the parser's error.
  Result<const yaml_event_t*> next() {
    clear_event();
    if (!ok_) return fail("out of memory while reading YAML");
    if (yaml_parser_parse(&parser_, &event_) == 0) return fail(describe_parser_error(parser_));
    has_event_ = true;
    return &event_;
  }

 private:
  void clear_event() {
    if (has_event_) yaml_event_delete(&event_);
    has_event_ = false;
  }

  yaml_parser_t parser_{};
  yaml_event_t event_{};
  bool ok_ = false;
  bool has_event_ = false;
};

std::string text_of(const yaml_char_t* bytes) {
  return bytes != nullptr ? std::string(reinterpret_cast<const char*>(bytes)) : std::string();
}

YamlScalarStyle style_of(yaml_scalar_style_t style) {
  switch (style) {
    case YAML_SINGLE_QUOTED_SCALAR_STYLE:
    case YAML_DOUBLE_QUOTED_SCALAR_STYLE:
      return YamlScalarStyle::Quoted;
    case YAML_LITERAL_SCALAR_STYLE:
    case YAML_FOLDED_SCALAR_STYLE:
      return YamlScalarStyle::Block;
    default:
      return YamlScalarStyle::Plain;
  }
}

std::string alias_bytes_exceeded(const YamlMark& mark) {
  return "repetition limit exceeded: aliases repeat more than " + std::to_string(kMaxYamlAliasBytes) +
         " bytes of text" + yaml_position_suffix(mark);
}

}  // namespace

// Turns the events of the first document into a tree. The tree is built without
// recursion; its depth is bounded, and an alias may only name a node that is complete,
// so the tree has no cycles.
class YamlBuilder {
 public:
  Result<YamlDocument> build(std::string_view text) {
    // A text holds at most about one node, one child and one byte of scalar text per
    // byte, and never more nodes than the bound. Reserving that much (for a text up to a layer's size) spares a large
    // document the copies of growing vectors; pages that are never written cost nothing.
    constexpr std::size_t kReservedAtMost = 1 << 20;
    const std::size_t reserved = std::min(text.size() + 2, kReservedAtMost);
    const std::size_t nodes = std::min(reserved, kMaxYamlNodes);
    document_.nodes_.reserve(nodes);
    document_.children_.reserve(nodes);
    pending_.reserve(nodes);
    document_.texts_.reserve(reserved);
    EventSource events(text);
    bool in_document = false;
    bool seen_document = false;
    for (;;) {
      auto next = events.next();
      if (!next) return fail(next.error());
      const yaml_event_t& event = **next;
      switch (event.type) {
        case YAML_STREAM_END_EVENT:
          return std::move(document_);
        case YAML_DOCUMENT_START_EVENT:
          if (seen_document) {
            return fail("deserializing from YAML containing more than one document is not supported");
          }
          seen_document = true;
          in_document = true;
          break;
        case YAML_DOCUMENT_END_EVENT:
          in_document = false;
          break;
        case YAML_SCALAR_EVENT:
        case YAML_ALIAS_EVENT:
        case YAML_SEQUENCE_START_EVENT:
        case YAML_MAPPING_START_EVENT:
        case YAML_SEQUENCE_END_EVENT:
        case YAML_MAPPING_END_EVENT:
          if (!in_document) return fail("invalid YAML: content outside a document");
          if (auto added = add(event); !added) return fail(added.error());
          break;
        default:
          break;
      }
    }
  }

 private:
  // A mapping or sequence whose end has not come yet; its finished children so far are
  // the ids from `first_pending` to the end of `pending_`.
  struct Open {
    YamlNodeId id;
    std::string anchor;
    std::size_t first_pending;
  };

  Status add(const yaml_event_t& event) {
    const YamlMark mark = to_mark(event.start_mark);
    switch (event.type) {
      case YAML_SCALAR_EVENT: {
        auto id = new_node(YamlNodeKind::Scalar, mark);
        if (!id) return fail(id.error());
        YamlNode& node = document_.nodes_[*id];
        node.style = style_of(event.data.scalar.style);
        store_tag(node, event.data.scalar.tag);
        node.value_offset = static_cast<std::uint32_t>(document_.texts_.size());
        node.value_size = static_cast<std::uint32_t>(event.data.scalar.length);
        node.scalar_bytes = node.value_size;
        document_.texts_.append(reinterpret_cast<const char*>(event.data.scalar.value),
                                event.data.scalar.length);
        complete(*id, text_of(event.data.scalar.anchor));
        return {};
      }
      case YAML_ALIAS_EVENT: {
        auto anchored = anchors_.find(text_of(event.data.alias.anchor));
        if (anchored == anchors_.end()) return fail("unknown anchor" + yaml_position_suffix(mark));
        // Each alias repeats its node's text at least once in any reading that reaches
        // it; stopping here spares building the rest of a document no reader would take.
        alias_bytes_ += document_.nodes_[anchored->second].scalar_bytes;
        if (alias_bytes_ > kMaxYamlAliasBytes) return fail(alias_bytes_exceeded(mark));
        auto id = new_node(YamlNodeKind::Alias, mark);
        if (!id) return fail(id.error());
        document_.nodes_[*id].target = anchored->second;
        complete(*id, "");
        return {};
      }
      case YAML_SEQUENCE_START_EVENT:
      case YAML_MAPPING_START_EVENT: {
        if (open_.size() >= kMaxYamlDepth)
          return fail("recursion limit exceeded" + yaml_position_suffix(mark));
        const bool sequence = event.type == YAML_SEQUENCE_START_EVENT;
        auto id = new_node(sequence ? YamlNodeKind::Sequence : YamlNodeKind::Mapping, mark);
        if (!id) return fail(id.error());
        store_tag(document_.nodes_[*id],
                  sequence ? event.data.sequence_start.tag : event.data.mapping_start.tag);
        open_.push_back(Open{*id, text_of(sequence ? event.data.sequence_start.anchor : event.data.mapping_start.anchor),
                             pending_.size()});
        return {};
      }
      default: {  // the end of the innermost open mapping or sequence
        if (open_.empty()) return fail("invalid YAML: unbalanced end of a collection");
        Open done = std::move(open_.back());
        open_.pop_back();
        YamlNode& node = document_.nodes_[done.id];
        const auto children = std::span(pending_).subspan(done.first_pending);
        node.first_child = static_cast<std::uint32_t>(document_.children_.size());
        node.child_count = static_cast<std::uint32_t>(children.size());
        std::uint64_t events = 2;
        std::uint64_t bytes = 0;
        for (YamlNodeId child : children) {
          events += document_.nodes_[child].event_count;
          bytes += document_.nodes_[child].scalar_bytes;
        }
        node.event_count = static_cast<std::uint32_t>(events);
        node.scalar_bytes = static_cast<std::uint32_t>(bytes);  // at most the texts' size
        document_.children_.insert(document_.children_.end(), children.begin(), children.end());
        pending_.resize(done.first_pending);
        document_.event_count_ += 1;
        complete(done.id, done.anchor);
        return {};
      }
    }
  }

  // The text is at most as long as the input; 0 when no tag.
  void store_tag(YamlNode& node, const yaml_char_t* tag) {
    if (tag == nullptr) return;
    const std::string_view text(reinterpret_cast<const char*>(tag));
    node.tag_offset = static_cast<std::uint32_t>(document_.texts_.size());
    node.tag_size = static_cast<std::uint32_t>(text.size());
    document_.texts_.append(text);
  }

  Result<YamlNodeId> new_node(YamlNodeKind kind, const YamlMark& mark) {
    // Node ids, offsets and event counts are 32-bit; no text a configuration reader
    // accepts comes near that.
    constexpr std::size_t kLimit = std::numeric_limits<std::uint32_t>::max() / 4;
    if (document_.nodes_.size() >= kLimit || document_.texts_.size() >= kLimit) {
      return fail("YAML document too large" + yaml_position_suffix(mark));
    }
    if (document_.nodes_.size() >= kMaxYamlNodes) {
      return fail("size limit exceeded: more than " + std::to_string(kMaxYamlNodes) +
                  " values (scalars, aliases, sequences and mappings)" + yaml_position_suffix(mark));
    }
    YamlNode node;
    node.kind = kind;
    node.mark = mark;
    document_.nodes_.push_back(node);
    document_.event_count_ += 1;
    return static_cast<YamlNodeId>(document_.nodes_.size() - 1);
  }

  // Hands a finished node to its parent (or makes it the root) and records its anchor.
  void complete(YamlNodeId id, std::string anchor) {
    if (open_.empty()) {
      document_.root_ = id;
    } else {
      pending_.push_back(id);
    }
    if (!anchor.empty()) anchors_[std::move(anchor)] = id;
  }

  YamlDocument document_;
  std::vector<Open> open_;
  std::vector<YamlNodeId> pending_;  // the finished children of every open collection, innermost last
  std::unordered_map<std::string, YamlNodeId> anchors_;
  std::size_t alias_bytes_ = 0;  // the text of the nodes the aliases so far name
};

static_assert(sizeof(YamlNode) <= 64, "a document holds a node for every event of its text");

Result<YamlDocument> parse_yaml_document(std::string_view text) { return YamlBuilder().build(text); }

YamlAliasResolver::YamlAliasResolver(const YamlDocument& document)
    : document_(document),
      alias_limit_(document.event_count() * kYamlRepetitionFactor),
      expansion_limit_(std::min(alias_limit_, kMaxYamlExpandedEvents)) {}

Result<YamlNodeId> YamlAliasResolver::resolve(YamlNodeId id) {
  const YamlNode& node = document_.node(id);
  if (node.kind != YamlNodeKind::Alias) return id;
  const YamlNode& target = document_.node(node.target);
  aliases_followed_ += 1;
  // Counting the expanded events and bytes too bounds the work and the copies that many
  // aliases of one large node could otherwise multiply into.
  events_expanded_ += target.event_count;
  bytes_expanded_ += target.scalar_bytes;
  if (aliases_followed_ > alias_limit_ || events_expanded_ > expansion_limit_) {
    return fail("repetition limit exceeded" + yaml_position_suffix(node.mark));
  }
  if (bytes_expanded_ > kMaxYamlAliasBytes) return fail(alias_bytes_exceeded(node.mark));
  return node.target;
}

}  // namespace vesk
