/*
 * Exercises the ledger through its public calls: each test writes or builds a ledger file in a
 * `TempState` directory, calls `record_prompt`, `record_tool_call`, `count_ledger_units`,
 * `read_ledger` or `parse_jsonl_lines`, and checks both the answers and the exact bytes left on
 * disk. Hand-written and randomly assembled files check that the chunked, fast-path scan counts
 * exactly as a whole-text, line-by-line parse does. The race tests run real processes through
 * `test::race` to check that the lock turns read, count and append into one step. The speed test
 * only records its timing as a test property and asserts only the counts.
 */
#include "state/ledger.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <set>

#include "platform/files.h"
#include "platform/text.h"
#include "state/state_test_support.h"

namespace vesk {
namespace {

using test::TempState;

// Folds kind and count into one string so that a failed `EXPECT_EQ` shows both at once; the error
// text of a Failed outcome is dropped.
std::string outcome_text(const ToolCallOutcome& outcome) {
  switch (outcome.kind) {
    case ToolCallOutcome::Duplicate:
      return "duplicate";
    case ToolCallOutcome::Counted:
      return "counted " + std::to_string(outcome.count);
    case ToolCallOutcome::Failed:
      return "failed";
  }
  return "?";
}

// `LedgerCounts{0, 2}` means no tool calls and two prompts, because `tool_calls` is the first
// field. The lock file is created empty and left in place.
TEST(Ledger, FirstPromptCreatesTheSessionFiles) {
  TempState t;
  EXPECT_EQ(record_prompt(t.state, "s1"), 1u);
  EXPECT_EQ(t.read(t.file("s1", "ledger.jsonl")), "{\"unit\":\"prompts\"}\n");
  EXPECT_EQ(t.read(t.file("s1", "ledger.lock")), "");
  EXPECT_EQ(record_prompt(t.state, "s1"), 2u);
  EXPECT_EQ(count_ledger_units(t.state, "s1"), (LedgerCounts{0, 2}));
}

// A duplicate appends nothing, so the next new id is counted 2, not 3. The empty string is an id
// like any other: it is counted once and then found as a duplicate.
TEST(Ledger, ToolCallsCountOncePerId) {
  TempState t;
  EXPECT_EQ(outcome_text(record_tool_call(t.state, "s", "toolu_1")), "counted 1");
  EXPECT_EQ(outcome_text(record_tool_call(t.state, "s", "toolu_1")), "duplicate");
  EXPECT_EQ(outcome_text(record_tool_call(t.state, "s", "toolu_2")), "counted 2");
  EXPECT_EQ(outcome_text(record_tool_call(t.state, "s", "")), "counted 3");
  EXPECT_EQ(outcome_text(record_tool_call(t.state, "s", "")), "duplicate");
  EXPECT_EQ(t.read(t.file("s", "ledger.jsonl")),
            "{\"id\":\"toolu_1\",\"unit\":\"tool_calls\"}\n"
            "{\"id\":\"toolu_2\",\"unit\":\"tool_calls\"}\n"
            "{\"id\":\"\",\"unit\":\"tool_calls\"}\n");
  // Another session counts the same id on its own.
  EXPECT_EQ(outcome_text(record_tool_call(t.state, "other", "toolu_1")), "counted 1");
}

// Ids holding a quote, backslash or control byte fail the fast check and go through the full
// parser, which decodes them before comparing. The id with the é and the 0x7F byte is written raw
// and still takes the fast path, because neither byte is below 0x20 and the id is valid UTF-8.
TEST(Ledger, IdsThatNeedEscapesAreWrittenAndMatchedExactly) {
  TempState t;
  const std::string ids[] = {"a\"b", "back\\slash", "line\nbreak", "ctl\x01", "caf\xC3\xA9/x\x7F", "a\"b\\"};
  for (const auto& id : ids) EXPECT_EQ(record_tool_call(t.state, "s", id).kind, ToolCallOutcome::Counted) << id;
  for (const auto& id : ids) EXPECT_EQ(record_tool_call(t.state, "s", id).kind, ToolCallOutcome::Duplicate) << id;
  EXPECT_EQ(t.read(t.file("s", "ledger.jsonl")),
            "{\"id\":\"a\\\"b\",\"unit\":\"tool_calls\"}\n"
            "{\"id\":\"back\\\\slash\",\"unit\":\"tool_calls\"}\n"
            "{\"id\":\"line\\nbreak\",\"unit\":\"tool_calls\"}\n"
            "{\"id\":\"ctl\\u0001\",\"unit\":\"tool_calls\"}\n"
            "{\"id\":\"caf\xC3\xA9/x\x7F\",\"unit\":\"tool_calls\"}\n"
            "{\"id\":\"a\\\"b\\\\\",\"unit\":\"tool_calls\"}\n");
  // An escaped id must not be mistaken for its raw spelling.
  EXPECT_EQ(record_tool_call(t.state, "s", "line\\nbreak").kind, ToolCallOutcome::Counted);
}

// 1001 lines in all: the duplicate check scans the whole file, and the rejected call appends
// nothing, so "new" gets 1001 + 1 = 1002.
TEST(Ledger, DuplicateFoundAcrossTheWholeSession) {
  TempState t;
  std::string text = "{\"id\":\"first\",\"unit\":\"tool_calls\"}\n";
  for (int i = 0; i < 1000; ++i) text += "{\"id\":\"c" + std::to_string(i) + "\",\"unit\":\"tool_calls\"}\n";
  t.write(t.file("s", "ledger.jsonl"), text);
  EXPECT_EQ(record_tool_call(t.state, "s", "first").kind, ToolCallOutcome::Duplicate);
  EXPECT_EQ(outcome_text(record_tool_call(t.state, "s", "new")), "counted 1002");
}

// Counts are written as {tool_calls, prompts}. A tool-call line counts whether its id is missing
// or a number. Two objects glued on one line, or a cut line, are one unparsable line that is
// skipped. One invalid UTF-8 line voids every count in the file.
TEST(Ledger, CountsOfHandWrittenLedgers) {
  struct Case {
    const char* name;
    std::string text;
    LedgerCounts counts;
  };
  const Case cases[] = {
      {"empty", "", {0, 0}},
      {"canonical", "{\"unit\":\"prompts\"}\n{\"id\":\"a\",\"unit\":\"tool_calls\"}\n{\"unit\":\"prompts\"}\n", {1, 2}},
      {"tool call without id", "{\"unit\":\"tool_calls\"}\n", {1, 0}},
      {"blanks inside", "{\"unit\": \"prompts\"}\n{ \"unit\" : \"tool_calls\" , \"id\" : 1 }\n", {1, 1}},
      {"other members", "{\"x\":[1,{}],\"unit\":\"prompts\"}\n", {0, 1}},
      {"capitalised or numeric unit", "{\"unit\":\"Prompts\"}\n{\"unit\":1}\n{\"unit\":null}\n", {0, 0}},
      {"not objects", "[\"unit\",\"prompts\"]\n\"prompts\"\n1\n", {0, 0}},
      {"skipped lines keep the count going",
       "{\"unit\":\"prompts\"}\n\n{\"unit\":\"prompts\"}{\"unit\":\"prompts\"}\n{\"unit\":\"pro\n{\"unit\":\"prompts\"}\n",
       {0, 2}},
      {"crlf endings", "{\"unit\":\"prompts\"}\r\n{\"id\":\"a\",\"unit\":\"tool_calls\"}\r\n", {1, 1}},
      {"last line without newline", "{\"unit\":\"prompts\"}\n{\"unit\":\"prompts\"}", {0, 2}},
      {"truncated last line", "{\"unit\":\"prompts\"}\n{\"id\":\"a\",\"unit\":\"tool_ca", {0, 1}},
      {"invalid utf-8 anywhere", "{\"unit\":\"prompts\"}\n{\"id\":\"\xff\",\"unit\":\"tool_calls\"}\n", {0, 0}},
      {"duplicate key keeps the last", "{\"unit\":\"prompts\",\"unit\":\"tool_calls\"}\n", {1, 0}},
  };
  // Each case gets a fresh state directory. `record_prompt`, which scans under the lock, must
  // answer one more than the unlocked count, including 1 for the voided file.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempState t;
    t.write(t.file("s", "ledger.jsonl"), c.text);
    EXPECT_EQ(count_ledger_units(t.state, "s"), c.counts);
    EXPECT_EQ(record_prompt(t.state, "s"), c.counts.prompts + 1);
  }
}

// A last line without "\n" (a cut write, an editor that drops the final newline)
// must not swallow the next counted entry.
TEST(Ledger, EntryAfterALastLineWithoutNewlineStillCounts) {
  // `answer` is what `record_prompt` returns, and `after` is the whole file once it has run.
  struct Case {
    const char* name;
    std::string before;
    std::uint64_t answer;
    std::string after;
  };
  // In each non-empty case the file ends without "\n", so a line break is written before the new
  // entry; the empty file gets none. The lone "\r" at the end of a file is not removed by the line
  // splitter, and the test expects that line to count anyway. In the "\xff" case the count
  // restarts at 1, but the line break is still added.
  const Case cases[] = {
      {"cut line", "{\"unit\":\"prompts\"}\n{\"unit\":\"pro", 2,
       "{\"unit\":\"prompts\"}\n{\"unit\":\"pro\n{\"unit\":\"prompts\"}\n"},
      {"whole line without newline", "{\"unit\":\"prompts\"}", 2,
       "{\"unit\":\"prompts\"}\n{\"unit\":\"prompts\"}\n"},
      {"carriage return last", "{\"unit\":\"prompts\"}\r", 2,
       "{\"unit\":\"prompts\"}\r\n{\"unit\":\"prompts\"}\n"},
      {"not utf-8 and cut", "\xff", 1, "\xff\n{\"unit\":\"prompts\"}\n"},
      {"empty file", "", 1, "{\"unit\":\"prompts\"}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempState t;
    t.write(t.file("s", "ledger.jsonl"), c.before);
    EXPECT_EQ(record_prompt(t.state, "s"), c.answer);
    EXPECT_EQ(t.read(t.file("s", "ledger.jsonl")), c.after);
  }
  // A tool call with an id whose line has no trailing "\n" is still found as a duplicate. A break
  // is then added before "b", so "c" is counted 3.
  TempState t;
  t.write(t.file("s", "ledger.jsonl"), "{\"id\":\"a\",\"unit\":\"tool_calls\"}");
  EXPECT_EQ(outcome_text(record_tool_call(t.state, "s", "a")), "duplicate");
  EXPECT_EQ(outcome_text(record_tool_call(t.state, "s", "b")), "counted 2");
  EXPECT_EQ(outcome_text(record_tool_call(t.state, "s", "c")), "counted 3");
}

// A FIFO in place of the ledger must be turned away rather than opened and waited on: the counts
// are zero, both writers report failure, and `read_ledger` returns nothing.
TEST(Ledger, NamedPipeInPlaceOfTheLedgerNeverBlocks) {
  TempState t;
  ASSERT_TRUE(make_directories(resolve_session_dir(t.state, "s")));
  ASSERT_EQ(::mkfifo(t.file("s", "ledger.jsonl").c_str(), 0600), 0);
  EXPECT_EQ(count_ledger_units(t.state, "s"), (LedgerCounts{0, 0}));
  EXPECT_FALSE(record_prompt(t.state, "s").has_value());
  EXPECT_EQ(record_tool_call(t.state, "s", "a").kind, ToolCallOutcome::Failed);
  EXPECT_TRUE(read_ledger(t.state, "s").empty());
}

// The invalid line stays in the file, so every pass is voided: the count starts at zero each time,
// and the duplicate flag is cleared too, which is why "a" is counted 1 twice.
TEST(Ledger, UnreadableLedgerCountsFromOneEveryTime) {
  TempState t;
  t.write(t.file("s", "ledger.jsonl"), "\xff\n");
  EXPECT_EQ(record_prompt(t.state, "s"), 1u);
  EXPECT_EQ(record_prompt(t.state, "s"), 1u);
  EXPECT_EQ(outcome_text(record_tool_call(t.state, "s", "a")), "counted 1");
  EXPECT_EQ(outcome_text(record_tool_call(t.state, "s", "a")), "counted 1");
  EXPECT_EQ(count_ledger_units(t.state, "s"), (LedgerCounts{0, 0}));
}

// A regular file where the state root should be makes creating the session directory fail. That
// failure comes back as a value with a non-empty error, and counting gives zero.
TEST(Ledger, FailuresAreReportedNotPrinted) {
  TempState t;
  t.write(t.state.path, "a file where the root should be");
  EXPECT_FALSE(record_prompt(t.state, "s").has_value());
  EXPECT_EQ(record_tool_call(t.state, "s", "a").kind, ToolCallOutcome::Failed);
  EXPECT_FALSE(record_tool_call(t.state, "s", "a").error.empty());
  EXPECT_EQ(count_ledger_units(t.state, "s"), (LedgerCounts{0, 0}));
}

// Session names that are not usable as one directory name all resolve to "_invalid-session". Here
// "../escape" and "" share that one ledger, so the second call answers 2.
TEST(Ledger, UnsafeSessionsShareTheInvalidSessionDirectory) {
  TempState t;
  EXPECT_EQ(record_prompt(t.state, "../escape"), 1u);
  EXPECT_EQ(record_prompt(t.state, ""), 2u);
  EXPECT_EQ(get_ledger_path(t.state, "a/b"), join_path(t.state.path, "_invalid-session/ledger.jsonl"));
  EXPECT_TRUE(file_status(join_path(t.state.path, "_invalid-session/ledger.jsonl"), false).has_value());
}

// The fast path for canonical lines must classify every line exactly as the full
// parser does.
TEST(Ledger, FastPathAgreesWithTheFullParser) {
  // These are the canonical forms and near misses of each: stray blanks, trailing text, a second
  // object, a duplicate key, a non-string id, cut lines, escapes, tabs, valid and broken UTF-8,
  // and non-objects.
  const std::string lines[] = {
      R"({"unit":"prompts"})",
      R"({"unit":"tool_calls"})",
      R"({"id":"toolu_01","unit":"tool_calls"})",
      R"({"id":"","unit":"tool_calls"})",
      R"({"id":"a\"b","unit":"tool_calls"})",
      R"({"id":"a\\","unit":"tool_calls"})",
      R"({"id":"\u0041","unit":"tool_calls"})",
      R"({"id":"a","unit":"tool_calls","unit":"prompts"})",
      R"({"id":"a","unit":"tool_calls"} )",
      R"({"id":"a","unit":"tool_calls"}x)",
      R"({"id":"a","unit":"tool_calls"}{"unit":"prompts"})",
      R"({"id":"a","x":"","unit":"tool_calls"})",
      R"({"id":"a","unit":"tool_calls"})" "\r",
      R"( {"unit":"prompts"})",
      R"({"unit":"prompts"} )",
      R"({"id":1,"unit":"tool_calls"})",
      R"({"id":"a","unit":"tool_calls")",
      R"({"id":")",
      R"({"id":"","unit":"tool_calls"}","unit":"tool_calls"})",
      "{\"id\":\"tab\there\",\"unit\":\"tool_calls\"}",
      "{\"id\":\"caf\xC3\xA9\",\"unit\":\"tool_calls\"}",
      "{\"id\":\"bad\xC3\",\"unit\":\"tool_calls\"}",
      "{\"id\":\"del\x7F\",\"unit\":\"tool_calls\"}",
      R"({"unit":"Prompts"})",
      R"(["unit","prompts"])",
      "",
      "null",
  };
  // The reference classification below is built straight from `parse_json`, apart from the code
  // under test, and the ids are compared by their contents.
  for (const auto& line : lines) {
    SCOPED_TRACE(line);
    std::string scratch;
    LedgerLine fast = classify_ledger_line(line, &scratch);
    LedgerLine full;
    std::string id;
    // Comparing `*unit` with a string is false for any non-string unit, so numeric, null and
    // capitalised units stay None here as well.
    if (auto value = parse_json(line); value && value->is_object()) {
      auto unit = value->find("unit");
      if (unit != value->end() && *unit == "prompts") full.unit = LedgerUnit::Prompt;
      if (unit != value->end() && *unit == "tool_calls") {
        full.unit = LedgerUnit::ToolCall;
        auto member = value->find("id");
        if (member != value->end() && member->is_string()) {
          id = member->get<std::string>();
          full.has_id = true;
          full.id = id;
        }
      }
    }
    EXPECT_EQ(fast.unit, full.unit);
    EXPECT_EQ(fast.has_id, full.has_id);
    EXPECT_EQ(fast.id, full.id);
  }
}

// Checks the whole text for UTF-8 first, then parses line by line, which mirrors the rule that one
// bad line voids the count.
LedgerCounts reference_counts(const std::string& text) {
  LedgerCounts counts;
  if (!is_valid_utf8(text)) return counts;
  for (const Json& value : parse_jsonl_lines(text)) {
    if (!value.is_object() || !value.contains("unit")) continue;
    if (value["unit"] == "prompts") ++counts.prompts;
    if (value["unit"] == "tool_calls") ++counts.tool_calls;
  }
  return counts;
}

// The ledger is read in chunks; lines that straddle them, long lines and "\r\n" cut in
// two must count exactly as the whole text parsed line by line does.
TEST(Ledger, ChunkedReadingCountsLikeTheWholeText) {
  // The 70000-byte pad is longer than one 65536-byte read chunk, so this line always spans at
  // least two chunks.
  std::string long_line = "{\"unit\": \"prompts\", \"pad\":\"";
  long_line.append(70000, 'x').append("\"}\n");
  // The "\r\n" piece can be cut between chunks. The bare "{\"unit\":\"prom" piece joins onto
  // whatever follows it, and the lone "\r" can end the text or sit before another piece.
  const std::string pieces[] = {
      "{\"unit\":\"prompts\"}\n",
      "{\"id\":\"toolu_0123456789abcdef\",\"unit\":\"tool_calls\"}\n",
      "{\"unit\":\"tool_calls\"}\r\n",
      long_line,
      "{\"id\":\"a\\\"b\",\"unit\":\"tool_calls\"}\n",
      "garbage\n",
      "\n",
      "{\"unit\":\"prom",
      "\r",
  };
  // A fixed-seed linear congruential generator makes every round repeat exactly on each run; only
  // the high bits are used.
  std::uint64_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::size_t>(seed >> 33);
  };
  for (int round = 0; round < 40; ++round) {
    std::string text;
    // Texts of up to 300000 bytes span several read chunks.
    std::size_t target = next() % 300000;
    while (text.size() < target) text += pieces[next() % std::size(pieces)];
    // In rounds 9, 19, 29 and 39 a lone 0xC3 byte is inserted. Every piece is ASCII, so nothing
    // valid can follow it, and the whole text must then count zero.
    if (round % 10 == 9) text.insert(next() % (text.size() + 1), "\xC3");  // invalid somewhere
    SCOPED_TRACE(round);
    TempState t;
    t.write(t.file("s", "ledger.jsonl"), text);
    EXPECT_EQ(count_ledger_units(t.state, "s"), reference_counts(text));
  }
}

// "1\r\n" parses to 1, the blank line and "not json" are skipped, blanks around "[2]" are allowed,
// "4 5" holds two values and is skipped, and the last line without "\n" is kept: four values.
TEST(Ledger, ParseJsonLines) {
  std::vector<Json> values = parse_jsonl_lines("1\r\n\n  [2] \nnot json\n{\"a\":3}\n4 5\n\"six\"");
  ASSERT_EQ(values.size(), 4u);
  EXPECT_EQ(dump_compact(values[0]), "1");
  EXPECT_EQ(dump_compact(values[1]), "[2]");
  EXPECT_EQ(dump_compact(values[2]), "{\"a\":3}");
  EXPECT_EQ(dump_compact(values[3]), "\"six\"");
  EXPECT_TRUE(parse_jsonl_lines("").empty());
}

// "broken" is skipped, so "[1]" is the second value, after the prompt, in file order.
TEST(Ledger, ReadLedgerKeepsFileOrder) {
  TempState t;
  t.write(t.file("s", "ledger.jsonl"), "{\"unit\":\"prompts\"}\nbroken\n[1]\n");
  auto values = read_ledger(t.state, "s");
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(dump_compact(values[1]), "[1]");
}

// Real processes racing on one session: the lock makes read, count and append one step.
TEST(LedgerRace, ConcurrentPromptsGetEveryCountOnce) {
  TempState t;
  constexpr int kProcesses = 48;
  auto answers = test::race(kProcesses, [&](int) {
    auto count = record_prompt(t.state, "s");
    return count ? std::to_string(*count) : std::string("error");
  });
  std::set<std::string> seen(answers.begin(), answers.end());
  ASSERT_EQ(answers.size(), static_cast<std::size_t>(kProcesses));
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kProcesses));
  for (int i = 1; i <= kProcesses; ++i) EXPECT_TRUE(seen.count(std::to_string(i))) << i;
  EXPECT_EQ(count_ledger_units(t.state, "s"), (LedgerCounts{0, kProcesses}));
}

// Exactly one process appends, and the file holds one line.
TEST(LedgerRace, ConcurrentReportsOfOneToolCallCountOnce) {
  TempState t;
  constexpr int kProcesses = 48;
  auto answers = test::race(kProcesses, [&](int) {
    return outcome_text(record_tool_call(t.state, "s", "toolu_shared"));
  });
  EXPECT_EQ(std::count(answers.begin(), answers.end(), "counted 1"), 1);
  EXPECT_EQ(std::count(answers.begin(), answers.end(), "duplicate"), kProcesses - 1);
  EXPECT_EQ(t.read(t.file("s", "ledger.jsonl")), "{\"id\":\"toolu_shared\",\"unit\":\"tool_calls\"}\n");
}

// Prompts and tool calls are counted apart, so each kind must show 1..20 once. A failed call would
// show up as "p0" or "t0" and leave a number missing.
TEST(LedgerRace, MixedToolCallsAndPromptsNeverShareACount) {
  TempState t;
  constexpr int kProcesses = 40;
  // Even processes count a prompt, odd ones a tool call with an id of their own.
  auto answers = test::race(kProcesses, [&](int i) {
    if (i % 2 == 0) return "p" + std::to_string(record_prompt(t.state, "s").value_or(0));
    return "t" + std::to_string(record_tool_call(t.state, "s", "id" + std::to_string(i)).count);
  });
  std::set<std::string> seen(answers.begin(), answers.end());
  for (int i = 1; i <= kProcesses / 2; ++i) {
    std::string n = std::to_string(i);
    EXPECT_TRUE(seen.count(std::string("p").append(n))) << i;
    EXPECT_TRUE(seen.count(std::string("t").append(n))) << i;
  }
  EXPECT_EQ(count_ledger_units(t.state, "s"), (LedgerCounts{kProcesses / 2, kProcesses / 2}));
}

// Every tenth line is a prompt, giving 10000 prompts and 90000 tool calls. Each id holds its
// index, so all ids differ and are plain letters and digits for the fast path. The new id is
// counted 90001.
TEST(LedgerSpeed, CountsAHundredThousandLines) {
  TempState t;
  std::string text;
  for (int i = 0; i < 100000; ++i) {
    text += i % 10 == 0 ? std::string("{\"unit\":\"prompts\"}\n")
                        : "{\"id\":\"toolu_01ABCDEFGHIJKLMNOPQRS" + std::to_string(i) + "\",\"unit\":\"tool_calls\"}\n";
  }
  t.write(t.file("s", "ledger.jsonl"), text);
  auto start = std::chrono::steady_clock::now();
  LedgerCounts counts = count_ledger_units(t.state, "s");
  auto tool_call = record_tool_call(t.state, "s", "toolu_new");
  auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  EXPECT_EQ(counts, (LedgerCounts{90000, 10000}));
  EXPECT_EQ(outcome_text(tool_call), "counted 90001");
  // Timing belongs to bench/run; here it is only recorded for a look.
  RecordProperty("count_and_record_us", static_cast<int>(elapsed.count()));
}

}  // namespace
}  // namespace vesk
