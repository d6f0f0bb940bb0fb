// `vesk log`: the injection audit trail of one session as a table.
#include <gtest/gtest.h>

#include <filesystem>

#include "harness.h"
#include "state/injection_log.h"
#include "state/state_dir.h"

namespace vesk::test {
namespace {

namespace fs = std::filesystem;

// The message printed when neither an option nor the environment names a session and the state
// root holds no session directories.
const char* kNoSession =
    "vesk: no session. Pass --session, or set VESK_SESSION_ID or the host's variable (CLAUDE_CODE_SESSION_ID "
    "for claude-code).\n";
// The event column is left-aligned and BYTES is right-aligned. A row's BYTES ends in the same
// column as the header unless a long event pushes the row wider.
const char* kHeader = "EVENT                  BYTES  ENTRIES\n";

using Env = std::map<std::string, std::optional<std::string>>;

TEST(Log, ArgumentsSessionAndStateRoot) {
  // With all three variables unset no state root can be found. The case using this map shows that
  // this is reported before any session is looked up.
  const Env no_root = {{"VESK_STATE_DIR", std::nullopt}, {"HOME", std::nullopt}, {"XDG_STATE_HOME", std::nullopt}};
  struct Case {
    const char* name;
    std::vector<std::string> args;
    Env env;
    std::vector<std::string> session_dirs;
    std::string out;
    std::string err;
    int code;
  };
  const Case cases[] = {
      {"session without value", {"log", "--session"}, {}, {}, "", "vesk: --session requires a value\n", 1},
      {"unknown option", {"log", "--all"}, {}, {}, "", "vesk: unknown option `--all`\n", 1},
      {"a word", {"log", "s1"}, {}, {}, "", "vesk: unknown option `s1`\n", 1},
      {"state root before session", {"log"}, no_root, {}, "", "vesk: no state directory\n", 1},
      {"no session, no sessions", {"log"}, {}, {}, "", kNoSession, 1},
      {"no session, known sessions", {"log"}, {}, {"b", "a"}, "",
       "vesk: no session given. Known sessions:\n  a\n  b\n", 1},
      {"no log", {"log", "--session", "s1"}, {}, {}, "no injections recorded for session s1\n", "", 0},
      {"the last --session wins", {"log", "--session", "x", "--session", "s2"}, {}, {},
       "no injections recorded for session s2\n", "", 0},
      {"session from the environment", {"log"}, {{"CLAUDE_CODE_SESSION_ID", "c9"}}, {"a"},
       "no injections recorded for session c9\n", "", 0},
  };
  for (const auto& c : cases) {
    // Labels any failure with the case name, since every case runs in one test.
    SCOPED_TRACE(c.name);
    World world;
    world.env = c.env;
    // Session directories exist only so that the no-session message has known sessions to list.
    for (const auto& dir : c.session_dirs) fs::create_directories(world.state + "/" + dir);
    RunResult r = world.run(c.args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.code, c.code);
  }
}

TEST(Log, TableOfRecords) {
  World world;
  // Covers each malformed shape. The "not json" line yields no row, but "[1,2]", "{}" and a
  // non-string event each yield "?" with 0 bytes. Bytes of -3 or 1.5 show as 0, a non-array
  // entries field shows nothing, and non-string entries such as 1 and null are dropped, leaving
  // "a, b".
  world.write(world.state + "/s1/injections.jsonl",
              "{\"event\":\"tool_batch\",\"bytes\":312,\"entries\":[\"conventions\",\"remind\"]}\n"
              "not json\n"
              "{\"event\":\"a_very_long_event_name_over_twenty\",\"bytes\":12345678,\"entries\":[]}\n"
              "{\"event\":7,\"bytes\":-3,\"entries\":\"conventions\"}\n"
              "[1,2]\n"
              "{\"event\":\"caf\u00e9\",\"bytes\":1.5,\"entries\":[1,\"a\",null,\"b\"]}\n"
              "{}\n");
  RunResult r = world.run({"log", "--session", "s1"});
  EXPECT_EQ(r.out, std::string(kHeader) +
                       "tool_batch               312  conventions, remind\n"
                       "a_very_long_event_name_over_twenty 12345678  \n"
                       "?                          0  \n"
                       "?                          0  \n"
                       "caf\u00e9                       0  a, b\n"
                       "?                          0  \n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.code, 0);
}

TEST(Log, ShowsWhatTheHookRecorded) {
  World world;
  // The 52 is the byte length of the injected text: 18 + 1 + 9 + 2 + 13 + 9. The entries come from
  // the two bracketed tags.
  append_injection_record(StateDir{world.state}, "s1", "session_start",
                          "[vesk:conventions]\nUse tabs.\n\n[vesk:remind] check in");
  RunResult r = world.run({"log", "--session", "s1"});
  EXPECT_EQ(r.out, std::string(kHeader) + "session_start             52  conventions, remind\n");
  EXPECT_EQ(r.code, 0);
}

// The log counts what a flush delivered, and a flush never delivers more than its cap:
// under a cap too small for the truncation marker, a flush that held everything back
// delivers nothing and leaves no record.
TEST(Log, RecordsNoFlushOverTheCap) {
  struct Case {
    int cap;
    std::string out;
  };
  // Caps 0 and 15 leave no log at all. Cap 16 delivers exactly 16 bytes, whose one entry is the
  // "truncated" marker.
  const Case cases[] = {
      {0, "no injections recorded for session s1\n"},
      {15, "no injections recorded for session s1\n"},
      {16, std::string(kHeader) + "prompt                    16  truncated\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cap);
    World world;
    // A reminder firing every prompt, so the single prompt event below has something to inject.
    world.write(".vesk/vesk.yml", "max_inject_bytes: " + std::to_string(c.cap) +
                                      "\nreminders:\n  - name: a\n    every: {prompts: 1}\n    text: Run the tests.\n");
    // The hook exits 0 whatever the cap, so only the log shows whether a flush happened.
    RunResult hook = world.hook(R"({"vesk_event":"prompt","session_id":"s1"})");
    EXPECT_EQ(hook.code, 0);
    RunResult r = world.run({"log", "--session", "s1"});
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.code, 0);
  }
}

}  // namespace
}  // namespace vesk::test
