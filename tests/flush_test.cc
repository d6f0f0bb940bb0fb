// Counting, arming and flushing, driven through `vesk hook` by sequences of events:
// the answer lines and standard error are compared byte for byte.
#include <gtest/gtest.h>

#include <thread>

#include "harness.h"
#include "platform/json.h"
#include "run_case.h"

namespace vesk::test {
namespace {

// A host speaking the generic vocabulary for one session of a world.
struct Session {
  World& world;
  std::string id = "s1";

  RunResult event(const std::string& name, const std::string& extra = "") const {
    return world.hook(R"({"vesk_event":")" + name + R"(","session_id":")" + id + "\"" + extra + "}");
  }
  RunResult start(const std::string& extra = "") const { return event("session_start", extra); }
  RunResult prompt() const { return event("prompt"); }
  RunResult tool_call(const std::string& tool_use_id) const {
    return event("tool_call", R"(,"tool_use_id":")" + tool_use_id + "\"");
  }
  RunResult batch() const { return event("tool_batch"); }
  RunResult stop() const { return event("stop"); }

  std::string file(const std::string& name) const { return world.state + "/" + id + "/" + name; }
};

// The answer line of the generic host for a delivered text.
std::string answer(const std::string& event, const std::string& text) {
  return dump_compact(Json{{"event", event}, {"context", text}}) + "\n";
}

std::string cap_notice(int cap) {
  return "vesk: the " + std::to_string(cap) + "-byte cap was reached, so at least one entry was held back.\n";
}
std::string cut_notice(int cap, const std::string& handler) {
  return "vesk: the " + std::to_string(cap) + "-byte cap was reached, so the output of handler `" + handler +
         "` was cut to fit.\n";
}
std::string dropped_notice(int cap, const std::string& handler) {
  return "vesk: the " + std::to_string(cap) + "-byte cap was reached, so the output of handler `" + handler +
         "` was dropped.\n";
}

TEST(Flush, ToolCallsArmAndTheNextFlushPointDelivers) {
  World world;
  world.write(".vesk/vesk.yml",
              "reminders:\n"
              "  - name: tests\n"
              "    every: {tool_calls: 3}\n"
              "    text: Run the tests.\n");
  Session s{world};
  expect_result(s.start(), "");
  expect_result(s.tool_call("t1"), "");
  expect_result(s.tool_call("t2"), "");
  expect_result(s.tool_call("t2"), "");  // the same call reported twice counts once
  expect_result(s.event("tool_call"), "");  // without a tool_use_id nothing is counted
  expect_result(s.event("tool_call", R"(,"tool_use_id":7)"), "");
  expect_result(s.event("pre_tool_call", R"(,"tool_name":"Bash","tool_input":{"command":"ls"})"), "");
  expect_result(s.batch(), "");
  // The third distinct call arms the reminder; the call itself never emits.
  expect_result(s.tool_call("t3"), "");
  EXPECT_EQ(world.read(s.file("pending-tests")), "1\n");
  expect_result(s.prompt(), answer("prompt", "[vesk:tests] Run the tests."));
  EXPECT_FALSE(world.exists(s.file("pending-tests")));
  EXPECT_EQ(world.read(s.file("cursor-tests")), "1\n");
  expect_result(s.batch(), "");
  EXPECT_EQ(world.read(s.file("injections.jsonl")), "{\"event\":\"prompt\",\"bytes\":27,\"entries\":[\"tests\"]}\n");
}

TEST(Flush, PromptCadencesAndTheClaudeCodeAnswer) {
  World world;
  world.write(".vesk/vesk.yml",
              "reminders:\n"
              "  - name: every\n"
              "    every: {prompts: 1}\n"
              "    text: each prompt\n"
              "  - name: never\n"
              "    every: {prompts: 0}\n"
              "    text: zero never arms\n"
              "  - name: second\n"
              "    every: {prompts: 2}\n"
              "    text: every other prompt\n");
  auto prompt = [&] { return world.hook(R"({"hook_event_name":"UserPromptSubmit","session_id":"c1"})"); };
  auto claude = [](const std::string& text) {
    return dump_compact(Json{{"hookSpecificOutput", {{"hookEventName", "UserPromptSubmit"}, {"additionalContext", text}}}}) +
           "\n";
  };
  expect_result(prompt(), claude("[vesk:every] each prompt"));
  expect_result(prompt(), claude("[vesk:every] each prompt\n\n[vesk:second] every other prompt"));
  expect_result(prompt(), claude("[vesk:every] each prompt"));
  EXPECT_EQ(world.read(world.state + "/c1/cursor-every"), "3\n");
  EXPECT_EQ(world.read(world.state + "/c1/cursor-second"), "1\n");
}

TEST(Flush, SessionStartPrimesEverySectionInLayerOrder) {
  World world;
  world.write(world.home + "/.config/vesk/vesk.yml",
              "sections:\n"
              "  - name: user-sec\n"
              "    file: user.md\n"
              "reminders:\n"
              "  - name: user-rem\n"
              "    every: {tool_calls: 1}\n"
              "    text: from the user\n");
  world.write(world.home + "/.config/vesk/user.md", "User body.\n\n");
  world.write(".vesk/vesk.yml",
              "sections:\n"
              "  - name: repo-sec\n"
              "    file: repo.md\n"
              "    refresh: {tool_calls: 2}\n"
              "reminders:\n"
              "  - name: repo-rem\n"
              "    every: {tool_calls: 1}\n"
              "    text: from the repo\n");
  world.write(".vesk/repo.md", "Repo body. \t\n");
  Session s{world};
  // Session start delivers every section but only armed reminders; user entries first.
  expect_result(s.start(), answer("session_start", "[vesk:user-sec]\nUser body.\n\n[vesk:repo-sec]\nRepo body."));
  s.tool_call("a");
  s.tool_call("b");
  world.write(s.file("oneshot-r1.json"), R"({"after":1,"at":1,"text":"look back"})" "\n");
  expect_result(s.batch(), answer("tool_batch",
                               "[vesk:user-rem] from the user\n\n[vesk:remind] look back\n\n"
                               "[vesk:repo-sec]\nRepo body.\n\n[vesk:repo-rem] from the repo"));
  // The primed and the refreshed section are both consumed; nothing is left armed.
  expect_result(s.stop(), "");
}

TEST(Flush, SectionThatCannotBeReadIsSkippedAndStaysArmed) {
  World world;
  world.write(".vesk/vesk.yml",
              "sections:\n"
              "  - name: gone\n"
              "    file: missing.md\n"
              "    refresh: {prompts: 1}\n"
              "  - name: here\n"
              "    file: here.md\n");
  world.write(".vesk/here.md", "Here.");
  Session s{world};
  const std::string skip = "vesk: section `gone`: cannot resolve " + world.work +
                           "/.vesk/missing.md: No such file or directory. Skipping the section.\n";
  expect_result(s.start(), answer("session_start", "[vesk:here]\nHere."), skip);
  expect_result(s.prompt(), "", skip);
  EXPECT_EQ(world.read(s.file("pending-gone")), "1\n");
}

TEST(Flush, SkipMessageEndsInOnePeriod) {
  World world;
  world.write(".vesk/vesk.yml", "sections:\n  - name: leak\n    file: link.md\n");
  world.write("outside.md", "secret");
  RunResult ln = world.exec({"/bin/ln", "-s", world.work + "/outside.md", world.work + "/.vesk/link.md"});
  ASSERT_EQ(ln.code, 0) << ln.err;
  Session s{world};
  expect_result(s.start(), "",
             "vesk: section `leak`: " + world.work + "/.vesk/link.md resolves to " + world.work +
                 "/outside.md, outside " + world.work +
                 "/.vesk. A repo section reads a file inside .vesk/ only, because a link can point at any file vesk "
                 "can read. Skipping the section.\n");
}

TEST(Flush, ReprimeMarkerDeliversEverySectionOnce) {
  World world;
  world.write(".vesk/vesk.yml", "sections:\n  - name: s\n    file: s.md\n");
  world.write(".vesk/s.md", "Body");
  Session s{world};
  expect_result(s.prompt(), "");
  world.write(s.file("reprime"), "");
  expect_result(s.prompt(), answer("prompt", "[vesk:s]\nBody"));
  EXPECT_FALSE(world.exists(s.file("reprime")));
  expect_result(s.prompt(), "");
}

TEST(Flush, CapCases) {
  // Two reminders of 60 bytes each once framed: "[vesk:a] " is 9 bytes.
  const std::string text_a(51, 'a');
  const std::string text_b(51, 'b');
  struct Case {
    const char* name;
    int cap;
    std::string first;   // the first flush's text
    bool held;
    std::string second;  // the next flush's text
    bool held_again = false;
  };
  const std::string a = "[vesk:a] " + text_a, b = "[vesk:b] " + text_b;
  const Case cases[] = {
      {"cap 100: 60 + 2 + 16", 100, a + "\n\n[vesk:truncated]", true, b},
      {"room of exactly 17", 77, a, true, b},
      {"room of 18", 78, a + "\n\n[vesk:truncated]", true, b},
      {"both fit", 122, a + "\n\n" + b, false, ""},
      {"nothing fits, the marker does", 16, "[vesk:truncated]", true, "[vesk:truncated]", true},
      // Not even the marker fits: nothing is delivered, and nothing goes over the cap.
      {"nothing fits, nor the marker", 15, "", true, "", true},
      {"nothing fits, cap 0", 0, "", true, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World world;
    world.write(".vesk/vesk.yml", "max_inject_bytes: " + std::to_string(c.cap) +
                                      "\nreminders:\n"
                                      "  - name: a\n    every: {prompts: 1}\n    text: " + text_a + "\n"
                                      "  - name: b\n    every: {prompts: 1}\n    text: " + text_b + "\n");
    Session s{world};
    expect_result(s.prompt(), c.first.empty() ? "" : answer("prompt", c.first), c.held ? cap_notice(c.cap) : "");
    // The held reminder stays armed for the next flush point.
    expect_result(s.batch(), c.second.empty() ? "" : answer("tool_batch", c.second),
                  c.held_again ? cap_notice(c.cap) : "");
  }
}

TEST(Flush, HeldUserEntryHoldsBackRepositoryEntries) {
  World world;
  world.write(world.home + "/.config/vesk/vesk.yml",
              "max_inject_bytes: 40\n"
              "reminders:\n"
              "  - name: long\n    every: {prompts: 1}\n    text: " + std::string(40, 'u') + "\n"
              "  - name: u2\n    every: {prompts: 1}\n    text: short\n");
  world.write(".vesk/vesk.yml",
              "reminders:\n"
              "  - name: r\n    every: {prompts: 1}\n    text: tiny\n");
  Session s{world};
  // The long user reminder is held; the later user one still fits; the repository
  // one would fit too but waits behind the held user entry.
  expect_result(s.prompt(), answer("prompt", "[vesk:u2] short\n\n[vesk:truncated]"), cap_notice(40));
  EXPECT_TRUE(world.exists(s.file("pending-long")));
  EXPECT_TRUE(world.exists(s.file("pending-r")));
  EXPECT_FALSE(world.exists(s.file("pending-u2")));
}

TEST(Flush, OneShotIsDueAtItsCountAndDeliveredOnce) {
  World world;
  Session s{world};
  world.write(s.file("oneshot-r1.json"), R"({"after":2,"at":2,"text":"check the diff"})" "\n");
  s.tool_call("a");
  expect_result(s.batch(), "");
  s.tool_call("b");
  expect_result(s.batch(), answer("tool_batch", "[vesk:remind] check the diff"));
  EXPECT_TRUE(world.exists(s.file("fired-r1")));
  expect_result(s.stop(), "");
  // A plain restart does not offer it again; a compaction restart does.
  expect_result(s.start(R"(,"source":"resume")"), "");
  expect_result(s.start(R"(,"startup_mode":"other","source":"compact")"),
             answer("session_start", "[vesk:remind] check the diff"));
  expect_result(s.prompt(), "");
  expect_result(s.start(R"(,"startup_mode":"compact")"), answer("session_start", "[vesk:remind] check the diff"));
}

TEST(Flush, OneShotUnderRacingFlushesIsDeliveredExactlyOnce) {
  World world;
  Session s{world};
  world.write(s.file("oneshot-r1.json"), R"({"after":0,"at":0,"text":"once"})" "\n");
  constexpr int kRacers = 8;
  std::vector<RunResult> results(kRacers);
  std::vector<std::thread> threads;
  for (int i = 0; i < kRacers; ++i) threads.emplace_back([&, i] { results[i] = s.batch(); });
  for (auto& t : threads) t.join();
  int delivered = 0;
  for (const auto& r : results) {
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "");
    if (!r.out.empty()) {
      EXPECT_EQ(r.out, answer("tool_batch", "[vesk:remind] once"));
      ++delivered;
    }
  }
  EXPECT_EQ(delivered, 1);
}

// A user's handlers.yml in a directory the user trusted.
void write_handlers(World& world, const std::string& yaml) {
  world.write(world.home + "/.config/vesk/handlers.yml", yaml, 0600);
  world.write(world.home + "/.config/vesk/trusted", world.work + "\n", 0600);
}

TEST(Flush, HandlerOutputComesAfterOneShotsAndBeforeRepositoryEntries) {
  World world;
  world.write(world.home + "/.config/vesk/vesk.yml",
              "reminders:\n  - name: mine\n    every: {prompts: 1}\n    text: from the user\n");
  world.write(".vesk/vesk.yml", "reminders:\n  - name: theirs\n    every: {prompts: 1}\n    text: from the repo\n");
  write_handlers(world,
                 "handlers:\n"
                 "  - name: branch\n"
                 "    events: [prompt]\n"
                 "    every: {prompts: 2}\n"
                 "    timeout_ms: 2000\n"
                 "    command: [/bin/sh, -c, 'printf \"on main\\n\\n\"']\n");
  Session s{world};
  world.write(s.file("oneshot-r1.json"), R"({"after":0,"at":0,"text":"once"})" "\n");
  expect_result(s.prompt(),
             answer("prompt", "[vesk:mine] from the user\n\n[vesk:remind] once\n\n[vesk:theirs] from the repo"));
  // The handler runs only when its cadence armed it, and its marker is consumed.
  expect_result(s.prompt(), answer("prompt",
                                "[vesk:mine] from the user\n\n[vesk:handler:branch]\non main\n\n"
                                "[vesk:theirs] from the repo"));
  EXPECT_FALSE(world.exists(s.file("pending-branch")));
  EXPECT_EQ(world.read(s.file("cursor-branch")), "1\n");
}

TEST(Flush, HandlerOutputIsCutToTheRoomLeftAndHoldsBackTheRest) {
  World world;
  world.write(".vesk/vesk.yml",
              "max_inject_bytes: 80\n"
              "reminders:\n  - name: repo\n    every: {prompts: 1}\n    text: short\n");
  write_handlers(world,
                 "handlers:\n"
                 "  - name: big\n"
                 "    events: [prompt]\n"
                 "    every: {prompts: 1}\n"
                 "    timeout_ms: 2000\n"
                 "    command: [/bin/sh, -c, 'printf \"%0100d\" 0']\n");
  Session s{world};
  // Room 80: the framed output "[vesk:handler:big]\n" (19 bytes) and 29 zeros make 48,
  // then the 32-byte marker; nothing is left for the flush marker.
  const std::string cut = "[vesk:handler:big]\n" + std::string(29, '0') + "\n(vesk:handler-output-truncated)";
  expect_result(s.prompt(), answer("prompt", cut), cut_notice(80, "big") + cap_notice(80));
  // The handler's marker was spent by the run; the repository reminder waits.
  EXPECT_FALSE(world.exists(s.file("pending-big")));
  EXPECT_TRUE(world.exists(s.file("pending-repo")));
}

// A handler output cut to the cap, or to its own max_bytes, holds nothing back: the
// notice says what happened to it, and no notice comes where the cap cost nothing.
TEST(Flush, HandlerOutputCutAloneHoldsNothingBack) {
  struct Case {
    const char* name;
    int cap;
    std::string max_bytes;  // the handler's own key, or ""
    std::string text, err;
  };
  const std::string framed = "[vesk:handler:big]\n";
  const std::string marker = "\n(vesk:handler-output-truncated)";
  const Case cases[] = {
      // Room 80: the 19-byte tag and 29 zeros, then the 32-byte marker.
      {"cut to the cap", 80, "", framed + std::string(29, '0') + marker, cut_notice(80, "big")},
      {"cut to its max_bytes, under the cap", 80, "    max_bytes: 10\n", framed + std::string(10, '0') + marker, ""},
      {"dropped: 32 bytes or fewer are left", 32, "", "[vesk:truncated]", dropped_notice(32, "big")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World world;
    world.write(".vesk/vesk.yml", "max_inject_bytes: " + std::to_string(c.cap) + "\n");
    write_handlers(world,
                   "handlers:\n"
                   "  - name: big\n"
                   "    events: [prompt]\n"
                   "    every: {prompts: 1}\n"
                   "    timeout_ms: 2000\n" +
                       c.max_bytes + "    command: [/bin/sh, -c, 'printf \"%0100d\" 0']\n");
    Session s{world};
    expect_result(s.prompt(), answer("prompt", c.text), c.err);
  }
}

TEST(Flush, EventsWithoutASessionWriteNothing) {
  World world;
  world.write(".vesk/vesk.yml", "reminders:\n  - name: r\n    every: {prompts: 1}\n    text: t\n");
  expect_result(world.hook(R"({"vesk_event":"prompt"})"), "");
  expect_result(world.hook(R"({"vesk_event":"session_start"})"), "");
  EXPECT_FALSE(world.exists(world.state));
}

// A reminder whose text is empty or blanks alone has nothing to say: its bare tag is
// never delivered, and it stays armed, as `check` reports it.
TEST(Flush, ReminderWithoutTextIsNeverDelivered) {
  World world;
  world.write(".vesk/vesk.yml",
              "reminders:\n"
              "  - {name: empty, every: {prompts: 1}, text: ''}\n"
              "  - {name: blank, every: {prompts: 1}, text: \" \\t \"}\n"
              "  - {name: said, every: {prompts: 1}, text: Run the tests.}\n");
  Session s{world};
  expect_result(s.prompt(), answer("prompt", "[vesk:said] Run the tests."));
  EXPECT_EQ(world.read(s.file("pending-blank")), "1\n");
  EXPECT_EQ(world.read(s.file("pending-empty")), "1\n");
  // Under a profile the same: its own reminders are flushed as the base's are.
  world.env["VESK_PROFILE"] = "p";
  world.write(".vesk/vesk.yml",
              "profiles:\n  p:\n    reminders:\n      - {name: quiet, every: {prompts: 1}, text: ' '}\n");
  expect_result(s.prompt(), "");
  EXPECT_EQ(world.read(s.file("pending-quiet")), "2\n");
}

}  // namespace
}  // namespace vesk::test
