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

// Cuts text fed in pieces into lines at "\n"; a "\r" just before a "\n" is dropped, and
// a last line without "\n" is still a line. A line may straddle pieces.
class LineSplitter {
 public:
  template <class Visit>
  void feed(std::string_view chunk, Visit&& visit) {
    while (!chunk.empty()) {
      const void* found = std::memchr(chunk.data(), '\n', chunk.size());
      if (found == nullptr) {
        partial_.append(chunk);
        return;
      }
      std::size_t end = static_cast<std::size_t>(static_cast<const char*>(found) - chunk.data());
      std::string_view line = chunk.substr(0, end);
      if (!partial_.empty()) {
        partial_.append(line);
        line = partial_;
      }
      if (line.ends_with('\r')) line.remove_suffix(1);
      visit(line);
      partial_.clear();
      chunk.remove_prefix(end + 1);
    }
  }

  // The last line, when the text did not end with "\n".
  template <class Visit>
  void finish(Visit&& visit) {
    if (!partial_.empty()) visit(std::string_view(partial_));
    partial_.clear();
  }

 private:
  std::string partial_;
};

// Calls `visit` with each line of a whole text.
template <class Visit>
void for_each_line(std::string_view text, Visit&& visit) {
  LineSplitter lines;
  lines.feed(text, visit);
  lines.finish(visit);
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

// Classifies one line and says whether it is UTF-8: a canonical line is known to
// be (its only free part is checked); any other line is checked whole.
LedgerLine classify_checked(std::string_view line, std::string* scratch, bool* utf8) {
  if (line == kPromptLine) return {LedgerUnit::Prompt, false, {}};
  if (line == kBareToolCallLine) return {LedgerUnit::ToolCall, false, {}};
  if (line.size() >= kToolCallHead.size() + kToolCallTail.size() && line.starts_with(kToolCallHead) &&
      line.ends_with(kToolCallTail)) {
    std::string_view id = line.substr(kToolCallHead.size(), line.size() - kToolCallHead.size() - kToolCallTail.size());
    if (plain_json_string(id)) return {LedgerUnit::ToolCall, true, id};
  }
  *utf8 = is_valid_utf8(line);
  if (!*utf8) return {};
  auto value = parse_json(line);
  if (!value) return {};
  return classify_parsed(*value, scratch);
}

// One pass over the ledger file: `visit` sees every line's LedgerLine. The ledger
// counts only when `valid` (readable, and UTF-8 in every line, hence as a whole).
struct LedgerPass {
  bool valid = false;
  bool ends_mid_line = false;  // the last line has no "\n" (a cut write, or a hand edit)
};

// Small chunks keep the pages that a pass touches few and warm.
constexpr std::size_t kLedgerChunkBytes = 65536;

template <class Visit>
LedgerPass scan_ledger(const StateDir& state, std::string_view session, Visit&& visit) {
  LedgerPass pass;
  bool all_utf8 = true;
  char last_byte = '\n';
  std::string scratch;
  LineSplitter lines;
  auto on_line = [&](std::string_view line) {
    bool line_utf8 = true;
    LedgerLine counted = classify_checked(line, &scratch, &line_utf8);
    if (!line_utf8) all_utf8 = false;
    if (all_utf8) visit(counted);
  };
  auto read = read_regular_file_chunks(get_ledger_path(state, session), kLedgerChunkBytes,
                                       [&](std::string_view chunk) {
                                         last_byte = chunk.back();
                                         lines.feed(chunk, on_line);
                                       });
  lines.finish(on_line);
  pass.ends_mid_line = last_byte != '\n';
  pass.valid = read.has_value() && all_utf8;
  return pass;
}

// Appends the entry on a line of its own: after a last line without "\n" a line break
// comes first, so that the new entry is not glued to it and lost with it.
Status append_counted_entry(const StateDir& state, std::string_view session, const LedgerPass& pass,
                            const Json& value) {
  if (!pass.ends_mid_line) return append_ledger_entry(state, session, value);
  if (auto made = state_file::make_directory(state, session); !made) return made;
  std::string record(1, '\n');
  record.append(dump_compact(value));
  return state_file::append_line(get_ledger_path(state, session), record);
}

// The session directory and the ledger lock, taken in this order.
Result<FileLock> lock_ledger(const StateDir& state, std::string_view session) {
  if (auto made = state_file::make_directory(state, session); !made) return fail(made.error());
  return state_file::lock(join_path(resolve_session_dir(state, session), "ledger.lock"));
}

}  // namespace

LedgerLine classify_ledger_line(std::string_view line, std::string* scratch) {
  bool utf8 = true;
  return classify_checked(line, scratch, &utf8);
}

std::string get_ledger_path(const StateDir& state, std::string_view session) {
  return join_path(resolve_session_dir(state, session), kLedgerFileName);
}

std::vector<Json> parse_jsonl_lines(std::string_view text) {
  std::vector<Json> values;
  for_each_line(text, [&](std::string_view line) {
    if (auto value = parse_json(line)) values.push_back(std::move(*value));
  });
  return values;
}

std::vector<Json> read_ledger(const StateDir& state, std::string_view session) {
  auto text = state_file::read_text(get_ledger_path(state, session), state_file::kNoLimit);
  if (!text) return {};
  return parse_jsonl_lines(*text);
}

Status append_ledger_entry(const StateDir& state, std::string_view session, const Json& value) {
  if (auto made = state_file::make_directory(state, session); !made) return made;
  return state_file::append_line(get_ledger_path(state, session), dump_compact(value));
}

Result<std::uint64_t> record_prompt(const StateDir& state, std::string_view session) {
  auto lock = lock_ledger(state, session);
  if (!lock) return fail(lock.error());
  std::uint64_t prompts = 0;
  LedgerPass pass = scan_ledger(state, session, [&](const LedgerLine& line) {
    if (line.unit == LedgerUnit::Prompt) ++prompts;
  });
  if (!pass.valid) prompts = 0;
  if (auto appended = append_counted_entry(state, session, pass, Json{{"unit", "prompts"}}); !appended) {
    return fail(appended.error());
  }
  return prompts + 1;
}

ToolCallOutcome record_tool_call(const StateDir& state, std::string_view session, std::string_view tool_use_id) {
  auto lock = lock_ledger(state, session);
  if (!lock) return {ToolCallOutcome::Failed, 0, lock.error()};
  std::uint64_t tool_calls = 0;
  bool duplicate = false;
  LedgerPass pass = scan_ledger(state, session, [&](const LedgerLine& line) {
    if (line.unit != LedgerUnit::ToolCall) return;
    ++tool_calls;
    if (line.has_id && line.id == tool_use_id) duplicate = true;
  });
  if (!pass.valid) {
    tool_calls = 0;
    duplicate = false;
  }
  if (duplicate) return {ToolCallOutcome::Duplicate, 0, {}};
  Json entry = Json::object();
  entry["id"] = std::string(tool_use_id);
  entry["unit"] = "tool_calls";
  if (auto appended = append_counted_entry(state, session, pass, entry); !appended) {
    return {ToolCallOutcome::Failed, 0, appended.error()};
  }
  return {ToolCallOutcome::Counted, tool_calls + 1, {}};
}

LedgerCounts count_ledger_units(const StateDir& state, std::string_view session) {
  LedgerCounts counts;
  LedgerPass pass = scan_ledger(state, session, [&](const LedgerLine& line) {
    if (line.unit == LedgerUnit::Prompt) ++counts.prompts;
    if (line.unit == LedgerUnit::ToolCall) ++counts.tool_calls;
  });
  return pass.valid ? counts : LedgerCounts{};
}

}  // namespace vesk
