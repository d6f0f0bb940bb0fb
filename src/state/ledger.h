// The ledger: the session's only counter, one appended line per counted prompt or
// tool call, recounted from the whole file on every call.
//
// Counting holds an exclusive flock on "ledger.lock" around read, duplicate test,
// count and append, so racing hook processes of one session never share a count.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.h"
#include "platform/result.h"
#include "state/state_dir.h"

namespace vesk {

struct LedgerCounts {
  std::uint64_t tool_calls = 0;
  std::uint64_t prompts = 0;

  bool operator==(const LedgerCounts&) const = default;
};

struct ToolCallOutcome {
  enum Kind { Duplicate, Counted, Failed };
  Kind kind = Failed;
  std::uint64_t count = 0;  // the new tool-call count, for Counted
  std::string error;        // the I/O error, for Failed
};

// Appends {"unit":"prompts"} and answers the new prompt count.
Result<std::uint64_t> record_prompt(const StateDir& state, std::string_view session);

// Appends {"id":…,"unit":"tool_calls"} unless that id was already counted.
ToolCallOutcome record_tool_call(const StateDir& state, std::string_view session,
                                 std::string_view tool_use_id);

// Reads without the lock; a missing, unreadable or non-UTF-8 ledger counts zero.
LedgerCounts count_ledger_units(const StateDir& state, std::string_view session);

// The values of the ledger's lines that parse, in file order.
std::vector<Json> read_ledger(const StateDir& state, std::string_view session);

// One compact line, written with one append; callers hold the ledger lock.
Status append_ledger_entry(const StateDir& state, std::string_view session, const Json& value);

// The ledger's file name in a session directory.
inline constexpr std::string_view kLedgerFileName = "ledger.jsonl";
std::string get_ledger_path(const StateDir& state, std::string_view session);

// One value per "\n"-separated line that parses as exactly one JSON value ("\r\n"
// endings allowed); other lines are skipped.
std::vector<Json> parse_jsonl_lines(std::string_view text);

// How one ledger line counts. Exposed so that the fast path for the canonical line
// forms can be checked against the full parse.
enum class LedgerUnit { None, Prompt, ToolCall };

struct LedgerLine {
  LedgerUnit unit = LedgerUnit::None;
  bool has_id = false;
  std::string_view id;  // points into the line, or into the scratch string
};

// Classifies one line (without its line ending) exactly as parse_json would see it;
// `scratch` holds a decoded id when the line needed the full parser.
LedgerLine classify_ledger_line(std::string_view line, std::string* scratch);

}  // namespace vesk
