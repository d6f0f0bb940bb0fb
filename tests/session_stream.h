// One busy session for the race and crash tests: a configuration with reminders,
// sections, guards, one-shots, grants and holds, a seeded stream of host events, a
// runner that sends them from many processes at once, and a reader that checks that
// every state file of the session still reads.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "seeded_random.h"
#include "platform/json.h"
#include "platform/text.h"

namespace vesk::test::stream {

inline constexpr const char* kSession = "race-1";

// Guards of the user layer; each has one grant on disk before the stream starts.
inline const std::vector<std::pair<std::string, std::string>> kGuards = {
    {"no-push", "git push"}, {"no-deploy", "make deploy"}, {"no-drop", "dropdb prod"}};

struct OneShot {
  std::string id;
  std::uint64_t at;
  std::string text;
};

// Distinct tool calls of the stream, and its events in all.
inline const std::size_t kDistinctToolCalls = stress_count(800);
inline const std::size_t kStreamEvents = stress_count(2000);

// Due at counts the stream reaches, and one it never reaches.
inline std::vector<OneShot> one_shots() {
  const std::size_t n = kDistinctToolCalls;
  return {{"r1", 0, "first one-shot"},
          {"r2", n / 20, "second one-shot"},
          {"r3", n * 5 / 16, "third one-shot"},
          {"r4", n * 7 / 8, "fourth one-shot"},
          {"r9", 1000000, "never due"}};
}

enum class Kind { Prompt, ToolCall, Batch, Stop, PreToolCall };

struct Event {
  Kind kind;
  std::string tool_use_id;  // ToolCall
  std::string command;      // PreToolCall
  std::string payload;
};


inline std::string claude_payload(const std::string& event, const Json& extra = Json::object()) {
  Json payload = {{"hook_event_name", event}, {"session_id", kSession}};
  for (const auto& [key, value] : extra.items()) payload[key] = value;
  return dump_compact(payload);
}

inline Event prompt_event() { return {Kind::Prompt, "", "", claude_payload("UserPromptSubmit", {{"prompt", "go"}})}; }

inline Event tool_call_event(const std::string& id, bool failure) {
  return {Kind::ToolCall, id, "",
          claude_payload(failure ? "PostToolUseFailure" : "PostToolUse",
                         {{"tool_name", "Bash"}, {"tool_use_id", id}, {"tool_input", {{"command", "ls"}}}})};
}

inline Event pre_tool_event(const std::string& command) {
  return {Kind::PreToolCall, "", command,
          claude_payload("PreToolUse", {{"tool_name", "Bash"}, {"tool_input", {{"command", command}}}})};
}

// 2,000 events: 800 distinct tool calls, some reported again as a failure or a
// second time, prompts, tool batches, stops and 150 tool calls for the guards.
inline std::vector<Event> make_stream(std::uint64_t seed) {
  SeededRandom random(seed);
  std::vector<Event> events;
  const std::size_t pre_tool_calls = kStreamEvents * 3 / 40;
  for (std::size_t i = 0; i < kDistinctToolCalls; ++i) {
    std::string id = "toolu_" + std::to_string(100000 + i);
    events.push_back(tool_call_event(id, false));
    std::size_t roll = random.below(10);
    if (roll < 3) events.push_back(tool_call_event(id, true));
    if (roll == 3) events.push_back(tool_call_event(id, false));
  }
  const std::size_t rest = kStreamEvents - events.size() - pre_tool_calls;
  for (std::size_t i = 0; i < rest; ++i) {
    std::size_t roll = random.below(100);
    if (roll < 50) {
      events.push_back(prompt_event());
    } else if (roll < 80) {
      events.push_back({Kind::Batch, "", "", claude_payload("PostToolBatch")});
    } else {
      events.push_back({Kind::Stop, "", "", claude_payload("Stop", {{"stop_hook_active", false}})});
    }
  }
  for (std::size_t i = 0; i < pre_tool_calls; ++i) {
    events.push_back(pre_tool_event(i % 3 == 0 ? kGuards[(i / 3) % 3].second : "ls -la"));
  }
  for (std::size_t i = events.size(); i > 1; --i) std::swap(events[i - 1], events[random.below(i)]);
  return events;
}

inline std::string session_dir(const World& w) { return w.state + "/" + kSession; }

// The user layer (guards may only live there), a repository section, one-shots,
// grants and two holds.
inline void plant_world(World& w) {
  std::string user =
      "max_inject_bytes: 65536\n"
      "reminders:\n"
      "  - {name: tests, every: {tool_calls: 25}, text: Run the tests.}\n"
      "  - {name: plan, every: {prompts: 10}, text: Check the plan.}\n"
      "sections:\n"
      "  - {name: style, file: style.md, refresh: {prompts: 7}}\n"
      "guards:\n";
  for (const auto& [name, command] : kGuards) {
    user += "  - {name: " + name + ", tool: Bash, matches: '" + command + "', message: Ask first.}\n";
  }
  w.write(w.home + "/.config/vesk/vesk.yml", user);
  w.write(w.home + "/.config/vesk/style.md", "Keep functions short.\n");
  w.write(".vesk/vesk.yml", "sections:\n  - {name: repo-notes, file: notes.md, refresh: {tool_calls: 40}}\n");
  w.write(".vesk/notes.md", "Build with ./dev.\n");

  // One-shots, grants and holds come from the commands a person or an agent runs.
  auto run = [&](const std::vector<std::string>& args) {
    RunResult r = w.run(args);
    EXPECT_EQ(r.code, 0) << r.err;
  };
  for (const auto& shot : one_shots()) {
    run({"remind", shot.text, "--after", std::to_string(shot.at), "--id", shot.id, "--session", kSession});
  }
  for (const auto& [name, command] : kGuards) run({"allow", name, "--session", kSession});
  run({"remind", "Finish the plan.", "--at", "stop", "--times", "5", "--id", "a-hold", "--session", kSession});
  run({"remind", "Run the tests.", "--at", "stop", "--id", "b-hold", "--session", kSession});
}

// Sends every event from `workers` threads at once, each event a process of its
// own, built by `argv_for` (which may wrap `vesk hook`); results come back in event order.
inline std::vector<RunResult> run_concurrently(const World& w, const std::vector<Event>& events, int workers,
                                               const std::function<std::vector<std::string>(std::size_t)>& argv_for) {
  std::vector<RunResult> results(events.size());
  std::atomic<std::size_t> next{0};
  const std::vector<std::string> env = w.environment();
  std::vector<std::thread> threads;
  for (int t = 0; t < workers; ++t) {
    threads.emplace_back([&] {
      for (std::size_t i = next++; i < events.size(); i = next++) {
        results[i] = run_process(argv_for(i), env, w.work, events[i].payload);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  return results;
}

inline std::vector<std::string> plain_hook(std::size_t) { return {vesk_binary(), "hook"}; }

// The lines of a JSONL text and whether each parses; a last line without its line
// feed is reported apart.
struct JsonlLines {
  std::vector<Json> values;
  std::vector<std::string> unparsed;
  bool partial_last_line = false;
};

inline JsonlLines read_jsonl(const std::string& text) {
  JsonlLines out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      out.partial_last_line = true;
      end = text.size();
    }
    std::string line = text.substr(start, end - start);
    if (auto value = parse_json(line)) {
      out.values.push_back(std::move(*value));
    } else {
      out.unparsed.push_back(line);
    }
    start = end + 1;
  }
  return out;
}

// The problems of every state file of the session: each JSONL line parses, each
// marker and record reads as its format says, and nothing else lies in the session
// directory, but for the leftovers that the caller allows (no reader looks at them).
// What a killed hook process may leave behind: a partial last line in a JSONL file,
// which the next append mends; its scratch file, which stays for good; and a marker it
// had just created but not yet written, which reads as absent, as if never armed.
enum class Leftovers { None, OfKills, OfKillsAndPartialLines };

inline std::vector<std::string> state_file_problems(const World& w, Leftovers leftovers) {
  const bool allow_partial_last_line = leftovers == Leftovers::OfKillsAndPartialLines;
  std::vector<std::string> problems;
  const std::string dir = session_dir(w);
  auto note = [&](const std::string& name, const std::string& what) { problems.push_back(name + ": " + what); };
  auto unsigned_text = [](std::string text, bool newline) {
    if (newline) {
      if (!text.ends_with('\n')) return false;
      text.pop_back();
    }
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
  };
  for (const std::string& name : {std::string("ledger.jsonl"), std::string("injections.jsonl")}) {
    if (!w.exists(dir + "/" + name)) continue;
    JsonlLines lines = read_jsonl(w.read(dir + "/" + name));
    std::size_t allowed = allow_partial_last_line && lines.partial_last_line ? 1 : 0;
    if (lines.unparsed.size() > allowed) note(name, std::to_string(lines.unparsed.size()) + " lines do not parse");
    if (lines.partial_last_line && !allow_partial_last_line) note(name, "last line has no line feed");
    for (const Json& value : lines.values) {
      if (!value.is_object()) note(name, "a line is not an object: " + dump_compact(value));
    }
  }
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
  for (const std::string& name : names) {
    const std::string path = dir + "/" + name;
    if (name == "ledger.jsonl" || name == "injections.jsonl" || name == "ledger.lock" || name.starts_with("fired-")) {
      continue;
    }
    if (leftovers != Leftovers::None && name.starts_with(".vesk-write-")) continue;
    if (name == "holds" || name == "allow" || name == "released") {
      for (const auto& entry : std::filesystem::directory_iterator(path)) {
        const std::string file = entry.path().filename();
        if (name != "holds") {
          if (std::filesystem::file_size(entry.path()) != 0) note(name + "/" + file, "not empty");
          continue;
        }
        auto hold = parse_json(w.read(entry.path()));
        if (!hold || !hold->is_object() || !hold->contains("text") || !(*hold)["text"].is_string()) {
          note("holds/" + file, "does not read as a hold: " + w.read(entry.path()));
        }
      }
    } else if (name.starts_with("pending-") || name.starts_with("cursor-")) {
      const std::string text = w.read(path);
      if (text.empty() && leftovers != Leftovers::None) continue;
      if (!unsigned_text(text, true)) note(name, "not a count: " + text);
    } else if (name == "stop-refusals") {
      if (!unsigned_text(w.read(path), false)) note(name, "not a count: " + w.read(path));
    } else if (name.starts_with("oneshot-") && name.ends_with(".json")) {
      auto shot = parse_json(w.read(path));
      if (!shot || !shot->is_object() || !(*shot)["at"].is_number_unsigned()) note(name, "does not read");
    } else if (name != "reprime" && name != "profile") {
      note(name, "unexpected file in the session directory");
    }
  }
  return problems;
}

inline std::string guard_refusal(const std::string& guard) {
  return "vesk: refused by the guard `" + guard + "`.\n\nAsk first.\n\nIf the user has approved this specific call, "
         "they can run `!vesk allow " + guard + "` to let it through once.\n";
}

inline std::string grant_spent(const std::string& guard) {
  return "vesk: the guard `" + guard + "` would have refused this call. Allowed once by the user.\n";
}

}  // namespace vesk::test::stream
