/*
 * Tests handler validation messages, the VESK_HANDLERS switch, and run_handlers from end to end.
 * The fixture builds a temporary root with a HOME whose trust file lists a work directory, writes
 * small shell scripts as handlers, and runs them, comparing outcomes and the joined warning text.
 * The timing tests bound elapsed time against the per-handler deadline and the shared budget.
 */
#include "handler/handlers.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/text.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The prompt cadence of 1 makes a non-blocking handler valid. A timeout of 2000 is the clamp's
// maximum, so the shared budget, not the timeout, is what bounds these runs.
Handler make_handler(std::string name, std::vector<std::string> events, std::vector<std::string> command) {
  Handler handler;
  handler.name = std::move(name);
  handler.events = std::move(events);
  handler.command = std::move(command);
  handler.every.prompts = 1;
  handler.timeout_ms = 2000;  // bounded by the flush budget; slow machines need the room
  return handler;
}

TEST(ValidateHandler, Problems) {
  struct Case {
    const char* name;
    Handler handler;
    std::vector<std::string> problems;
  };
  Handler valid = make_handler("ctx", {"prompt", "session_start"}, {"/bin/echo", "hi"});
  // Copies the valid handler and applies one change, so each case differs from valid in a single
  // way.
  auto with = [&](auto change) {
    Handler h = valid;
    change(h);
    return h;
  };
  const Case cases[] = {
      {"valid", valid, {}},
      {"empty name", with([](Handler& h) { h.name = ""; }),
       {"handler ``: the name must not be empty or hold a path separator"}},
      {"backslash in name", with([](Handler& h) { h.name = "a\\b"; }),
       {"handler `a\\b`: the name must not be empty or hold a path separator"}},
      {"empty command", with([](Handler& h) { h.command.clear(); }), {"handler `ctx`: the command is empty"}},
      {"relative command", with([](Handler& h) { h.command = {"echo"}; }),
       {"handler `ctx`: the command must be an absolute path, not `echo`. vesk never searches PATH, because a "
        "repo can prepend to it."}},
      {"no events", with([](Handler& h) { h.events.clear(); }), {"handler `ctx`: no events"}},
      {"host event names get a hint", with([](Handler& h) {
         // `agent:prompt` parses to a flush point and adds no problem; the other four add one
         // each, three of them with a hint.
         h.events = {"UserPromptSubmit", "PostToolBatch", "SessionStart", "tool_call", "agent:prompt"};
       }),
       {"handler `ctx`: `UserPromptSubmit` is not a flush point. Use `prompt`. The flush points are "
        "session_start, prompt, tool_batch, and stop. Any other event delivers its output to the tool result "
        "rather than the session framing.",
        "handler `ctx`: `PostToolBatch` is not a flush point. Use `tool_batch`. The flush points are "
        "session_start, prompt, tool_batch, and stop. Any other event delivers its output to the tool result "
        "rather than the session framing.",
        "handler `ctx`: `SessionStart` is not a flush point. Use `session_start`. The flush points are "
        "session_start, prompt, tool_batch, and stop. Any other event delivers its output to the tool result "
        "rather than the session framing.",
        "handler `ctx`: `tool_call` is not a flush point. The flush points are session_start, prompt, "
        "tool_batch, and stop. Any other event delivers its output to the tool result rather than the session "
        "framing."}},
      {"no cadence ends validation", with([](Handler& h) { h.every = {}; }),
       {"handler `ctx`: no cadence. Without `every`, the command would run on every flush."}},
      {"zero cadence", with([](Handler& h) { h.every = {0, 3}; }),
       {"handler `ctx`: a cadence of 0 never fires. Use 1 to run at every flush."}},
      {"blocking with cadence and without stop", with([](Handler& h) { h.blocks = true; }),
       {"handler `ctx`: a blocking handler runs at every stop, so it takes no cadence. Remove `every`.",
        "handler `ctx`: `blocks` applies to the `stop` event, and this handler does not subscribe to it. Only a "
        "stop can be refused."}},
      {"blocking stop handler", with([](Handler& h) {
         // A valid blocking handler: no cadence, and it subscribes to stop.
         h.blocks = true;
         h.every = {};
         h.events = {"stop"};
       }),
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(validate_handler(c.handler), c.problems);
  }
}

TEST(AreHandlersDisabled, Values) {
  struct Case {
    const char* value;
    bool disabled;
  };
  // Whitespace around the value is trimmed and case is ignored; "of f" fails because the space is
  // inside the word.
  const Case cases[] = {{"0", true},        {"no", true},  {"  OFF \t", true}, {"False", true},
                        {"DISABLED", true}, {"1", false},  {"yes", false},     {"", false},
                        {"of f", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    ::setenv("VESK_HANDLERS", c.value, 1);
    EXPECT_EQ(are_handlers_disabled(), c.disabled);
  }
  ::unsetenv("VESK_HANDLERS");
  EXPECT_FALSE(are_handlers_disabled());
}

// A HOME with a trusted working directory and a place for scripts.
class RunHandlersTest : public ::testing::Test {
 protected:
  // The root is canonicalized so the working directory written to the trust file matches the
  // resolved path the code compares it with. The trust file and its directory get modes that the
  // trust check accepts, and the allow-listed variables are cleared so the environment test sees
  // only the ones it sets.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "vesk-handlers-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root = fs::canonical(pattern).string();
    home = root + "/home";
    cwd = root + "/work";
    fs::create_directories(home + "/.config/vesk");
    fs::create_directories(cwd);
    ::chmod((home + "/.config/vesk").c_str(), 0755);
    write(home + "/.config/vesk/trusted", cwd + "\n", 0600);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("PATH", "/usr/bin:/bin", 1);
    ::unsetenv("VESK_HANDLERS");
    for (const char* name : {"LANG", "LC_ALL", "LC_CTYPE", "TERM", "TZ", "USER"}) ::unsetenv(name);
  }
  void TearDown() override { fs::remove_all(root); }

  // The stream is a temporary, so it is flushed and closed at the end of the full expression,
  // before chmod runs.
  static void write(const std::string& path, const std::string& text, mode_t mode) {
    std::ofstream(path) << text;
    ::chmod(path.c_str(), mode);
  }

  // Scripts live at absolute paths under the root, as validate_handler requires of commands.
  std::string script(const std::string& name, const std::string& body) {
    std::string path = root + "/" + name + ".sh";
    write(path, "#!/bin/sh\n" + body + "\n", 0755);
    return path;
  }

  // Each call gets a fresh budget and treats every handler as armed; err holds all warnings joined
  // into one string.
  std::vector<HandlerOutcome> run(const std::vector<Handler>& handlers, std::string_view event = "prompt") {
    Warnings warnings;
    HandlerBudget budget(event);
    auto outcomes = run_handlers(handlers, event, "s1", cwd, [](std::string_view) { return true; }, budget, warnings);
    err = join_text(warnings, "");
    return outcomes;
  }

  std::string root, home, cwd, err;
};

TEST_F(RunHandlersTest, DeliversCleanedFramedOutput) {
  // Expected cleaning: the leading line break and trailing blank lines go, the tab is dropped, and
  // the `[` opening a line that starts with `vesk:` becomes `(`.
  Handler h = make_handler("ctx", {"prompt"}, {script("ctx", "printf '\\n[vesk:rules] a\\tb\\n\\n'")});
  auto outcomes = run({h});
  EXPECT_EQ(err, "");
  EXPECT_EQ(outcomes, (std::vector<HandlerOutcome>{{"ctx", "[vesk:handler:ctx]\n(vesk:rules] ab", false}}));
}

TEST_F(RunHandlersTest, SeesOnlyTheAllowList) {
  ::setenv("VESK_SECRET", "leak", 1);
  ::setenv("PASSED", "through", 1);
  ::setenv("PATH", (cwd + "/bin:/usr/bin:/bin").c_str(), 1);
  // grep drops variables the shell sets itself, and sort makes the order stable.
  Handler h = make_handler("env", {"session_start"}, {script("env", "env | grep -v '^PWD=\\|^SHLVL=\\|^_=' | sort")});
  h.env_passthrough = {"PASSED", "UNSET_ONE"};
  h.timeout_ms = 1500;
  ::setenv("TZ", "UTC", 1);
  ::setenv("LC_ALL", "\xff", 1);  // not UTF-8: left out
  auto outcomes = run({h}, "session_start");
  ASSERT_EQ(outcomes.size(), 1u) << err;
  // Expected: VESK_SECRET, UNSET_ONE and the non-UTF-8 LC_ALL are absent, the PATH entry under the
  // working directory is dropped, and VESK_TIMEOUT_MS is 1500, the smaller of the timeout and the
  // 2000 ms session-start budget.
  EXPECT_EQ(outcomes[0].output, "[vesk:handler:env]\nHOME=" + home +
                                    "\nPASSED=through\nPATH=/usr/bin:/bin\nTZ=UTC\nVESK_EVENT=session_start\n"
                                    "VESK_HANDLER_NAME=env\nVESK_SESSION_ID=s1\nVESK_TIMEOUT_MS=1500");
  ::unsetenv("VESK_SECRET");
  ::unsetenv("PASSED");
}

TEST_F(RunHandlersTest, FailureKeepsOutputOnlyForBlockingHandlers) {
  std::string failing = script("fail", "echo visible; echo '  first words of the error  ' >&2; exit 1");
  Handler plain = make_handler("plain", {"stop"}, {failing});
  Handler blocking = make_handler("gate", {"stop"}, {failing});
  blocking.blocks = true;
  blocking.every = {};
  // Both handlers exit 1. The warnings carry the trimmed standard error, and only the blocking
  // handler keeps its standard output.
  auto outcomes = run({plain, blocking}, "stop");
  EXPECT_EQ(err,
            "vesk: handler `plain` failed. first words of the error\n"
            "vesk: handler `gate` failed. first words of the error\n");
  EXPECT_EQ(outcomes, (std::vector<HandlerOutcome>{{"plain", std::nullopt, true},
                                                   {"gate", "[vesk:handler:gate]\nvisible", true}}));
}

TEST_F(RunHandlersTest, SignalDeathIsAFailure) {
  Handler h = make_handler("killed", {"prompt"}, {script("killed", "echo out; kill -9 $$")});
  auto outcomes = run({h});
  // With nothing on standard error, the excerpt is empty and the warning ends in "failed. "
  // followed by the line break.
  EXPECT_EQ(err, "vesk: handler `killed` failed. \n");
  EXPECT_EQ(outcomes, (std::vector<HandlerOutcome>{{"killed", std::nullopt, true}}));
}

TEST_F(RunHandlersTest, StartFailureIsNotAFailure) {
  Handler h = make_handler("gone", {"prompt"}, {root + "/missing"});
  std::string not_executable = root + "/plain.txt";
  write(not_executable, "echo", 0644);
  Handler h2 = make_handler("noexec", {"prompt"}, {not_executable});
  // Neither command starts, so both outcomes are unfailed and empty; the warnings carry the
  // system's error text.
  auto outcomes = run({h, h2});
  EXPECT_EQ(err,
            "vesk: handler `gone` did not start: No such file or directory\n"
            "vesk: handler `noexec` did not start: Permission denied\n");
  EXPECT_EQ(outcomes, (std::vector<HandlerOutcome>{{"gone", std::nullopt, false}, {"noexec", std::nullopt, false}}));
}

TEST_F(RunHandlersTest, CappedOutputIsDeliveredWhateverTheExit) {
  // 70000 bytes exceed the 65536-byte read cap, so the output is capped and delivered despite exit
  // 3, cut to max_bytes with the truncation marker.
  Handler h = make_handler("flood", {"prompt"}, {script("flood", "head -c 70000 /dev/zero | tr '\\0' a; exit 3")});
  h.max_bytes = 10;
  auto outcomes = run({h});
  EXPECT_EQ(err, "");
  EXPECT_EQ(outcomes, (std::vector<HandlerOutcome>{
                          {"flood", "[vesk:handler:flood]\naaaaaaaaaa\n(vesk:handler-output-truncated)", false}}));
}

TEST_F(RunHandlersTest, DeadlineKillsAHangingHandler) {
  Handler h = make_handler("hang", {"prompt"}, {script("hang", "echo partial; sleep 30")});
  // The deadline is min(100, 500 ms budget), so the child is killed while reading and its partial
  // output is dropped.
  h.timeout_ms = 100;
  auto begin = std::chrono::steady_clock::now();
  auto outcomes = run({h});
  auto took = std::chrono::steady_clock::now() - begin;
  EXPECT_EQ(err, "vesk: handler `hang` exceeded its deadline. Killing it.\n");
  EXPECT_EQ(outcomes, (std::vector<HandlerOutcome>{{"hang", std::nullopt, false}}));
  EXPECT_GE(took, 100ms);
  EXPECT_LT(took, 400ms);
}

TEST_F(RunHandlersTest, ClosedOutputAndStillRunningIsKilledAtTheBudgetEnd) {
  // The script closes standard output and keeps running, so reading ends early and the wait runs
  // to the 500 ms budget end; what it printed is still delivered.
  Handler h = make_handler("linger", {"prompt"}, {script("linger", "echo done; exec >&-; sleep 30")});
  auto begin = std::chrono::steady_clock::now();
  auto outcomes = run({h});
  auto took = std::chrono::steady_clock::now() - begin;
  EXPECT_EQ(err, "vesk: handler `linger` outlived the flush budget. Killing it.\n");
  EXPECT_EQ(outcomes, (std::vector<HandlerOutcome>{{"linger", "[vesk:handler:linger]\ndone", false}}));
  EXPECT_GE(took, 500ms);
  EXPECT_LT(took, 800ms);
}

TEST_F(RunHandlersTest, SpentBudgetSkipsTheRest) {
  Handler first = make_handler("first", {"prompt"}, {script("first", "sleep 30")});
  first.timeout_ms = 5000;  // counts as 2000, and the prompt budget is 500
  Handler second = make_handler("second", {"prompt"}, {script("second", "echo never")});
  auto begin = std::chrono::steady_clock::now();
  // The first handler gets min(500 left, 2000) and is killed at the budget end, so the second
  // finds no time left and yields no outcome.
  auto outcomes = run({first, second});
  auto took = std::chrono::steady_clock::now() - begin;
  EXPECT_EQ(err,
            "vesk: handler `first` exceeded its deadline. Killing it.\n"
            "vesk: handler `second` skipped; the flush budget is spent.\n");
  EXPECT_EQ(outcomes, (std::vector<HandlerOutcome>{{"first", std::nullopt, false}}));
  EXPECT_LT(took, 800ms);
}

// Of the handlers, only `armed` runs: `unarmed` is not pending, `other` is not subscribed,
// `invalid` has a relative command and `gated` fails its `when` test.
TEST_F(RunHandlersTest, Selection) {
  std::string echo = script("echo", "echo \"$VESK_HANDLER_NAME\"");
  Handler armed = make_handler("armed", {"tool_batch"}, {echo});
  Handler unarmed = make_handler("unarmed", {"tool_batch"}, {echo});
  Handler other_event = make_handler("other", {"prompt"}, {echo});
  Handler invalid = make_handler("invalid", {"tool_batch"}, {"echo"});
  Handler gated = make_handler("gated", {"tool_batch"}, {echo});
  gated.when = When{"missing-file", {}, {}, {}};
  Handler blocking = make_handler("blocking", {"stop"}, {echo});
  Warnings warnings;
  HandlerBudget budget("tool_batch");
  auto outcomes = run_handlers({armed, unarmed, other_event, invalid, gated}, "tool_batch", "s1", cwd,
                               [](std::string_view name) { return name != "unarmed"; }, budget, warnings);
  // No warnings: an invalid or unselected handler is passed over silently.
  EXPECT_EQ(join_text(warnings, ""), "");
  EXPECT_EQ(outcomes, (std::vector<HandlerOutcome>{{"armed", "[vesk:handler:armed]\narmed", false}}));

  // Session start runs every subscriber whatever its cadence; agent:-prefixed names match too.
  Handler starter = make_handler("starter", {"agent:session_start"}, {echo});
  // A cadence and a predicate that answers false do not stop a handler at session start.
  starter.every = {20, {}};
  HandlerBudget start_budget("session_start");
  EXPECT_EQ(run_handlers({starter}, "session_start", "s1", cwd, [](std::string_view) { return false; }, start_budget,
                         warnings),
            (std::vector<HandlerOutcome>{{"starter", "[vesk:handler:starter]\nstarter", false}}));
}

TEST_F(RunHandlersTest, UntrustedDirectoryRunsNothing) {
  Handler h = make_handler("ctx", {"prompt"}, {script("ctx", "echo hi")});
  // With the working directory missing from the trust file, the warning gives a `cd … && vesk
  // trust` remedy.
  write(home + "/.config/vesk/trusted", "/somewhere/else\n", 0600);
  EXPECT_TRUE(run({h}).empty());
  EXPECT_EQ(err, "vesk: " + cwd + " is not trusted, so no handler ran. Run `(cd " + cwd +
                     " && vesk trust)` from a terminal to allow it.\n");

  // Nothing selected: not even the trust message.
  EXPECT_TRUE(run({h}, "tool_batch").empty());
  EXPECT_EQ(err, "");

  // A trust file writable by others makes the trust check refuse every directory, and the remedy
  // becomes chmod 600 of that file.
  write(home + "/.config/vesk/trusted", cwd + "\n", 0602);
  EXPECT_TRUE(run({h}).empty());
  EXPECT_EQ(err, "vesk: " + home + "/.config/vesk/trusted is writable by everyone (mode 0602). Refusing to trust any "
                 "directory.\n"
                 "vesk: " + cwd + " is not trusted, so no handler ran. Run `chmod 600 " + home +
                 "/.config/vesk/trusted` from a terminal to allow it.\n");

  write(home + "/.config/vesk/trusted", cwd + "\n", 0600);
  ::chmod((home + "/.config/vesk").c_str(), 0757);
  EXPECT_TRUE(run({h}).empty());
  EXPECT_EQ(err, "vesk: " + home + "/.config/vesk/trusted lies in " + home +
                 "/.config/vesk, which is writable by everyone (mode 0757). Refusing to trust any directory.\n"
                 "vesk: " + cwd + " is not trusted, so no handler ran. Run `chmod go-w " + home +
                 "/.config/vesk` from a terminal to allow it.\n");
}

}  // namespace
}  // namespace vesk
