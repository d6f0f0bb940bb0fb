// 32 hook processes at once on one session, 2,000 events (a tenth in the sanitizer build): counting stays exact,
// once-only things happen once, every state file still reads, and only a guard or
// a hold ever refuses.
#include <gtest/gtest.h>

#include "session_stream.h"

namespace vesk::test {
namespace {

using namespace stream;

// The injected text of a Claude Code answer line, or empty when there is none.
std::string delivered_text(const RunResult& r) {
  if (r.out.empty()) return "";
  auto answer = parse_json(r.out.substr(0, r.out.size() - 1));
  if (!answer) return "";
  return (*answer)["hookSpecificOutput"].value("additionalContext", "");
}

bool is_stop_refusal(const std::string& err) {
  return err.starts_with("vesk: held by `a-hold`") || err.starts_with("vesk: held by `b-hold`");
}

// What a let-through stop may say: a hold letting go, or the refusal limit.
bool is_stop_release(const std::string& err) {
  return err.empty() || err.starts_with("vesk: the hold `a-hold` has pushed back") ||
         err.find("stops in a row, so vesk is letting this one through.\n") != std::string::npos;
}

TEST(Race, ThirtyTwoProcessesOneSession) {
  World world;
  plant_world(world);
  const std::vector<Event> events = make_stream(20261214);

  std::vector<RunResult> answers;
  answers.push_back(world.hook(claude_payload("SessionStart", {{"source", "startup"}})));
  std::vector<RunResult> results = run_concurrently(world, events, 32, plain_hook);
  answers.insert(answers.end(), results.begin(), results.end());
  // One more flush after the storm, so that everything due has had its flush point.
  answers.push_back(world.hook(prompt_event().payload));

  // Every process: exit 0, or 2 with a guard's or a hold's refusal, nothing else.
  std::map<std::string, int> grants_spent;
  std::size_t refused_stops = 0;
  for (std::size_t i = 0; i < events.size(); ++i) {
    const Event& e = events[i];
    const RunResult& r = results[i];
    SCOPED_TRACE("event " + std::to_string(i) + ": " + e.payload + "\nstderr: " + r.err);
    ASSERT_TRUE(r.code == 0 || r.code == 2) << "exit " << r.code;
    if (e.kind == Kind::PreToolCall) {
      EXPECT_EQ(r.out, "");
      std::string guard;
      for (const auto& [name, command] : kGuards) {
        if (command == e.command) guard = name;
      }
      if (guard.empty()) {
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.err, "");
      } else if (r.code == 0) {
        EXPECT_EQ(r.err, grant_spent(guard));
        ++grants_spent[guard];
      } else {
        EXPECT_EQ(r.err, guard_refusal(guard));
      }
    } else if (e.kind == Kind::Stop) {
      if (r.code == 2) {
        EXPECT_TRUE(is_stop_refusal(r.err));
        EXPECT_EQ(r.out, "");
        ++refused_stops;
      } else {
        EXPECT_TRUE(is_stop_release(r.err));
      }
    } else {
      EXPECT_EQ(r.code, 0);
      EXPECT_EQ(r.err, "");
      if (e.kind == Kind::ToolCall) {
        EXPECT_EQ(r.out, "");
      }
    }
  }
  EXPECT_GE(refused_stops, 5u) << "the holds refused nothing";

  // Every grant was spent by exactly one call.
  for (const auto& [name, command] : kGuards) {
    EXPECT_EQ(grants_spent[name], 1) << name;
    EXPECT_FALSE(world.exists(session_dir(world) + "/allow/" + name)) << name;
  }

  // The ledger counts exactly the distinct tool calls and the prompts sent.
  JsonlLines ledger = read_jsonl(world.read(session_dir(world) + "/ledger.jsonl"));
  EXPECT_TRUE(ledger.unparsed.empty());
  EXPECT_FALSE(ledger.partial_last_line);
  std::set<std::string> sent_ids;
  std::size_t prompts_sent = 1;  // the closing prompt
  for (const Event& e : events) {
    if (e.kind == Kind::ToolCall) sent_ids.insert(e.tool_use_id);
    if (e.kind == Kind::Prompt) ++prompts_sent;
  }
  std::multiset<std::string> counted_ids;
  std::size_t counted_prompts = 0;
  for (const Json& line : ledger.values) {
    if (line.value("unit", "") == "tool_calls") counted_ids.insert(line.value("id", ""));
    if (line.value("unit", "") == "prompts") ++counted_prompts;
  }
  EXPECT_EQ(counted_ids.size(), sent_ids.size()) << "a tool call was counted twice or lost";
  EXPECT_EQ(std::set<std::string>(counted_ids.begin(), counted_ids.end()), sent_ids);
  EXPECT_EQ(counted_prompts, prompts_sent);

  // Every one-shot that came due was delivered exactly once across all answers.
  std::string all_delivered;
  std::size_t answers_with_text = 0;
  for (const RunResult& r : answers) {
    std::string text = delivered_text(r);
    if (!r.out.empty()) {
      ++answers_with_text;
      EXPECT_FALSE(text.empty()) << r.out;
    }
    all_delivered += text + "\n\n";
  }
  for (const auto& shot : one_shots()) {
    EXPECT_EQ(count_of(all_delivered, "[vesk:remind] " + shot.text + "\n"), shot.at <= kDistinctToolCalls ? 1u : 0u)
        << shot.id;
  }
  // Reminders arrive, never more often than their cadence crossed.
  std::size_t tests_reminders = count_of(all_delivered, "[vesk:tests] Run the tests.");
  EXPECT_GE(tests_reminders, 1u);
  EXPECT_LE(tests_reminders, sent_ids.size() / 25);
  EXPECT_LE(count_of(all_delivered, "[vesk:plan] Check the plan."), prompts_sent / 10);

  // One log record per answer, every line a record.
  JsonlLines log = read_jsonl(world.read(session_dir(world) + "/injections.jsonl"));
  EXPECT_TRUE(log.unparsed.empty());
  EXPECT_EQ(log.values.size(), answers_with_text);

  EXPECT_EQ(state_file_problems(world, Leftovers::None), std::vector<std::string>{});
}

}  // namespace
}  // namespace vesk::test
