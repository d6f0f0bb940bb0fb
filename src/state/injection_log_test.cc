#include "state/injection_log.h"

#include <gtest/gtest.h>

#include "state/state_test_support.h"

namespace vesk {
namespace {

using test::TempState;
using Labels = std::vector<std::string_view>;

TEST(InjectionLog, EntryLabels) {
  struct Case {
    const char* name;
    std::string text;
    Labels labels;
  };
  const Case cases[] = {
      {"section and reminder", "[vesk:style]\nbody\n\n[vesk:tests] run them", {"style", "tests"}},
      {"handler", "[vesk:handler:lint]\nout", {"handler:lint"}},
      {"one-shot then truncated", "[vesk:remind]\n\ncommit\n\n[vesk:truncated]", {"remind", "truncated"}},
      {"missing bracket", "[vesk:open ended", {"open ended"}},
      {"bare tag", "[vesk:", {""}},
      {"leading blank", " [vesk:x]", {}},
      {"tag mid-line", "see [vesk:x]", {}},
      {"crlf", "[vesk:a\r\n[vesk:b]\r\n", {"a", "b"}},
      {"lone cr kept", "[vesk:a\r", {"a\r"}},
      {"twice", "[vesk:a]\n[vesk:a]", {"a", "a"}},
      {"no tags", "plain text", {}},
      {"empty", "", {}},
      {"short prefix", "[vesk", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_entry_labels(c.text), c.labels) << c.name;
}

TEST(InjectionLog, RecordBytes) {
  TempState t;
  std::string text = "[vesk:remind]\n\n\"quoted\" caf\xC3\xA9\n\n[vesk:truncated]";
  append_injection_record(t.state, "s", "stop", text);
  append_injection_record(t.state, "s", "prompt", "no tags");
  EXPECT_EQ(t.read(t.file("s", "injections.jsonl")),
            "{\"event\":\"stop\",\"bytes\":" + std::to_string(text.size()) +
                ",\"entries\":[\"remind\",\"truncated\"]}\n"
                "{\"event\":\"prompt\",\"bytes\":7,\"entries\":[]}\n");
  auto records = read_injection_log(t.state, "s");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1]["event"], "prompt");
}

TEST(InjectionLog, ReaderSkipsCorruptLines) {
  TempState t;
  EXPECT_TRUE(read_injection_log(t.state, "s").empty());
  t.write(t.file("s", "injections.jsonl"), "{\"event\":\"a\"}\n{\"event\":\n[\"any shape\"]\n");
  auto records = read_injection_log(t.state, "s");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(dump_compact(records[1]), "[\"any shape\"]");
  t.write(t.file("s", "injections.jsonl"), "{\"event\":\"a\"}\n\xff\n");
  EXPECT_TRUE(read_injection_log(t.state, "s").empty());
}

TEST(InjectionLog, FailureIsSilent) {
  TempState t;
  t.write(t.state.path, "not a directory");
  append_injection_record(t.state, "s", "stop", "[vesk:x]");
  EXPECT_TRUE(read_injection_log(t.state, "s").empty());
}

}  // namespace
}  // namespace vesk
