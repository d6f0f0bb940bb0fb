// The strict reader that maps one YAML document onto the configuration records.
//
// How this reader words and treats what YAML leaves open:
// - Integer type names in "expected ..." texts: "u32" for a stop rule's `times`, "u64" for
//   `timeout_ms`, `tool_calls` and `prompts`, "usize" for the byte sizes
//   `max_inject_bytes` and `max_bytes`.
// - Words for what was found, in "invalid type: {found}, expected ...": "unit value" (an
//   empty value or a null), "sequence", "map", "boolean `true`", "integer `<as written>`"
//   (signed and out-of-range forms too), "floating point `<as written>`" (YAML 1.2 core
//   floats, .inf and .nan included), and otherwise string "<text>" with quotes,
//   backslashes and control characters escaped so that the error stays on one line.
// - A well-formed unsigned number too large for its field gives "invalid value: integer
//   `N`, expected <type>" for every integer field, not only `times`.
// - Tags: a scalar tagged `!!str` or with the non-specific tag `!` reads as a quoted one
//   (text, never a number, boolean, null or empty value); every other tag is ignored.
// - Control characters in keys are escaped in paths and key names for the same reason.
#include "config/records.h"

#include <array>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <utility>

#include "platform/text.h"
#include "platform/yaml.h"

namespace vesk {
namespace {

enum class IntType { U32, U64, Usize };

std::string_view int_type_name(IntType type) {
  switch (type) {
    case IntType::U32:
      return "u32";
    case IntType::U64:
      return "u64";
    case IntType::Usize:
      return "usize";
  }
  return "u64";
}

std::uint64_t int_type_max(IntType type) {
  return type == IntType::U32 ? std::numeric_limits<std::uint32_t>::max()
                              : std::numeric_limits<std::uint64_t>::max();
}

// --- What a scalar means -------------------------------------------------------------

// A resolved node with its texts, and what the YAML layer says it means, at hand.
struct NodeView {
  const YamlNode* raw;
  YamlNodeKind kind;
  YamlScalarStyle style;
  YamlMark mark;
  std::string_view value;
  bool plain;  // see YamlDocument::is_plain
  bool null;   // see YamlDocument::is_null
};

bool is_plain(const NodeView& node) { return node.plain; }

// A key without a value, a dash without an item, or an empty plain scalar.
bool is_empty_value(const NodeView& node) { return node.plain && node.value.empty(); }

bool is_null(const NodeView& node) { return node.null; }

std::optional<bool> plain_boolean(const NodeView& node) {
  if (!is_plain(node)) return std::nullopt;
  const std::string_view v = node.value;
  if (v == "true" || v == "True" || v == "TRUE") return true;
  if (v == "false" || v == "False" || v == "FALSE") return false;
  return std::nullopt;
}

bool is_digit_of(char c, int base) {
  if (base == 16) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  }
  return c >= '0' && c < static_cast<char>('0' + base);
}

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Splits "0x1f" and friends into base and digits; decimal otherwise. Empty digits: not
// a number.
std::pair<int, std::string_view> number_base(std::string_view text) {
  if (text.size() >= 2 && text[0] == '0') {
    if (text[1] == 'x') return {16, text.substr(2)};
    if (text[1] == 'o') return {8, text.substr(2)};
    if (text[1] == 'b') return {2, text.substr(2)};
  }
  return {10, text};
}

bool all_digits(std::string_view digits, int base) {
  if (digits.empty()) return false;
  for (char c : digits) {
    if (!is_digit_of(c, base)) return false;
  }
  return true;
}

// An integer in any of the accepted forms, signed or not.
bool looks_like_integer(std::string_view text) {
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) text.remove_prefix(1);
  auto [base, digits] = number_base(text);
  return all_digits(digits, base);
}

// YAML 1.2 core floats: [-+]?(.d+|d+(.d*)?)([eE][-+]?d+)?, [-+]?.inf, .nan.
bool looks_like_float(std::string_view text) {
  if (text == ".nan" || text == ".NaN" || text == ".NAN") return true;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) text.remove_prefix(1);
  if (text == ".inf" || text == ".Inf" || text == ".INF") return true;
  std::size_t i = 0;
  auto digits = [&] {
    const std::size_t start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    return i - start;
  };
  if (i < text.size() && text[i] == '.') {
    ++i;
    if (digits() == 0) return false;
  } else {
    if (digits() == 0) return false;
    if (i < text.size() && text[i] == '.') {
      ++i;
      digits();
    }
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (digits() == 0) return false;
  }
  return i == text.size();
}

enum class Unsigned { NotANumber, Value, TooLarge };

// A plain unsigned number: decimal digits or the 0x, 0o and 0b forms, with an optional
// leading "+".
Unsigned parse_unsigned(const NodeView& node, std::uint64_t max, std::uint64_t& out) {
  if (!is_plain(node)) return Unsigned::NotANumber;
  std::string_view text = node.value;
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  auto [base, digits] = number_base(text);
  if (!all_digits(digits, base)) return Unsigned::NotANumber;
  std::uint64_t value = 0;
  for (char c : digits) {
    const auto d = static_cast<std::uint64_t>(digit_value(c));
    if (value > (max - d) / static_cast<std::uint64_t>(base)) return Unsigned::TooLarge;
    value = value * static_cast<std::uint64_t>(base) + d;
  }
  out = value;
  return Unsigned::Value;
}

// The found part of "invalid type: {}, expected {}".
std::string describe_found(const NodeView& node) {
  if (node.kind == YamlNodeKind::Sequence) return "sequence";
  if (node.kind == YamlNodeKind::Mapping) return "map";
  if (is_plain(node)) {
    if (is_empty_value(node) || is_null(node)) return "unit value";
    if (auto b = plain_boolean(node)) return *b ? "boolean `true`" : "boolean `false`";
    if (looks_like_integer(node.value)) return "integer `" + std::string(node.value) + "`";
    if (looks_like_float(node.value)) return "floating point `" + std::string(node.value) + "`";
  }
  return "string \"" + escape_control_characters(node.value, true) + "\"";
}

// --- Paths ------------------------------------------------------------------------------

// One step of the way from the document root to a node; lives on the reader's stack.
struct PathStep {
  const PathStep* parent = nullptr;
  std::string_view key;
  std::size_t index = 0;
  bool is_index = false;
};

std::string render_path(const PathStep* step) {
  std::vector<const PathStep*> steps;
  for (; step != nullptr; step = step->parent) steps.push_back(step);
  std::string out;
  for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
    if ((*it)->is_index) {
      out += '[' + std::to_string((*it)->index) + ']';
    } else {
      if (!out.empty()) out += '.';
      out += escape_control_characters((*it)->key, false);
    }
  }
  return out;
}

// --- Records ----------------------------------------------------------------------------

struct Field {
  std::string_view key;
  bool required;
};

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string expected_keys(std::span<const Field> fields) {
  std::string out;
  if (fields.size() >= 3) out = "one of ";
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += fields.size() == 2 ? " or " : ", ";
    out += '`';
    out += fields[i].key;
    out += '`';
  }
  return out;
}

constexpr std::array<Field, 11> kConfigFields{{{"reminders", false},
                                               {"sections", false},
                                               {"max_inject_bytes", false},
                                               {"profiles", false},
                                               {"default_profile", false},
                                               {"transitions", false},
                                               {"git", false},
                                               {"github", false},
                                               {"guards", false},
                                               {"agents", false},
                                               {"reviews", false}}};
constexpr std::array<Field, 3> kSectionFields{{{"name", true}, {"file", true}, {"refresh", false}}};
constexpr std::array<Field, 3> kReminderFields{{{"name", true}, {"every", true}, {"text", true}}};
constexpr std::array<Field, 2> kEveryFields{{{"tool_calls", false}, {"prompts", false}}};
constexpr std::array<Field, 9> kProfileFields{{{"base", false},
                                               {"sections", false},
                                               {"reminders", false},
                                               {"guards", false},
                                               {"stop", false},
                                               {"disable", false},
                                               {"max_inject_bytes", false},
                                               {"only", false},
                                               {"cadence", false}}};
constexpr std::array<Field, 2> kStopFields{{{"hold", true}, {"times", false}}};
constexpr std::array<Field, 1> kTransitionsFields{{{"agent_may_set", false}}};
constexpr std::array<Field, 6> kGuardFields{{{"name", true},
                                             {"tool", true},
                                             {"matches", false},
                                             {"field", false},
                                             {"unless", false},
                                             {"message", true}}};
constexpr std::array<Field, 6> kAgentFields{{{"name", true},
                                             {"context", false},
                                             {"runner", false},
                                             {"profile", false},
                                             {"env_passthrough", false},
                                             {"timeout_ms", false}}};
constexpr std::array<Field, 4> kGitHookFields{
    {{"name", true}, {"on", true}, {"command", true}, {"required", false}}};
constexpr std::array<Field, 5> kWorkflowFields{
    {{"name", true}, {"on", true}, {"branches", false}, {"runs_on", false}, {"steps", true}}};
constexpr std::array<Field, 5> kStepFields{
    {{"name", false}, {"command", false}, {"use_git", false}, {"uses", false}, {"with", false}}};
constexpr std::array<Field, 2> kHandlersConfigFields{{{"handlers", false}, {"profiles", false}}};
constexpr std::array<Field, 9> kHandlerFields{{{"name", true},
                                               {"events", true},
                                               {"command", true},
                                               {"every", false},
                                               {"timeout_ms", false},
                                               {"max_bytes", false},
                                               {"when", false},
                                               {"env_passthrough", false},
                                               {"blocks", false}}};
constexpr std::array<Field, 4> kWhenFields{
    {{"file_exists", false}, {"cwd_prefix", false}, {"branch_prefix", false}, {"env", false}}};

// Reads one document's tree. Every read_X takes the node to read, the path to it and the
// place to put the value; the first error ends the reading. A record reader names, in
// declaration order, one field reader per key (see read_record).
class RecordReader {
 public:
  explicit RecordReader(const YamlDocument& document) : document_(document), aliases_(document) {}

 private:
  using PathRef = const PathStep*;

  Status fail_at(PathRef path, std::string_view message, const YamlMark& mark) {
    std::string line = render_path(path);
    if (!line.empty()) line += ": ";
    line += message;
    line += yaml_position_suffix(mark);
    return fail(std::move(line));
  }

  Status invalid_type(PathRef path, const NodeView& found, std::string_view expected) {
    return fail_at(path, "invalid type: " + describe_found(found) + ", expected " + std::string(expected),
                   found.mark);
  }

  // The id of the node that `id` stands for, an alias followed. A resolved id resolves
  // to itself without using the repetition budget again.
  Result<YamlNodeId> resolve(YamlNodeId id) { return aliases_.resolve(id); }

  NodeView view(YamlNodeId id) const {
    const YamlNode& node = document_.node(id);
    return NodeView{&node,         node.kind, node.style, node.mark, document_.value(node), document_.is_plain(node),
                    document_.is_null(node)};
  }

  // The common walk of every record: entries in document order, then the first missing
  // required key in declaration order. `read_field(field, value, path)` reads the value
  // of the field at that place in `fields`.
  template <class ReadField>
  Status walk_record(YamlNodeId id, PathRef path, std::string_view record, std::span<const Field> fields,
                     bool skip_unknown, ReadField read_field) {
    const std::size_t n = fields.size();
    auto resolved = resolve(id);
    if (!resolved) return fail(resolved.error());
    const NodeView node = view(*resolved);
    std::uint32_t seen = 0;
    if (node.kind == YamlNodeKind::Mapping) {
      for (std::uint32_t i = 0; i + 1 < node.raw->child_count; i += 2) {
        auto key_id = resolve(document_.child(*node.raw, i));
        if (!key_id) return fail(key_id.error());
        const NodeView key = view(*key_id);
        if (key.kind != YamlNodeKind::Scalar) return invalid_type(path, key, "field identifier");
        std::size_t field = 0;
        while (field < n && fields[field].key != key.value) ++field;
        if (field == n) {
          if (skip_unknown) continue;
          return fail_at(path,
                         "unknown field `" + escape_control_characters(key.value, false) + "`, expected " +
                             expected_keys(fields),
                         key.mark);
        }
        const std::uint32_t bit = 1u << field;
        if ((seen & bit) != 0) {
          return fail_at(path, "duplicate field `" + std::string(fields[field].key) + "`", node.mark);
        }
        seen |= bit;
        const PathStep step{path, fields[field].key};
        if (auto read = read_field(field, document_.child(*node.raw, i + 1), &step); !read) return read;
      }
    } else if (!is_empty_value(node)) {
      return invalid_type(path, node, "struct " + std::string(record));
    }
    for (std::size_t field = 0; field < n; ++field) {
      if (fields[field].required && (seen & (1u << field)) == 0) {
        return fail_at(path, "missing field `" + std::string(fields[field].key) + "`", node.mark);
      }
    }
    return {};
  }

  // A record whose fields are read by `readers`, one per entry of `fields`, in the same order.
  template <std::size_t N, class... Readers>
  Status read_record(YamlNodeId id, PathRef path, std::string_view record, const std::array<Field, N>& fields,
                     bool skip_unknown, Readers... readers) {
    static_assert(sizeof...(Readers) == N, "one reader per field");
    return walk_record(id, path, record, fields, skip_unknown, [&](std::size_t field, YamlNodeId value, PathRef at) {
      Status read;
      std::size_t index = 0;
      ((index++ == field ? (void)(read = readers(value, at)) : (void)0), ...);
      return read;
    });
  }

  // An empty value or a null leaves `out` absent; anything else is read by `read`.
  template <class T, class Read>
  Status read_optional(YamlNodeId id, std::optional<T>& out, Read read) {
    auto resolved = resolve(id);
    if (!resolved) return fail(resolved.error());
    const NodeView node = view(*resolved);
    if (is_empty_value(node) || is_null(node)) return {};
    T value{};
    if (auto read_value = read(*resolved, value); !read_value) return read_value;
    out = std::move(value);
    return {};
  }

  // --- Values by type ---

  Status read_text(YamlNodeId id, PathRef path, std::string& out) {
    auto resolved = resolve(id);
    if (!resolved) return fail(resolved.error());
    const NodeView node = view(*resolved);
    if (node.kind != YamlNodeKind::Scalar) return invalid_type(path, node, "a string");
    out = node.value;
    return {};
  }

  // The name of a section, reminder or handler, which stands as written in the names of
  // its marker files: a NUL would cut the file name short and a `/` would lead into a
  // directory, so either could reach another entry's marker.
  Status read_entry_name(YamlNodeId id, PathRef path, std::string& out) {
    if (auto read = read_text(id, path, out); !read) return read;
    if (out.find_first_of(std::string_view("\0/", 2)) == std::string::npos) return {};
    auto resolved = resolve(id);
    if (!resolved) return fail(resolved.error());
    const NodeView node = view(*resolved);
    return fail_at(path,
                   "invalid value: " + describe_found(node) +
                       ", expected an entry name without a NUL or a `/`, since it names the entry's state files",
                   node.mark);
  }

  Status read_boolean(YamlNodeId id, PathRef path, bool& out) {
    auto resolved = resolve(id);
    if (!resolved) return fail(resolved.error());
    const NodeView node = view(*resolved);
    auto value = plain_boolean(node);
    if (!value) return invalid_type(path, node, "a boolean");
    out = *value;
    return {};
  }

  template <class T>
  Status read_integer(YamlNodeId id, PathRef path, IntType type, T& out) {
    auto resolved = resolve(id);
    if (!resolved) return fail(resolved.error());
    const NodeView node = view(*resolved);
    std::uint64_t value = 0;
    switch (parse_unsigned(node, int_type_max(type), value)) {
      case Unsigned::Value:
        out = static_cast<T>(value);
        return {};
      case Unsigned::TooLarge:
        return fail_at(path,
                       "invalid value: integer `" + std::string(node.value) + "`, expected " +
                           std::string(int_type_name(type)),
                       node.mark);
      case Unsigned::NotANumber:
        break;
    }
    return invalid_type(path, node, int_type_name(type));
  }

  // A list whose items are read by `read_item`.
  template <class T>
  Status read_list(YamlNodeId id, PathRef path, std::vector<T>& out,
                   Status (RecordReader::*read_item)(YamlNodeId, PathRef, T&)) {
    auto resolved = resolve(id);
    if (!resolved) return fail(resolved.error());
    const NodeView node = view(*resolved);
    out.clear();
    if (is_empty_value(node)) return {};
    if (node.kind != YamlNodeKind::Sequence) return invalid_type(path, node, "a sequence");
    out.reserve(node.raw->child_count);
    for (std::uint32_t i = 0; i < node.raw->child_count; ++i) {
      const PathStep step{path, {}, i, true};
      T item{};
      if (auto read = (this->*read_item)(document_.child(*node.raw, i), &step, item); !read) return read;
      out.push_back(std::move(item));
    }
    return {};
  }

  // A map with text keys whose values are read by `read_value`; a repeated key keeps the
  // later value.
  template <class T>
  Status read_map(YamlNodeId id, PathRef path, std::map<std::string, T>& out,
                  Status (RecordReader::*read_value)(YamlNodeId, PathRef, T&)) {
    auto resolved = resolve(id);
    if (!resolved) return fail(resolved.error());
    const NodeView node = view(*resolved);
    out.clear();
    if (is_empty_value(node)) return {};
    if (node.kind != YamlNodeKind::Mapping) return invalid_type(path, node, "a map");
    for (std::uint32_t i = 0; i + 1 < node.raw->child_count; i += 2) {
      auto key_id = resolve(document_.child(*node.raw, i));
      if (!key_id) return fail(key_id.error());
      const NodeView key = view(*key_id);
      if (key.kind != YamlNodeKind::Scalar) return invalid_type(path, key, "a string");
      const PathStep step{path, key.value};
      T value{};
      if (auto read = (this->*read_value)(document_.child(*node.raw, i + 1), &step, value); !read)
        return read;
      out.insert_or_assign(std::string(key.value), std::move(value));
    }
    return {};
  }

  // --- Field readers: one per key of a record, bound to the field they fill ---

  auto text(std::string& out) {
    return [this, &out](YamlNodeId id, PathRef path) { return read_text(id, path, out); };
  }
  auto optional_text(std::optional<std::string>& out) {
    return [this, &out](YamlNodeId id, PathRef path) {
      return read_optional(id, out,
                           [&](YamlNodeId v, std::string& text) { return read_text(v, path, text); });
    };
  }
  auto entry_name(std::string& out) {
    return [this, &out](YamlNodeId id, PathRef path) { return read_entry_name(id, path, out); };
  }
  auto boolean(bool& out) {
    return [this, &out](YamlNodeId id, PathRef path) { return read_boolean(id, path, out); };
  }
  template <class T>
  auto integer(T& out, IntType type) {
    return [this, &out, type](YamlNodeId id, PathRef path) { return read_integer(id, path, type, out); };
  }
  template <class T>
  auto optional_integer(std::optional<T>& out, IntType type) {
    return [this, &out, type](YamlNodeId id, PathRef path) {
      return read_optional(id, out,
                           [&](YamlNodeId v, T& value) { return read_integer(v, path, type, value); });
    };
  }
  template <class T>
  auto list(std::vector<T>& out, Status (RecordReader::*read_item)(YamlNodeId, PathRef, T&)) {
    return
        [this, &out, read_item](YamlNodeId id, PathRef path) { return read_list(id, path, out, read_item); };
  }
  auto texts(std::vector<std::string>& out) { return list(out, &RecordReader::read_text); }
  template <class T>
  auto optional_list(std::optional<std::vector<T>>& out,
                     Status (RecordReader::*read_item)(YamlNodeId, PathRef, T&)) {
    return [this, &out, read_item](YamlNodeId id, PathRef path) {
      return read_optional(
          id, out, [&](YamlNodeId v, std::vector<T>& items) { return read_list(v, path, items, read_item); });
    };
  }
  template <class T>
  auto map(std::map<std::string, T>& out, Status (RecordReader::*read_value)(YamlNodeId, PathRef, T&)) {
    return
        [this, &out, read_value](YamlNodeId id, PathRef path) { return read_map(id, path, out, read_value); };
  }
  template <class T>
  auto record(T& out, Status (RecordReader::*read)(YamlNodeId, PathRef, T&)) {
    return [this, &out, read](YamlNodeId id, PathRef path) { return (this->*read)(id, path, out); };
  }
  template <class T>
  auto optional_record(std::optional<T>& out, Status (RecordReader::*read)(YamlNodeId, PathRef, T&)) {
    return [this, &out, read](YamlNodeId id, PathRef path) {
      return read_optional(id, out, [&](YamlNodeId v, T& value) { return (this->*read)(v, path, value); });
    };
  }

  // --- The records ---

  Status read_every(YamlNodeId id, PathRef path, Every& out) {
    return read_record(id, path, "Every", kEveryFields, true, optional_integer(out.tool_calls, IntType::U64),
                       optional_integer(out.prompts, IntType::U64));
  }

  Status read_section(YamlNodeId id, PathRef path, Section& out) {
    return read_record(id, path, "Section", kSectionFields, false, entry_name(out.name), text(out.file),
                       record(out.refresh, &RecordReader::read_every));
  }

  Status read_reminder(YamlNodeId id, PathRef path, Reminder& out) {
    return read_record(id, path, "Reminder", kReminderFields, false, entry_name(out.name),
                       record(out.every, &RecordReader::read_every), text(out.text));
  }

  Status read_profile(YamlNodeId id, PathRef path, Profile& out) {
    return read_record(
        id, path, "Profile", kProfileFields, false, boolean(out.base),
        list(out.sections, &RecordReader::read_section), list(out.reminders, &RecordReader::read_reminder),
        list(out.guards, &RecordReader::read_guard), optional_record(out.stop, &RecordReader::read_stop),
        texts(out.disable), optional_integer(out.max_inject_bytes, IntType::Usize),
        optional_list(out.only, &RecordReader::read_text), map(out.cadence, &RecordReader::read_every));
  }

  Status read_stop(YamlNodeId id, PathRef path, Stop& out) {
    return read_record(id, path, "Stop", kStopFields, false, text(out.hold),
                       optional_integer(out.times, IntType::U32));
  }

  Status read_transitions(YamlNodeId id, PathRef path, Transitions& out) {
    return read_record(id, path, "Transitions", kTransitionsFields, false, texts(out.agent_may_set));
  }

  Status read_guard(YamlNodeId id, PathRef path, Guard& out) {
    return read_record(id, path, "Guard", kGuardFields, false, text(out.name), text(out.tool),
                       optional_text(out.matches), text(out.field), optional_text(out.unless),
                       text(out.message));
  }

  Status read_agent(YamlNodeId id, PathRef path, Agent& out) {
    return read_record(id, path, "Agent", kAgentFields, false, text(out.name), texts(out.context),
                       texts(out.runner), optional_text(out.profile), texts(out.env_passthrough),
                       integer(out.timeout_ms, IntType::U64));
  }

  Status read_git_hook(YamlNodeId id, PathRef path, GitHook& out) {
    return read_record(id, path, "GitHook", kGitHookFields, false, text(out.name), texts(out.on),
                       texts(out.command), boolean(out.required));
  }

  Status read_workflow(YamlNodeId id, PathRef path, Workflow& out) {
    return read_record(id, path, "Workflow", kWorkflowFields, false, text(out.name), texts(out.on),
                       texts(out.branches), text(out.runs_on), list(out.steps, &RecordReader::read_step));
  }

  Status read_step(YamlNodeId id, PathRef path, Step& out) {
    return read_record(id, path, "Step", kStepFields, false, optional_text(out.name), texts(out.command),
                       optional_text(out.use_git), optional_text(out.uses),
                       map(out.with, &RecordReader::read_text));
  }

  Status read_handler(YamlNodeId id, PathRef path, Handler& out) {
    return read_record(
        id, path, "Handler", kHandlerFields, false, entry_name(out.name), texts(out.events), texts(out.command),
        record(out.every, &RecordReader::read_every), optional_integer(out.timeout_ms, IntType::U64),
        optional_integer(out.max_bytes, IntType::Usize), optional_record(out.when, &RecordReader::read_when),
        texts(out.env_passthrough), boolean(out.blocks));
  }

  Status read_handler_list(YamlNodeId id, PathRef path, std::vector<Handler>& out) {
    return read_list(id, path, out, &RecordReader::read_handler);
  }

  Status read_when(YamlNodeId id, PathRef path, When& out) {
    return read_record(id, path, "When", kWhenFields, false, optional_text(out.file_exists),
                       optional_text(out.cwd_prefix), optional_text(out.branch_prefix),
                       map(out.env, &RecordReader::read_text));
  }

 public:
  // The roots. Defined last: they use the field readers above, whose types are
  // deduced.
  Status read_config(YamlNodeId id, const PathStep* path, Config& out) {
    return read_record(
        id, path, "Config", kConfigFields, false, list(out.reminders, &RecordReader::read_reminder),
        list(out.sections, &RecordReader::read_section), integer(out.max_inject_bytes, IntType::Usize),
        map(out.profiles, &RecordReader::read_profile), optional_text(out.default_profile),
        optional_record(out.transitions, &RecordReader::read_transitions),
        list(out.git, &RecordReader::read_git_hook), list(out.github, &RecordReader::read_workflow),
        list(out.guards, &RecordReader::read_guard), list(out.agents, &RecordReader::read_agent),
        optional_list(out.reviews, &RecordReader::read_text));
  }

  // Optional text fields with every other key skipped; a null reads as no entries.
  Status read_text_fields(YamlNodeId id, std::string_view record, std::span<const Field> fields,
                          std::vector<std::optional<std::string>>& out) {
    out.assign(fields.size(), std::nullopt);
    auto resolved = resolve(id);
    if (!resolved) return fail(resolved.error());
    if (is_null(view(*resolved))) return {};
    return walk_record(*resolved, nullptr, record, fields, true, [&](std::size_t field, YamlNodeId value, PathRef at) {
      return read_optional(value, out[field], [&](YamlNodeId text, std::string& into) { return read_text(text, at, into); });
    });
  }

  Status read_handlers_config(YamlNodeId id, const PathStep* path, HandlersConfig& out) {
    return read_record(id, path, "HandlersConfig", kHandlersConfigFields, false,
                       list(out.handlers, &RecordReader::read_handler),
                       map(out.profiles, &RecordReader::read_handler_list));
  }

 private:
  const YamlDocument& document_;
  YamlAliasResolver aliases_;
};

template <class Root, class ReadRoot>
Result<Root> read_document(std::string_view text, ReadRoot read_root) {
  auto document = parse_yaml_document(text);
  if (!document) return fail(document.error());
  Root root;
  if (auto id = document->root()) {
    RecordReader reader(*document);
    if (auto read = read_root(reader, *id, root); !read) return fail(read.error());
  }
  return root;
}

}  // namespace

Result<Config> read_config_yaml(std::string_view text) {
  return read_document<Config>(text, [](RecordReader& reader, YamlNodeId id, Config& out) {
    return reader.read_config(id, nullptr, out);
  });
}

Result<std::vector<std::optional<std::string>>> read_text_fields(std::string_view text, std::string_view record,
                                                                 std::span<const std::string_view> keys) {
  std::vector<Field> fields;
  fields.reserve(keys.size());
  for (std::string_view key : keys) fields.push_back(Field{key, false});
  auto values = read_document<std::vector<std::optional<std::string>>>(
      text, [&](RecordReader& reader, YamlNodeId id, std::vector<std::optional<std::string>>& out) {
        return reader.read_text_fields(id, record, fields, out);
      });
  if (values) values->resize(keys.size());
  return values;
}

Result<HandlersConfig> read_handlers_yaml(std::string_view text) {
  return read_document<HandlersConfig>(text, [](RecordReader& reader, YamlNodeId id, HandlersConfig& out) {
    return reader.read_handlers_config(id, nullptr, out);
  });
}

}  // namespace vesk
