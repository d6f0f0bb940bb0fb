#include "state/ledger.h"

#include <cstdint>
#include <cstring>

#include "platform/files.h"
#include "platform/text.h"
#include "state/state_file.h"

namespace vesk {
namespace {

constexpr std::string_view kPromptLine = R"({"unit":"prompts"})";
constexpr std::string_view kBareToolCallLine = R"({"unit":"tool_calls"})";
constexpr std::string_view kToolCallHead = R"({"id":")";
constexpr std::string_view kToolCallTail = R"(","unit":"tool_calls"})";

// Calls `visit` with each line of the text, "\r\n" endings made "\n"; a last line
// without "\n" is still a line.
template <class Visit>
void for_each_line(std::string_view text, Visit&& visit) {
  std::size_t start = 0;
  while (start < text.size()) {
    const void* found = std::memchr(text.data() + start, '\n', text.size() - start);
    std::size_t end = found ? static_cast<std::size_t>(static_cast<const char*>(found) - text.data()) : text.size();
    std::string_view line = text.substr(start, end - start);
    if (found && line.ends_with('\r')) line.remove_suffix(1);
    visit(line);
    start = end + 1;
  }
}

// True when a byte of the word is below 0x20, a quote, a backslash or non-ASCII.
bool word_needs_care(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  auto has_zero = [](std::uint64_t w) { return (w - kOnes) & ~w & kHigh; };
  return ((word - kOnes * 0x20) & ~word & kHigh) | has_zero(word ^ (kOnes * '"')) |
         has_zero(word ^ (kOnes * '\\')) | (word & kHigh);
}

// The id of a canonical tool-call line when its text needs no decoding: no quote,
// backslash or control character. Anything else goes to the full parser.
bool plain_json_string(std::string_view s) {
  std::size_t i = 0;
  // Ids are mostly ASCII letters and digits: test eight bytes at a time.
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, s.data() + i, 8);
    if (word_needs_care(word)) break;
  }
  bool ascii = true;
  for (; i < s.size(); ++i) {
    auto u = static_cast<unsigned char>(s[i]);
    if (u < 0x20 || u == '"' || u == '\\') return false;
    if (u >= 0x80) ascii = false;
  }
  return ascii || is_valid_utf8(s);
}

LedgerLine classify_parsed(const Json& value, std::string* scratch) {
  LedgerLine line;
  if (!value.is_object()) return line;
  auto unit = value.find("unit");
  if (unit == value.end() || !unit->is_string()) return line;
  const auto& word = unit->get_ref<const std::string&>();
  if (word == "prompts") {
    line.unit = LedgerUnit::Prompt;
  } else if (word == "tool_calls") {
    line.unit = LedgerUnit::ToolCall;
    auto id = value.find("id");
    if (id != value.end() && id->is_string()) {
      *scratch = id->get_ref<const std::string&>();
      line.has_id = true;
      line.id = *scratch;
    }
  }
  return line;
}

// The ledger's text, or empty when it is missing, unreadable or not UTF-8 anywhere.
std::string read_ledger_text(const StateDir& state, std::string_view session) {
  return state_file::read_text(get_ledger_path(state, session), state_file::kNoLimit).value_or("");
}

// The ledger as the counting step sees it under the lock.
struct LockedLedger {
  std::string text;             // empty when unreadable or not UTF-8
  bool ends_mid_line = false;  // the last line has no "\n" (a cut write, or a hand edit)
};

LockedLedger read_locked_ledger(const StateDir& state, std::string_view session) {
  LockedLedger ledger;
  auto bytes = read_small_file(get_ledger_path(state, session), state_file::kNoLimit);
  if (!bytes) return ledger;
  ledger.ends_mid_line = !bytes->empty() && bytes->back() != '\n';
  if (is_valid_utf8(*bytes)) ledger.text = std::move(*bytes);
  return ledger;
}

// Appends the entry on a line of its own: after a last line without "\n" a line break
// comes first, so that the new entry is not glued to it and lost with it.
Status append_counted_entry(const StateDir& state, std::string_view session, const LockedLedger& ledger,
                            const Json& value) {
  if (!ledger.ends_mid_line) return append_ledger_entry(state, session, value);
  if (auto made = make_directories(resolve_session_dir(state, session)); !made) return made;
  return state_file::append_line(get_ledger_path(state, session), "\n" + dump_compact(value));
}

template <class Visit>
void for_each_ledger_line(std::string_view text, Visit&& visit) {
  std::string scratch;
  for_each_line(text, [&](std::string_view line) { visit(classify_ledger_line(line, &scratch)); });
}

LedgerCounts count_units(std::string_view text) {
  LedgerCounts counts;
  for_each_ledger_line(text, [&](const LedgerLine& line) {
    if (line.unit == LedgerUnit::Prompt) ++counts.prompts;
    if (line.unit == LedgerUnit::ToolCall) ++counts.tool_calls;
  });
  return counts;
}

// The session directory and the ledger lock, taken in this order.
Result<FileLock> lock_ledger(const StateDir& state, std::string_view session) {
  std::string dir = resolve_session_dir(state, session);
  if (auto made = make_directories(dir); !made) return fail(made.error());
  return FileLock::acquire(join_path(dir, "ledger.lock"));
}

}  // namespace

LedgerLine classify_ledger_line(std::string_view line, std::string* scratch) {
  if (line == kPromptLine) return {LedgerUnit::Prompt, false, {}};
  if (line == kBareToolCallLine) return {LedgerUnit::ToolCall, false, {}};
  if (line.size() >= kToolCallHead.size() + kToolCallTail.size() && line.starts_with(kToolCallHead) &&
      line.ends_with(kToolCallTail)) {
    std::string_view id = line.substr(kToolCallHead.size(), line.size() - kToolCallHead.size() - kToolCallTail.size());
    if (plain_json_string(id)) return {LedgerUnit::ToolCall, true, id};
  }
  auto value = parse_json(line);
  if (!value) return {};
  return classify_parsed(*value, scratch);
}

std::string get_ledger_path(const StateDir& state, std::string_view session) {
  return join_path(resolve_session_dir(state, session), "ledger.jsonl");
}

std::vector<Json> parse_jsonl_lines(std::string_view text) {
  std::vector<Json> values;
  for_each_line(text, [&](std::string_view line) {
    if (auto value = parse_json(line)) values.push_back(std::move(*value));
  });
  return values;
}

std::vector<Json> read_ledger(const StateDir& state, std::string_view session) {
  return parse_jsonl_lines(read_ledger_text(state, session));
}

Status append_ledger_entry(const StateDir& state, std::string_view session, const Json& value) {
  if (auto made = make_directories(resolve_session_dir(state, session)); !made) return made;
  return state_file::append_line(get_ledger_path(state, session), dump_compact(value));
}

Result<std::uint64_t> record_prompt(const StateDir& state, std::string_view session) {
  auto lock = lock_ledger(state, session);
  if (!lock) return fail(lock.error());
  LockedLedger ledger = read_locked_ledger(state, session);
  std::uint64_t prompts = count_units(ledger.text).prompts;
  if (auto appended = append_counted_entry(state, session, ledger, Json{{"unit", "prompts"}}); !appended) {
    return fail(appended.error());
  }
  return prompts + 1;
}

ToolCallOutcome record_tool_call(const StateDir& state, std::string_view session, std::string_view tool_use_id) {
  auto lock = lock_ledger(state, session);
  if (!lock) return {ToolCallOutcome::Failed, 0, lock.error()};
  LockedLedger ledger = read_locked_ledger(state, session);
  std::uint64_t tool_calls = 0;
  bool duplicate = false;
  for_each_ledger_line(ledger.text, [&](const LedgerLine& line) {
    if (line.unit != LedgerUnit::ToolCall) return;
    ++tool_calls;
    if (line.has_id && line.id == tool_use_id) duplicate = true;
  });
  if (duplicate) return {ToolCallOutcome::Duplicate, 0, {}};
  Json entry = Json::object();
  entry["id"] = std::string(tool_use_id);
  entry["unit"] = "tool_calls";
  if (auto appended = append_counted_entry(state, session, ledger, entry); !appended) {
    return {ToolCallOutcome::Failed, 0, appended.error()};
  }
  return {ToolCallOutcome::Counted, tool_calls + 1, {}};
}

LedgerCounts count_ledger_units(const StateDir& state, std::string_view session) {
  return count_units(read_ledger_text(state, session));
}

}  // namespace vesk
