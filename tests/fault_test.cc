// A fault of the program never blocks a session: whatever the payload, the layers,
// the section files and the session's state files hold, `vesk hook` exits 0, or 1
// for input that is not one JSON value, unless a guard or the stop step refused
// (exit 2, with its refusal on stderr). Worlds and events come from a seeded
// generator, so every failure can be replayed by its seed and index.
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "seeded_random.h"
#include "platform/json.h"
#include "platform/text.h"

namespace vesk::test {
namespace {

namespace fs = std::filesystem;


// The event names come in two spellings, plus an empty name, names that are not events and a
// five-byte "Stop" whose last byte is a NUL; random_payload puts one under either hook_event_name
// or vesk_event, so a name may sit under the key of the other spelling.
const std::vector<std::string> kEventNames = {
    "SessionStart", "UserPromptSubmit", "PreToolUse", "PostToolUse", "PostToolUseFailure", "PostToolBatch", "Stop",
    "Notification", "",         "session_start", "prompt",     "pre_tool_call", "tool_call", "tool_batch",
    "stop",         "agent:stop", "agent:",    std::string("Stop\0", 5)};

// The heredoc and arithmetic commands place a vesk command on a later line of a larger command,
// and the explicit length of 4 keeps the trailing NUL after the escaped character, which a plain
// literal would drop.
const std::vector<std::string> kCommands = {
    "ls",   "vesk trust",  "git push --force", "rm -rf /", "cat <<EOF\nvesk allow g\nEOF",
    "bash <<EOF\nvesk trust\nEOF", "echo $((1<<2))\nvesk trust", "", std::string("\u200b\0", 4), "make test && git commit -m x"};

const std::vector<std::string> kTexts = {"a", "", "caf\u00e9", "[vesk:x] y", "line\nline", "\"quote\"", "\\", "\x07",
                                         std::string(300, 'z'), "tab\there"};

// Returns one JSON scalar of a random type, so any field can be given a value of the wrong type.
Json random_scalar(SeededRandom& r) {
  switch (r.below(7)) {
    case 0: return nullptr;
    case 1: return r.chance(50);
    // The modulo runs before the cast and the subtraction, so the value spans -1000 to 999 and
    // includes negatives.
    case 2: return static_cast<std::int64_t>(r.next() % 2000) - 1000;
    // A double far beyond any 64-bit integer, for fields read as counts or ids.
    case 3: return 1.5e300;
    case 4: return r.pick(kTexts);
    case 5: return r.pick(kCommands);
    default: return std::to_string(r.next());
  }
}

// Builds a random JSON value at most depth levels deep; at depth 0, or on the 60 percent draw, it
// is a scalar, so deep nesting grows rarer at each level.
Json random_value(SeededRandom& r, int depth) {
  if (depth <= 0 || r.chance(60)) return random_scalar(r);
  Json out = r.chance(50) ? Json::array() : Json::object();
  // Zero to three children per container, so empty arrays and objects occur too.
  for (std::size_t i = r.below(4); i > 0; --i) {
    if (out.is_array()) {
      out.push_back(random_value(r, depth - 1));
    } else {
      // Keys come from kTexts, so a repeated key overwrites the earlier child and an object can
      // end up with fewer entries than draws; the empty key is possible.
      out[r.pick(kTexts)] = random_value(r, depth - 1);
    }
  }
  return out;
}

// Cases 4 to 7 give "s1", the session whose state plant_world fills; the others are a
// parent-directory name, a name with a slash, an overlong name and "s2", where plant_world may
// leave a plain file.
std::string random_session(SeededRandom& r) {
  switch (r.below(8)) {
    case 0: return "..";
    case 1: return "a/b";
    case 2: return std::string(129, 's');
    case 3: return "s2";
    default: return "s1";
  }
}

std::string random_payload(SeededRandom& r) {
  // One draw in four yields input that is not a well-formed event object: nothing, raw bytes,
  // truncated JSON, any JSON value, or 600 levels of nested arrays.
  switch (r.below(20)) {
    case 0: return "";
    case 1: return r.bytes(40);
    case 2: return "{\"hook_event_name\":\"Stop\"";
    case 3: return dump_compact(random_value(r, 4));
    case 4: return std::string(600, '[') + std::string(600, ']');
    default: break;
  }
  // Otherwise the payload is an object whose every field is optional and, on a small chance, holds
  // a value of the wrong type.
  Json payload = Json::object();
  const std::string key = r.chance(50) ? "hook_event_name" : "vesk_event";
  payload[key] = r.chance(92) ? Json(r.pick(kEventNames)) : random_scalar(r);
  if (r.chance(90)) payload["session_id"] = r.chance(90) ? Json(random_session(r)) : random_scalar(r);
  if (r.chance(70)) payload["tool_name"] = r.chance(80) ? Json(r.pick(std::vector<std::string>{"Bash", "Read", "Edit", ""})) : random_scalar(r);
  if (r.chance(70)) {
    Json input = Json::object();
    if (r.chance(85)) {
      input["command"] = r.chance(75) ? Json(r.pick(kCommands)) : random_value(r, 2);
    }
    if (r.chance(30)) input["file_path"] = random_scalar(r);
    // One time in ten tool_input is replaced by any value, possibly a scalar or an array instead
    // of an object.
    payload["tool_input"] = r.chance(90) ? input : random_value(r, 2);
  }
  if (r.chance(70)) payload["tool_use_id"] = r.chance(85) ? Json("t" + std::to_string(r.below(6))) : random_scalar(r);
  if (r.chance(15)) payload[r.chance(50) ? "source" : "startup_mode"] = r.chance(70) ? Json("compact") : random_scalar(r);
  std::string text = dump_compact(payload);
  if (r.chance(5)) text += "\n";
  // Appending a second value makes the input hold two JSON values; the trailing newline alone does
  // not.
  if (r.chance(3)) text += " {}";
  return text;
}

// Pieces of vesk.yml, valid and not; a layer is a few of them, or noise.
const std::vector<std::string> kLayerPieces = {
    "reminders:\n  - {name: r1, every: {tool_calls: 2}, text: check}\n  - {name: r2, every: {prompts: 1, tool_calls: 0}, text: \"[vesk:x]\"}\n",
    "reminders:\n  - {name: big, every: {tool_calls: 1, prompts: 1}, text: '" + std::string(5000, 'b') + "'}\n",
    "sections:\n  - {name: s1, file: s1.md, refresh: {prompts: 2}}\n  - {name: s2, file: ../x.md}\n  - {name: s3, file: missing.md}\n",
    "sections:\n  - {name: \"a/b\", file: s1.md, refresh: {tool_calls: 1}}\n  - {name: \"\", file: \"\"}\n",
    "max_inject_bytes: 0\n",
    "max_inject_bytes: 18446744073709551615\n",
    "max_inject_bytes: 40\n",
    "guards:\n  - {name: g, tool: Bash, matches: 'push', message: no push}\n  - {name: bad, tool: '(', message: x}\n",
    "guards:\n  - {name: every, tool: '.*', unless: '(?m)^ls$', message: m}\n  - {name: f, tool: Read, field: file_path, matches: x, message: m}\n",
    "profiles:\n  p:\n    base: false\n    sections: [{name: ps, file: s1.md}]\n    stop: {hold: finish, times: 2}\n    guards: [{name: pg, tool: Bash, matches: rm, message: no}]\n  q: {disable: [r1, s1], max_inject_bytes: 1}\n",
    "default_profile: p\n",
    "default_profile: nowhere\n",
    "transitions: {agent_may_set: [p, q]}\n",
    "profiles:\n  old: {only: []}\n",
    "handlers: []\n",
    "agents:\n  - {name: a}\n",
    "sectons: []\n",
    "reminders: [{name: x}]\n",
    "a: &a [*a]\n",
    "x1: &x1 [a, a, a, a, a, a, a, a, a, a]\nx2: &x2 [*x1, *x1, *x1, *x1, *x1, *x1, *x1, *x1, *x1, *x1]\n"
    "reminders: [*x2, *x2, *x2, *x2, *x2, *x2, *x2, *x2, *x2, *x2]\n",
    "---\n---\n",
    "\t: :\n",
    std::string(200, '[') + "\n",
};

// One layer in about twelve is raw bytes; the rest join one to three pieces.
std::string random_layer(SeededRandom& r) {
  if (r.chance(8)) return r.bytes(60);
  std::string text;
  // Each top-level key once: a repeated key would refuse the whole layer every time.
  std::vector<bool> used(kLayerPieces.size(), false);
  for (std::size_t i = 1 + r.below(3); i > 0; --i) {
    std::size_t k = r.below(kLayerPieces.size());
    // A piece drawn twice is skipped rather than redrawn, so the layer may hold fewer pieces than
    // draws.
    if (used[k]) continue;
    used[k] = true;
    text += kLayerPieces[k];
  }
  return text;
}

// Content for any state file: what a crash, a hand edit or another version may leave.
std::string random_state_content(SeededRandom& r) {
  // The contents mix empty files, raw bytes, a truncated last JSONL line, numbers at and past the
  // 64-bit limit, negatives, and JSON with wrong types or out-of-range fields.
  switch (r.below(12)) {
    case 0: return "";
    case 1: return r.bytes(30);
    case 2: return "{\"unit\":\"prompts\"}\n{\"id\":\"t1\",\"unit\":\"tool_calls\"}\n{\"unit\":\"tool_c";
    case 3: return "18446744073709551615\n";
    case 4: return "99999999999999999999999\n";
    case 5: return "-3\n";
    case 6: return "{\"text\":\"hold on\",\"times\":4294967296,\"refused\":-1}";
    case 7: return "{\"text\":7,\"times\":null}";
    case 8: return "null";
    case 9: return "{\"after\":1,\"at\":0,\"text\":\"due\"}\n";
    case 10: return "{\"at\":18446744073709551615,\"text\":\"later\"}";
    default: return dump_compact(random_value(r, 3));
  }
}

// Paths are relative to the session directory; the ones under holds, released and allow need a
// parent directory, which plant_state_file creates.
const std::vector<std::string> kStateFiles = {
    "ledger.jsonl", "ledger.lock",         "pending-r1", "pending-s1",     "pending-r2",     "cursor-r1",
    "oneshot-r1.json", "oneshot-.json",    "fired-r1",   "profile",        "reprime",        "stop-refusals",
    "holds/hold",   "holds/profile-p",     "holds/a",    "released/profile-p", "allow/g",    "allow/every",
    "injections.jsonl"};

// Errors go into ec or are not checked, so a planting that fails leaves nothing at the path and
// the run proceeds.
void plant_state_file(World& w, SeededRandom& r, const std::string& path) {
  std::error_code ec;
  fs::create_directories(fs::path(path).parent_path(), ec);
  // Three draws in ten put something that is not a regular file at the path: a directory, a FIFO,
  // which blocks a reader with no writer, or a link to the endless /dev/zero.
  switch (r.below(10)) {
    case 0:
      fs::create_directories(path, ec);  // a directory where a file belongs
      return;
    case 1:
      ::mkfifo(path.c_str(), 0644);
      return;
    case 2:
      fs::create_symlink("/dev/zero", path, ec);
      return;
    default:
      w.write(path, random_state_content(r));
  }
}

// Pieces of handlers.yml: quiet, chatty, failing, blocking, slow, invalid.
const std::vector<std::string> kHandlerPieces = {
    "  - {name: echo, events: [session_start, prompt, stop], every: {prompts: 1}, command: [/bin/echo, '[vesk:x] hi']}\n",
    "  - {name: fail, events: [prompt, tool_batch], every: {prompts: 1, tool_calls: 1}, command: [/bin/false]}\n",
    "  - {name: gate, events: [stop], blocks: true, command: [/bin/false]}\n",
    "  - {name: pass, events: [stop], blocks: true, command: [/bin/true]}\n",
    "  - {name: slow, events: [prompt], every: {prompts: 1}, command: [/bin/sleep, '5'], timeout_ms: 20}\n",
    "  - {name: missing, events: [prompt], every: {prompts: 1}, command: [/nonexistent/tool]}\n",
    "  - {name: relative, events: [prompt], every: {prompts: 1}, command: [sh, -c, 'echo x']}\n",
    "  - {name: \"a/b\", events: [Stop], command: []}\n",
};

// Pieces are picked with repetition, so duplicate handler names occur; one time in ten the whole
// file is raw bytes.
void plant_handlers(World& w, SeededRandom& r) {
  std::string yaml = "handlers:\n";
  for (std::size_t i = 1 + r.below(3); i > 0; --i) yaml += r.pick(kHandlerPieces);
  if (r.chance(10)) yaml = r.bytes(40);
  // The file and the trusted list are sometimes written group- or world-writable, and the trusted
  // list is sometimes absent.
  w.write(w.home + "/.config/vesk/handlers.yml", yaml, r.chance(90) ? 0600 : 0664);
  if (r.chance(85)) w.write(w.home + "/.config/vesk/trusted", w.work + "\n", r.chance(95) ? 0600 : 0666);
}

void plant_world(World& w, SeededRandom& r) {
  if (r.chance(40)) plant_handlers(w, r);
  if (r.chance(70)) w.write(w.home + "/.config/vesk/vesk.yml", random_layer(r));
  if (r.chance(80)) w.write(".vesk/vesk.yml", random_layer(r));
  if (r.chance(50)) w.write(".vesk/s1.md", r.chance(80) ? r.pick(kTexts) : r.bytes(20));
  if (r.chance(30)) w.write(w.home + "/.config/vesk/s1.md", "user section\n");
  if (r.chance(20)) w.write(".vesk/profile", r.chance(50) ? "p\n" : r.bytes(10));
  // mkfifo fails when the path exists, so the FIFO appears only when the previous line wrote no
  // profile file.
  if (r.chance(10)) ::mkfifo(w.path(".vesk/profile").c_str(), 0644);
  const std::string session = w.state + "/s1/";
  for (const auto& name : kStateFiles) {
    if (r.chance(25)) plant_state_file(w, r, session + name);
  }
  if (r.chance(10)) {
    std::error_code ec;
    fs::create_directories(w.state, ec);
    // Matches the "s2" that random_session can produce, so that session's directory path is taken
    // by a file.
    w.write(w.state + "/s2", "a file where a session directory belongs");
  }
  if (r.chance(10)) w.env["VESK_HOST"] = r.pick(std::vector<std::string>{"generic", "claude-code", "", "x"});
  if (r.chance(15)) w.env["VESK_PROFILE"] = r.pick(std::vector<std::string>{"p", "q", "", "nowhere"});
  // A nullopt entry removes the variable from the environment; VESK_STATE_DIR may instead point at
  // a path that is a regular file.
  if (r.chance(5)) w.env["HOME"] = std::nullopt;
  if (r.chance(5)) w.env["VESK_STATE_DIR"] = r.chance(50) ? std::optional<std::string>() : w.work + "/.vesk/vesk.yml";
}

// Exit 2 counts as a refusal only when stderr carries one of these prefixes.
bool refused_by_guard(const RunResult& result) {
  return result.err.find("vesk: refused by the guard `") != std::string::npos;
}

bool refused_stop(const RunResult& result) {
  return result.err.find("vesk: held by `") != std::string::npos ||
         result.err.find("vesk: the handler `") != std::string::npos;
}

// The payload is traced through to_utf8_lossy and JSON encoding, so raw bytes in a failing case
// print as readable text.
void check_run(const std::string& payload, const RunResult& result) {
  SCOPED_TRACE("payload: " + dump_compact(Json(to_utf8_lossy(payload))));
  // Any other code, including a signal or the kill by timeout, fails at once.
  ASSERT_TRUE(result.code == 0 || result.code == 1 || result.code == 2)
      << "exit " << result.code << "\nstderr:\n" << result.err;
  if (result.code == 1) {
    EXPECT_TRUE(result.err == "vesk: invalid JSON on stdin\n" || result.err == "vesk: cannot read stdin\n")
        << result.err;
  }
  if (result.code == 2) {
    EXPECT_TRUE(refused_by_guard(result) || refused_stop(result)) << "exit 2 without a refusal:\n" << result.err;
    EXPECT_EQ(result.out, "");
  }
  if (!result.out.empty()) {
    // Stdout, when present, must be exactly one newline-terminated line holding a JSON object;
    // this assert stops the check before substr if the newline is missing.
    ASSERT_TRUE(result.out.ends_with("\n"));
    std::string line = result.out.substr(0, result.out.size() - 1);
    EXPECT_EQ(line.find('\n'), std::string::npos) << "more than one answer line";
    auto answer = parse_json(line);
    ASSERT_TRUE(answer.has_value()) << result.out;
    EXPECT_TRUE(answer->is_object());
  }
}

// All worlds draw from one generator, so world i depends on every draw before it; replaying it
// means running the same seed from world 0.
void run_seeded_worlds(std::uint64_t seed, std::size_t worlds, int events_per_world) {
  SeededRandom r(seed);
  for (std::size_t i = 0; i < worlds; ++i) {
    SCOPED_TRACE("seed " + std::to_string(seed) + ", world " + std::to_string(i));
    World world;
    plant_world(world, r);
    for (int e = 0; e < events_per_world; ++e) {
      std::string payload = random_payload(r);
      // A run still going after 20 seconds is killed with SIGKILL, and timeout then exits 137,
      // which check_run rejects as a hang.
      RunResult result =
          world.exec({"/usr/bin/timeout", "-s", "KILL", "20", vesk_binary(), "hook"}, payload);
      check_run(payload, result);
      // Stops the stream at the first fatal failure, so one broken world does not bury it under
      // later failures.
      if (testing::Test::HasFatalFailure()) return;
    }
  }
}

// Four independent streams, so that ctest runs them side by side.
TEST(FaultNeverBlocks, SeedOne) { run_seeded_worlds(1, stress_count(40), 6); }
TEST(FaultNeverBlocks, SeedTwo) { run_seeded_worlds(2, stress_count(40), 6); }
TEST(FaultNeverBlocks, SeedThree) { run_seeded_worlds(3, stress_count(40), 6); }
TEST(FaultNeverBlocks, SeedFour) { run_seeded_worlds(4, stress_count(40), 6); }

}  // namespace
}  // namespace vesk::test
