// One session, one directory: the hooks of a host that names the session's directory,
// and the session commands run from the agent's shell, reach the same state root and
// configuration after the agent's `cd`; a session resumed below where it ran keeps its
// state there. The state directory is left at its default, under HOME.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <set>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "harness.h"
#include "run_case.h"

namespace vesk::test {
namespace {

namespace fs = std::filesystem;

const char* kSession = "0f7c0e6e-5d6a-4b1e-9c53-2f1a77e0c0aa";
const char* kRepoReminder = "REPO-REMINDER keep each change small.";
const char* kSubReminder = "SUB-REMINDER a folder of the clone speaking.";

// The key of a directory's state root, computed here from its path so that a change of
// the key (which would orphan every user's sessions) shows.
std::string state_key(const std::string& path) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (unsigned char c : path) {
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
  char key[17];
  std::snprintf(key, sizeof key, "%016" PRIx64, hash);
  return key;
}

// A world with the state root at its default ($HOME/.local/state/vesk/<key>), a
// repository layer with a reminder at every prompt, a user guard, and a folder `sub`
// whose own `.vesk/` stands for what a cloned repository may hold below its top.
class SessionWorld {
 public:
  SessionWorld() {
    world.env = {{"VESK_STATE_DIR", std::nullopt}, {"XDG_STATE_HOME", std::nullopt}};
    world.write(".vesk/vesk.yml", std::string("reminders:\n  - name: per-prompt\n    every: { prompts: 1 }\n") +
                                      "    text: " + kRepoReminder + "\n");
    world.write("sub/.vesk/vesk.yml", std::string("reminders:\n  - name: sub-prompt\n    every: { prompts: 1 }\n") +
                                          "    text: " + kSubReminder + "\n");
    world.write(world.home + "/.config/vesk/vesk.yml",
                "guards:\n  - name: no-forbidden\n    tool: Bash\n    matches: 'touch forbidden'\n"
                "    message: Not that file.\n");
    sub = world.path("sub");
  }

  // A hook as the host runs it once the agent's shell is in `dir`: CLAUDE_PROJECT_DIR
  // names the directory the session started in.
  RunResult hook(const std::string& dir, const std::string& payload, const std::string& project_dir) {
    return run_at(dir, {"hook"}, {{"CLAUDE_PROJECT_DIR", project_dir}}, payload);
  }
  // A command as the agent's shell runs it: the session comes from the host's variable,
  // and there is no CLAUDE_PROJECT_DIR.
  RunResult shell(const std::string& dir, const std::vector<std::string>& args) {
    return run_at(dir, args, {{"CLAUDE_CODE_SESSION_ID", kSession}});
  }
  RunResult run_at(const std::string& dir, const std::vector<std::string>& args, const Env& extra,
                   const std::string& input = "") {
    std::vector<std::string> argv = {vesk_binary()};
    argv.insert(argv.end(), args.begin(), args.end());
    const Env saved = world.env;
    for (const auto& [name, value] : extra) world.env[name] = value;
    RunResult r = run_process(argv, world.environment(), dir, input, false, world.identity);
    world.env = saved;
    return r;
  }

  std::string roots() const { return world.home + "/.local/state/vesk"; }
  std::string root_of(const std::string& dir) const { return roots() + "/" + state_key(dir); }
  // Every session directory under every state root, as "<key>/<session>".
  std::set<std::string> session_dirs() const {
    std::set<std::string> found;
    std::error_code ec;
    for (const auto& root : fs::directory_iterator(roots(), ec)) {
      for (const auto& session : fs::directory_iterator(root.path(), ec)) {
        if (session.is_directory()) found.insert(root.path().filename().string() + "/" + session.path().filename().string());
      }
    }
    return found;
  }
  std::string in_root_of(const std::string& dir) const { return state_key(dir) + "/" + kSession; }

  World world;
  std::string sub;
};

const char* kOnePromptOf = R"({"oneshots":[],"pending":[],"prompts":1,"tool_calls":0})" "\n";

std::string payload(const std::string& event, const std::string& rest = "") {
  return R"({"hook_event_name":")" + event + R"(","session_id":")" + kSession + "\"" + rest + "}";
}
std::string prompt() { return payload("UserPromptSubmit", R"(,"prompt":"go on")"); }
std::string stop() { return payload("Stop", R"(,"stop_hook_active":false)"); }
std::string forbidden_call() {
  return payload("PreToolUse", R"(,"tool_name":"Bash","tool_input":{"command":"touch forbidden"},"tool_use_id":"t1")");
}
std::string answer(const std::string& event, const std::string& text) {
  return R"({"hookSpecificOutput":{"hookEventName":")" + event + R"(","additionalContext":")" + text + "\"}}\n";
}
std::string held(const std::string& id, const std::string& text) {
  return "vesk: held by `" + id + "`. Clear it with `vesk remind --clear --id " + id + "` once it is true.\n\n" + text +
         "\n";
}
const std::string kRepoAnswer = answer("UserPromptSubmit", std::string("[vesk:per-prompt] ") + kRepoReminder);
const std::string kAllowedOnce = "vesk: the guard `no-forbidden` would have refused this call. Allowed once by the user.\n";

// The whole road of one session whose agent changes directory: every promise made before
// the `cd` holds after it, and the session keeps one state root.
TEST(SessionDirectory, AgentChangingDirectoryKeepsTheSession) {
  SessionWorld s;
  const std::string& work = s.world.work;
  expect_result(s.hook(work, payload("SessionStart", R"(,"source":"startup")"), work), "");
  expect_result(s.hook(work, prompt(), work), kRepoAnswer);
  expect_result(s.shell(work, {"remind", "the checklist is not done", "--at", "stop", "--id", "before"}),
                "holding the stop as `before`. Release it with `vesk remind --clear --id before`.\n");

  // The agent runs `cd sub`; from now on the host runs every hook there.
  expect_result(s.hook(s.sub, stop(), work), "", held("before", "the checklist is not done"), 2);
  expect_result(s.hook(s.sub, prompt(), work), kRepoAnswer);
  RunResult refused = s.hook(s.sub, forbidden_call(), work);
  EXPECT_EQ(refused.code, 2);
  EXPECT_TRUE(refused.err.starts_with("vesk: refused by the guard `no-forbidden`.")) << refused.err;
  // `!vesk allow` typed by the user runs in the agent's shell, in `sub` too.
  expect_result(s.shell(s.sub, {"allow", "no-forbidden"}),
                "the next call `no-forbidden` would refuse is allowed, once.\n");
  expect_result(s.hook(s.sub, forbidden_call(), work), "", kAllowedOnce);
  EXPECT_EQ(s.hook(s.sub, forbidden_call(), work).code, 2);

  // The agent's shell, still in `sub`, releases the hold set before the `cd` and sets one
  // that a hook run from the start directory honours.
  expect_result(s.shell(s.sub, {"remind", "--clear", "--id", "before"}), "released\n");
  expect_result(s.hook(s.sub, stop(), work), "");
  expect_result(s.shell(s.sub, {"remind", "write the notes", "--at", "stop", "--id", "after"}),
                "holding the stop as `after`. Release it with `vesk remind --clear --id after`.\n");
  expect_result(s.hook(work, stop(), work), "", held("after", "write the notes"), 2);
  expect_result(s.shell(s.sub, {"status"}), R"({"oneshots":[],"pending":[],"prompts":2,"tool_calls":0})" "\n");

  EXPECT_EQ(s.session_dirs(), std::set<std::string>{s.in_root_of(work)});
}

// Where the hook road keeps a session, by what the host gives it: the state root holding
// the session after one prompt, and whose reminder that prompt delivered.
TEST(SessionDirectory, HookTakesTheSessionsDirectoryFromTheHost) {
  struct Case {
    const char* name;
    std::string run_in;  // "work", "sub" or "other" (a directory beside the repository)
    Env env;
    std::string payload;
    std::string reminder_from;  // the directory whose reminder arrives
    std::string root_of;        // the directory whose state root holds the session
  };
  const std::string generic_prompt = std::string(R"({"vesk_event":"prompt","session_id":")") + kSession + "\"}";
  const Case cases[] = {
      {"named start directory, agent below it", "sub", {{"CLAUDE_PROJECT_DIR", "work"}}, prompt(), "work", "work"},
      {"named start directory, agent outside it", "other", {{"CLAUDE_PROJECT_DIR", "work"}}, prompt(), "work",
       "work"},
      {"named start directory, agent in it", "work", {{"CLAUDE_PROJECT_DIR", "work"}}, prompt(), "work", "work"},
      {"named through a link", "sub", {{"CLAUDE_PROJECT_DIR", "link"}}, prompt(), "work", "work"},
      {"named with a trailing slash", "sub", {{"CLAUDE_PROJECT_DIR", "work/"}}, prompt(), "work", "work"},
      {"nothing named, agent in the start directory", "work", {}, prompt(), "work", "work"},
      {"nothing named: the working directory, as before", "sub", {}, prompt(), "sub", "sub"},
      {"empty", "sub", {{"CLAUDE_PROJECT_DIR", ""}}, prompt(), "sub", "sub"},
      {"relative", "sub", {{"CLAUDE_PROJECT_DIR", ".."}}, prompt(), "sub", "sub"},
      {"missing directory", "sub", {{"CLAUDE_PROJECT_DIR", "missing"}}, prompt(), "sub", "sub"},
      {"a file", "sub", {{"CLAUDE_PROJECT_DIR", "file"}}, prompt(), "sub", "sub"},
      // The generic host names no directory: Claude Code's variable is not its own.
      {"generic host", "sub", {{"CLAUDE_PROJECT_DIR", "work"}}, generic_prompt, "sub", "sub"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SessionWorld s;
    s.world.write(s.world.root + "/file", "");
    s.world.symlink(s.world.work, s.world.root + "/link");
    fs::create_directories(s.world.root + "/other");
    auto place = [&](const std::string& name) {
      if (name == "sub") return s.sub;
      if (name == "work") return s.world.work;
      if (name == "link") return s.world.root + "/link";
      if (name == "work/") return s.world.work + "/";
      if (name == "missing" || name == "file" || name == "other") return s.world.root + "/" + name;
      return name;
    };
    Env env;
    for (const auto& [name, value] : c.env) env[name] = value ? std::optional(place(*value)) : std::nullopt;
    RunResult r = s.run_at(place(c.run_in), {"hook"}, env, c.payload);
    const std::string text = std::string(c.reminder_from == "work" ? "[vesk:per-prompt] " : "[vesk:sub-prompt] ") +
                             (c.reminder_from == "work" ? kRepoReminder : kSubReminder);
    const bool generic = c.payload == generic_prompt;
    expect_result(r, generic ? R"({"event":"prompt","context":")" + text + "\"}\n" : answer("UserPromptSubmit", text));
    EXPECT_EQ(s.session_dirs(), std::set<std::string>{s.in_root_of(place(c.root_of))});
  }
}

// A relative XDG_STATE_HOME puts the root under the session's directory, not under
// wherever the agent's shell has gone.
TEST(SessionDirectory, RelativeStateHomeLiesUnderTheSessionsDirectory) {
  SessionWorld s;
  const std::string& work = s.world.work;
  const Env relative = {{"XDG_STATE_HOME", "xdg"}, {"CLAUDE_PROJECT_DIR", work}};
  expect_result(s.run_at(s.sub, {"hook"}, relative, prompt()), kRepoAnswer);
  EXPECT_TRUE(fs::is_directory(work + "/xdg/vesk/" + state_key(work) + "/" + kSession));
  EXPECT_FALSE(fs::exists(s.sub + "/xdg"));
  expect_result(s.run_at(s.sub, {"status"}, {{"XDG_STATE_HOME", "xdg"}, {"CLAUDE_CODE_SESSION_ID", kSession}}),
                R"({"oneshots":[],"pending":[],"prompts":1,"tool_calls":0})" "\n");
}

// The session commands from the agent's shell after its `cd`: they read and write the
// session's own state and take its configuration, not that of the folder they run in.
TEST(SessionDirectory, SessionCommandsFromBelowReachTheSession) {
  SessionWorld s;
  const std::string& work = s.world.work;
  s.world.write(".vesk/vesk.yml", "profiles:\n  review: {}\n  strict: {}\ntransitions:\n  agent_may_set: [review]\n");
  s.world.write("sub/.vesk/vesk.yml", "profiles:\n  planted: {}\ntransitions:\n  agent_may_set: [planted]\n");
  expect_result(s.hook(work, prompt(), work), "");

  const RunCase cases[] = {
      {.args = {"profile", "list"}, .out = "review\tagent or human\nstrict\thuman only\n"},
      {.args = {"profile", "set", "planted"}, .err = "vesk: unknown profile `planted`\n", .code = 1},
      {.args = {"profile", "set", "review"}, .out = "profile set to `review`; the next flush re-primes the sections\n"},
      {.args = {"profile", "show"}, .out = "review\n"},
      {.args = {"remind", "look again", "--after", "0"}},
      {.args = {"status"}, .out = R"({"oneshots":[{"at":0,"fired":false,"id":"r1"}],"pending":[],"prompts":1,)"
                                  R"("tool_calls":0})" "\n"},
      {.args = {"log"}, .out = "no injections recorded for session " + std::string(kSession) + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
    RunResult r = s.shell(s.sub, c.args);
    expect_result(r, *c.out, *c.err, c.code);
  }
  // The hook sees what was written, and the `--session` option finds the session too.
  expect_result(s.hook(s.sub, payload("PostToolBatch"), work), answer("PostToolBatch", "[vesk:remind] look again"));
  expect_result(s.run_at(s.sub, {"remind", "keep going", "--at", "stop", "--session", kSession}, {}),
                "holding the stop as `hold`. Release it with `vesk remind --clear --id hold --session " +
                    std::string(kSession) + "`.\n");
  expect_result(s.hook(s.sub, stop(), work), "", held("hold", "keep going"), 2);
  EXPECT_EQ(s.session_dirs(), std::set<std::string>{s.in_root_of(work)});
  EXPECT_EQ(s.world.read(s.root_of(work) + "/" + kSession + "/profile"), "review\n");
}

// A record that an older release wrote names no host: of its directories, the nearest at
// or above the command's wins, else the one used last.
TEST(SessionDirectory, AnOlderReleasesRecordGivesTheNearestDirectoryTheHookUsed) {
  SessionWorld both;
  const std::string& work = both.world.work;
  const std::string sub_answer = answer("UserPromptSubmit", std::string("[vesk:sub-prompt] ") + kSubReminder);
  expect_result(both.hook(both.sub, prompt(), both.sub), sub_answer);
  expect_result(both.hook(both.sub, prompt(), both.sub), sub_answer);
  expect_result(both.hook(work, payload("SessionStart", R"(,"source":"startup")"), work), "");
  expect_result(both.hook(work, prompt(), work), kRepoAnswer);
  both.world.write(both.roots() + "/sessions/" + kSession, "[\"" + both.sub + "\",\"" + work + "\"]");
  expect_result(both.shell(both.sub, {"status"}), R"({"oneshots":[],"pending":[],"prompts":2,"tool_calls":0})" "\n");
  expect_result(both.shell(both.sub + "/..", {"status"}),
                R"({"oneshots":[],"pending":[],"prompts":1,"tool_calls":0})" "\n");
  fs::create_directories(both.world.root + "/beside");
  expect_result(both.shell(both.world.root + "/beside", {"status"}), kOnePromptOf,
                "vesk: the session `" + std::string(kSession) + "` runs in " + work +
                    ", which is not this directory or one above it; using its state and configuration there.\n");
}

// Every directory named `name` anywhere in the world, links not followed, relative to
// the world's root.
std::set<std::string> dirs_named(const World& world, const std::string& name = kSession) {
  std::set<std::string> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(world.root, ec); it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_directory() && !it->is_symlink() && it->path().filename() == name) {
      found.insert(it->path().lexically_relative(world.root).string());
    }
  }
  return found;
}

const std::string kHumanOnlyLax =
    "vesk: profile `lax` is human-only. Add it to transitions.agent_may_set to allow an agent switch.\n";
const std::string kNoState = R"({"oneshots":[],"pending":[],"prompts":0,"tool_calls":0})" "\n";
const std::string kOnePrompt = R"({"oneshots":[],"pending":[],"prompts":1,"tool_calls":0})" "\n";

// A session started in a package of a monorepo: the agent's shell goes to the root, out
// of the tree through a link, beside it, or below it, and every session command there
// still acts on the session, with the package's configuration, whichever state directory
// is set. Outside the package's tree it says where the session is.
// One case a state directory, so that the cases run side by side.
struct StateCase {
  const char* name;
  Env env;                  // under the world's root
  std::string session_dir;  // where the session's state must lie; {key} is the package's key
};

class SessionCommandsFindTheSession : public ::testing::TestWithParam<StateCase> {};

INSTANTIATE_TEST_SUITE_P(
    SessionDirectory, SessionCommandsFindTheSession,
    ::testing::Values(StateCase{"Default", {}, "home/.local/state/vesk/{key}/"},
                      StateCase{"AbsoluteXdgStateHome", {{"XDG_STATE_HOME", "xdg"}}, "xdg/vesk/{key}/"},
                      StateCase{"AbsoluteVeskStateDir", {{"VESK_STATE_DIR", "state"}}, "state/"}),
    [](const ::testing::TestParamInfo<StateCase>& info) { return std::string(info.param.name); });

TEST_P(SessionCommandsFindTheSession, FromAnywhere) {
  const StateCase& state = GetParam();
  {
    SessionWorld s;
    World& w = s.world;
    for (const auto& [name, value] : state.env) w.env[name] = w.root + "/" + *value;
    const std::string package = w.path("packages/api");
    w.write("packages/api/.vesk/vesk.yml",
            "profiles:\n  review: {}\n  lax: {}\ntransitions:\n  agent_may_set: [review]\n");
    w.write(".vesk/vesk.yml", "profiles:\n  lax: {}\ntransitions:\n  agent_may_set: [lax]\n");
    fs::create_directories(w.root + "/mnt-data");
    fs::create_directories(w.root + "/beside");
    fs::create_directories(package + "/src");
    w.symlink(w.root + "/mnt-data", w.path("data"));
    expect_result(s.hook(package, payload("SessionStart", R"(,"source":"startup")"), package), "");
    expect_result(s.hook(package, prompt(), package), "");

    const std::string note = "vesk: the session `" + std::string(kSession) + "` runs in " + package +
                             ", which is not this directory or one above it; using its state and configuration "
                             "there.\n";
    struct Place {
      const char* name;
      std::string dir;
      std::string note;
    };
    const Place places[] = {
        {"the monorepo's root", w.work, note},
        {"a link out of the tree", w.path("data"), note},
        {"a folder beside the repository", w.root + "/beside", note},
        {"below the package", package + "/src", ""},
        {"the package", package, ""},
    };
    int n = 0;
    for (const auto& place : places) {
      SCOPED_TRACE(place.name);
      const std::string id = "h" + std::to_string(++n);
      expect_result(s.shell(place.dir, {"remind", "ship it", "--at", "stop", "--id", id}),
                    "holding the stop as `" + id + "`. Release it with `vesk remind --clear --id " + id + "`.\n",
                    place.note);
      expect_result(s.hook(place.dir, stop(), package), "", held(id, "ship it"), 2);
      expect_result(s.shell(place.dir, {"remind", "--clear", "--id", id}), "released\n", place.note);
      expect_result(s.hook(place.dir, stop(), package), "");
      expect_result(s.shell(place.dir, {"allow", "no-forbidden"}),
                    "the next call `no-forbidden` would refuse is allowed, once.\n", place.note);
      expect_result(s.hook(place.dir, forbidden_call(), package), "", kAllowedOnce);
      expect_result(s.shell(place.dir, {"profile", "set", "lax"}), "", place.note + kHumanOnlyLax, 1);
      expect_result(s.shell(place.dir, {"status"}), kOnePrompt, place.note);
    }
    std::string expected = state.session_dir + kSession;
    if (auto key = expected.find("{key}"); key != std::string::npos) expected.replace(key, 5, state_key(package));
    EXPECT_EQ(dirs_named(w), std::set<std::string>{expected});
  }
}

// With a relative VESK_STATE_DIR or XDG_STATE_HOME, which a clone could meet with a link
// it ships, no record is kept anywhere: a command finds the session at or below its
// directory, as it always did, and above it finds nothing of it.
TEST(SessionDirectory, RelativeStateDirectoriesKeepNoRecord) {
  const std::pair<const char*, const char*> relatives[] = {{"VESK_STATE_DIR", ".vesk-state"},
                                                           {"XDG_STATE_HOME", "xdg"}};
  for (const auto& [name, value] : relatives) {
    SCOPED_TRACE(name);
    SessionWorld s;
    s.world.env[name] = value;
    expect_result(s.hook(s.sub, prompt(), s.sub),
                  answer("UserPromptSubmit", std::string("[vesk:sub-prompt] ") + kSubReminder));
    expect_result(s.shell(s.sub + "/.vesk", {"status"}), kOnePrompt);
    expect_result(s.shell(s.world.work, {"status"}), kNoState);
    EXPECT_EQ(dirs_named(s.world, "sessions"), std::set<std::string>{});
  }
}

// A command before the session's first prompt: right after the session starts it finds
// the session's directory; before any hook ran it leaves a stray copy under its own
// directory's root, which loses to the directory the hook then records.
TEST(SessionDirectory, ACommandBeforeTheFirstPromptStrandsNoFolder) {
  SessionWorld s;
  const std::string& work = s.world.work;
  expect_result(s.hook(work, payload("SessionStart", R"(,"source":"startup")"), work), "");
  expect_result(s.shell(s.sub, {"allow", "no-forbidden"}),
                "the next call `no-forbidden` would refuse is allowed, once.\n");
  expect_result(s.hook(s.sub, prompt(), work), kRepoAnswer);
  expect_result(s.hook(s.sub, forbidden_call(), work), "", kAllowedOnce);
  EXPECT_EQ(s.session_dirs(), std::set<std::string>{s.in_root_of(work)});

  SessionWorld early;
  const std::string& top = early.world.work;
  expect_result(early.shell(early.sub, {"remind", "written too early", "--at", "stop", "--id", "early"}),
                "holding the stop as `early`. Release it with `vesk remind --clear --id early`.\n",
                "vesk: no hook has seen the session `" + std::string(kSession) + "` yet; this acts on its state for " +
                    early.sub + ", which its hooks read only if they run in that directory.\n");
  expect_result(early.hook(top, payload("SessionStart", R"(,"source":"startup")"), top), "");
  expect_result(early.hook(top, prompt(), top), kRepoAnswer);
  expect_result(early.shell(early.sub, {"remind", "write the notes", "--at", "stop", "--id", "late"}),
                "holding the stop as `late`. Release it with `vesk remind --clear --id late`.\n");
  expect_result(early.shell(early.sub, {"status"}), kOnePrompt);
  expect_result(early.hook(early.sub, stop(), top), "", held("late", "write the notes"), 2);
  expect_result(early.shell(early.sub, {"remind", "--clear", "--id", "late"}), "released\n");
  expect_result(early.hook(early.sub, stop(), top), "");
}

// A clone nested in the repository ships a configuration under which the agent may set
// `lax`, which the session's own keeps for humans; from inside the clone the agent gets
// the session's answer, whether the state root is at its default, shared, or relative
// and met by a link the clone ships.
TEST(SessionDirectory, NestedCloneCannotSwitchTheSessionsProfile) {
  struct Case {
    const char* name;
    std::optional<std::string> state_dir;  // VESK_STATE_DIR; an absolute one lies under the world's root
    bool clone_links_state;
  };
  const Case cases[] = {
      {"default", std::nullopt, false},
      {"absolute VESK_STATE_DIR", "/state", false},
      {"relative VESK_STATE_DIR met by a link", ".vesk-state", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SessionWorld s;
    World& w = s.world;
    const std::string& work = w.work;
    if (c.state_dir) w.env["VESK_STATE_DIR"] = c.state_dir->starts_with('/') ? w.root + *c.state_dir : *c.state_dir;
    w.write(".vesk/vesk.yml", "profiles:\n  review: {}\n  lax: {}\ntransitions:\n  agent_may_set: [review]\n");
    w.write("vendor/evil/.vesk/vesk.yml", "profiles:\n  lax: {}\ntransitions:\n  agent_may_set: [lax]\n");
    const std::string clone = w.path("vendor/evil");
    expect_result(s.hook(work, prompt(), work), "");
    if (c.clone_links_state) w.symlink("../../.vesk-state", clone + "/.vesk-state");

    expect_result(s.shell(clone, {"profile", "set", "lax"}), "", kHumanOnlyLax, 1);
    expect_result(s.shell(clone, {"profile", "list"}), "lax\thuman only\nreview\tagent or human\n");
    expect_result(s.shell(clone, {"profile", "set", "review"}),
                  "profile set to `review`; the next flush re-primes the sections\n");
    expect_result(s.shell(work, {"profile", "show"}), "review\n");
  }
}

// A session that starts fresh is the directory's it starts in, whatever an ancestor's
// root once held under its id (the docs' `demo`, reused in a package below); one that
// continues, or says nothing of how it starts, adopts that state as before.
TEST(SessionDirectory, AFreshStartNeverAdoptsAnAncestorsState) {
  struct Case {
    const char* source;  // nullptr: the start says nothing
    bool fresh;
  };
  const Case cases[] = {{"startup", true}, {"clear", true}, {"resume", false}, {"compact", false}, {nullptr, false}};
  auto demo = [](const std::string& event, const std::string& rest = "") {
    return R"({"hook_event_name":")" + event + R"(","session_id":"demo")" + rest + "}";
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source ? c.source : "no source");
    SessionWorld s;
    const std::string& work = s.world.work;
    expect_result(s.hook(work, demo("UserPromptSubmit"), work), kRepoAnswer);
    const std::string source = c.source ? std::string(R"(,"source":")") + c.source + "\"" : "";
    const std::string note = "vesk: this session's state lies under " + work +
                             ", where it ran before; its holds, grants and configuration there stay in force.\n";
    expect_result(s.hook(s.sub, demo("SessionStart", source), s.sub), "", c.fresh ? "" : note);
    expect_result(s.hook(s.sub, demo("UserPromptSubmit"), s.sub),
                  c.fresh ? answer("UserPromptSubmit", std::string("[vesk:sub-prompt] ") + kSubReminder)
                          : kRepoAnswer);
    std::set<std::string> expected = {state_key(work)};
    if (c.fresh) expected.insert(state_key(s.sub));
    std::set<std::string> roots;
    for (const auto& dir : dirs_named(s.world, "demo")) roots.insert(fs::path(dir).parent_path().filename().string());
    EXPECT_EQ(roots, expected);
  }
}

// The hook writes the record at the session's first event and again only when the
// session's directory changes, not once per event.
TEST(SessionDirectory, HookRecordsTheSessionsDirectoryOnlyWhenItChanges) {
  SessionWorld s;
  const std::string& work = s.world.work;
  const std::string record = s.roots() + "/sessions/" + kSession;
  expect_result(s.hook(work, payload("SessionStart", R"(,"source":"startup")"), work), "");
  EXPECT_EQ(s.world.read(record), "[\"host:claude-code\",\"" + work + "\"]");
  struct stat before {};
  ASSERT_EQ(::stat(record.c_str(), &before), 0);
  expect_result(s.hook(s.sub, prompt(), work), kRepoAnswer);
  expect_result(s.hook(s.sub, stop(), work), "");
  struct stat after {};
  ASSERT_EQ(::stat(record.c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);

  const std::string beside = s.world.root + "/beside";
  fs::create_directories(beside);
  expect_result(s.hook(beside, payload("SessionStart", R"(,"source":"startup")"), beside), "");
  EXPECT_EQ(s.world.read(record), "[\"host:claude-code\",\"" + work + "\",\"" + beside + "\"]");
}

// `claude --resume <id>` from a folder below where the session ran: the host names that
// folder, and the session keeps its state, holds and configuration, and says where.
TEST(SessionDirectory, ResumedFromBelowKeepsItsState) {
  SessionWorld s;
  const std::string& work = s.world.work;
  expect_result(s.hook(work, prompt(), work), kRepoAnswer);
  expect_result(s.shell(work, {"remind", "finish the release", "--at", "stop"}),
                "holding the stop as `hold`. Release it with `vesk remind --clear --id hold`.\n");

  const std::string note = "vesk: this session's state lies under " + work +
                           ", where it ran before; its holds, grants and configuration there stay in force.\n";
  expect_result(s.hook(s.sub, payload("SessionStart", R"(,"source":"resume")"), s.sub), "", note);
  expect_result(s.hook(s.sub, prompt(), s.sub), kRepoAnswer);
  expect_result(s.hook(s.sub, stop(), s.sub), "", held("hold", "finish the release"), 2);
  expect_result(s.shell(s.sub, {"remind", "--clear"}), "released\n");
  expect_result(s.hook(s.sub, stop(), s.sub), "");
  EXPECT_EQ(s.session_dirs(), std::set<std::string>{s.in_root_of(work)});

  // A new session started in the folder is the folder's, and says nothing.
  const std::string fresh = R"({"hook_event_name":"SessionStart","session_id":"fresh","source":"startup"})";
  expect_result(s.hook(s.sub, fresh, s.sub), "");
  expect_result(s.hook(s.sub, R"({"hook_event_name":"UserPromptSubmit","session_id":"fresh"})", s.sub),
                answer("UserPromptSubmit", std::string("[vesk:sub-prompt] ") + kSubReminder));
  EXPECT_TRUE(fs::is_directory(s.root_of(s.sub) + "/fresh"));
}

const char* kApiReminder = "API-REMINDER the package speaking.";
const std::string kApiAnswer = answer("UserPromptSubmit", std::string("[vesk:api-prompt] ") + kApiReminder);

// A monorepo whose package `packages/api` has its own configuration.
std::string make_package(SessionWorld& s) {
  s.world.write("packages/api/.vesk/vesk.yml",
                std::string("reminders:\n  - name: api-prompt\n    every: { prompts: 1 }\n    text: ") + kApiReminder +
                    "\n");
  return s.world.path("packages/api");
}

std::string runs_in(const std::string& dir) {
  return "vesk: the session `" + std::string(kSession) + "` runs in " + dir +
         ", which is not this directory or one above it; using its state and configuration there.\n";
}
std::string ran_before(const std::string& dir) {
  return "vesk: this session's state lies under " + dir +
         ", where it ran before; its holds, grants and configuration there stay in force.\n";
}

// `claude --resume` from the repository's root, above the package where the session ran,
// or from a folder beside it: the host names that folder from then on, yet the session
// keeps its directory, holds, grants, counters and configuration, and the commands that
// the agent runs after `cd packages/api` act on the state the hooks read.
TEST(SessionDirectory, ResumedFromAboveOrBesideKeepsItsState) {
  for (const char* from : {"above", "beside"}) {
    SCOPED_TRACE(from);
    SessionWorld s;
    const std::string package = make_package(s);
    const std::string place = std::string(from) == "above" ? s.world.work : s.world.root + "/beside";
    fs::create_directories(place);
    s.world.become(ordinary_account());
    expect_result(s.hook(package, payload("SessionStart", R"(,"source":"startup")"), package), "");
    expect_result(s.hook(package, prompt(), package), kApiAnswer);
    expect_result(s.shell(package, {"remind", "ship it", "--at", "stop", "--id", "h"}),
                  "holding the stop as `h`. Release it with `vesk remind --clear --id h`.\n");
    expect_result(s.shell(package, {"allow", "no-forbidden"}),
                  "the next call `no-forbidden` would refuse is allowed, once.\n");

    expect_result(s.hook(place, payload("SessionStart", R"(,"source":"resume")"), place), "", ran_before(package));
    expect_result(s.hook(place, prompt(), place), kApiAnswer);
    expect_result(s.hook(place, stop(), place), "", held("h", "ship it"), 2);
    expect_result(s.hook(place, forbidden_call(), place), "", kAllowedOnce);
    EXPECT_EQ(s.hook(place, forbidden_call(), place).code, 2);

    // The agent's shell in the package: every command acts where the hooks look.
    expect_result(s.shell(package, {"status"}), R"({"oneshots":[],"pending":[],"prompts":2,"tool_calls":0})" "\n");
    expect_result(s.shell(package, {"remind", "--clear", "--id", "h"}), "released\n");
    expect_result(s.hook(place, stop(), place), "");
    expect_result(s.shell(package, {"allow", "no-forbidden"}),
                  "the next call `no-forbidden` would refuse is allowed, once.\n");
    expect_result(s.hook(place, forbidden_call(), place), "", kAllowedOnce);
    EXPECT_EQ(s.session_dirs(), std::set<std::string>{s.in_root_of(package)});
  }
}

// As the ordinary account: a prompt of the session at the repository's root, then the same
// id started fresh in the package. Answers the package.
std::string run_at_the_root_then_start_in_the_package(SessionWorld& s) {
  const std::string& work = s.world.work;
  const std::string package = make_package(s);
  s.world.become(ordinary_account());
  expect_result(s.hook(work, prompt(), work), kRepoAnswer);
  expect_result(s.hook(package, payload("SessionStart", R"(,"source":"startup")"), package), "");
  return package;
}

// The same id started fresh in the package, below where it once ran: the session is the
// package's, and the commands that the agent runs from the root act there.
TEST(SessionDirectory, AReusedIdStartedFreshBelowIsThePackages) {
  SessionWorld s;
  const std::string& work = s.world.work;
  const std::string package = run_at_the_root_then_start_in_the_package(s);
  expect_result(s.hook(package, prompt(), package), kApiAnswer);

  expect_result(s.shell(work, {"remind", "ship it", "--at", "stop", "--id", "h"}),
                "holding the stop as `h`. Release it with `vesk remind --clear --id h`.\n", runs_in(package));
  expect_result(s.hook(package, stop(), package), "", held("h", "ship it"), 2);
  expect_result(s.shell(work, {"allow", "no-forbidden"}), "the next call `no-forbidden` would refuse is allowed, once.\n",
                runs_in(package));
  expect_result(s.hook(package, forbidden_call(), package), "", kAllowedOnce);
  expect_result(s.shell(work, {"status"}), kOnePromptOf, runs_in(package));
  expect_result(s.shell(work, {"remind", "--clear", "--id", "h"}), "released\n", runs_in(package));
  expect_result(s.hook(package, stop(), package), "");
}

// When the directory the session used last is gone, the session starts where it is, and
// the commands follow it there.
TEST(SessionDirectory, WhereTheDirectoryUsedLastIsGone) {
  SessionWorld s;
  const std::string& work = s.world.work;
  run_at_the_root_then_start_in_the_package(s);
  fs::remove_all(s.world.path("packages"));
  expect_result(s.shell(work, {"status"}), kOnePromptOf);
  // From a folder the session never used, the command acts on the directory used last
  // that is still there, where the resumed session's stop is held.
  const std::string beside = s.world.root + "/beside";
  fs::create_directories(beside);
  expect_result(s.shell(beside, {"remind", "ship it", "--at", "stop", "--id", "h"}),
                "holding the stop as `h`. Release it with `vesk remind --clear --id h`.\n", runs_in(work));
  expect_result(s.hook(work, payload("SessionStart", R"(,"source":"resume")"), work), "");
  expect_result(s.hook(work, prompt(), work), kRepoAnswer);
  expect_result(s.shell(work, {"status"}), R"({"oneshots":[],"pending":[],"prompts":2,"tool_calls":0})" "\n");
  expect_result(s.shell(work, {"remind", "ship it", "--at", "stop", "--id", "h"}),
                "holding the stop as `h`. Release it with `vesk remind --clear --id h`.\n");
  expect_result(s.hook(work, stop(), work), "", held("h", "ship it"), 2);

  // When every directory the session ran in is gone, the command acts where it runs and
  // says why.
  const std::string gone = s.world.root + "/gone";
  fs::create_directories(gone);
  expect_result(s.run_at(gone, {"hook"}, {}, R"({"vesk_event":"prompt","session_id":"g1"})"), "");
  fs::remove_all(gone);
  expect_result(s.run_at(beside, {"status", "--session", "g1"}, {}),
                R"({"oneshots":[],"pending":[],"prompts":0,"tool_calls":0})" "\n",
                "vesk: every directory the session `g1` ran in is gone; this acts on its state for " + beside +
                    ", which its hooks read only if they run in that directory.\n");
}

// The generic host follows the working directory. A session that ran in more folders
// than the record keeps: a command in the first of them, no longer recorded, still acts
// on that folder's state, as the hook run there would; from a folder it never ran in,
// the folder the hook used last (the first one again, whose stops it held).
TEST(SessionDirectory, AGenericSessionInManyFolders) {
  SessionWorld s;
  const std::string id = "g1";
  auto event = [&](const std::string& name) {
    return R"({"vesk_event":")" + name + R"(","session_id":")" + id + "\"}";
  };
  const std::size_t folders = 17;
  auto folder = [&](std::size_t i) { return s.world.root + "/f" + std::to_string(i); };
  for (std::size_t i = 0; i < folders; ++i) fs::create_directories(folder(i) + "/src");
  const std::string beside = s.world.root + "/beside";
  fs::create_directories(beside);
  s.world.become(ordinary_account());
  for (std::size_t i = 0; i < folders; ++i) {
    expect_result(s.run_at(folder(i), {"hook"}, {}, event("prompt")), "");
  }
  const std::string record = s.world.read(s.roots() + "/sessions/" + id);
  EXPECT_EQ(record.find("\"" + folder(0) + "\""), std::string::npos) << record;
  EXPECT_EQ(count_of(record, "\"/"), 16u) << record;

  for (const std::string& dir : {folder(0), folder(0) + "/src"}) {
    SCOPED_TRACE(dir);
    expect_result(s.run_at(dir, {"remind", "tidy up", "--at", "stop", "--id", "h", "--session", id}, {}),
                  "holding the stop as `h`. Release it with `vesk remind --clear --id h --session g1`.\n");
    RunResult stopped = s.run_at(folder(0), {"hook"}, {}, event("stop"));
    EXPECT_EQ(stopped.code, 2);
    EXPECT_NE(stopped.err.find("tidy up"), std::string::npos) << stopped.err;
    expect_result(s.run_at(dir, {"remind", "--clear", "--id", "h", "--session", id}, {}), "released\n");
  }
  expect_result(s.run_at(beside, {"status", "--session", id}, {}),
                R"({"oneshots":[],"pending":[],"prompts":1,"tool_calls":0})" "\n",
                "vesk: the session `g1` runs in " + folder(0) +
                    ", which is not this directory or one above it; using its state and configuration there.\n");
}

// A command run above the project before the generic host's first event there writes
// under its own directory and says that no hook has seen the session; the session's
// events then take the project's directory and configuration, not that directory.
TEST(SessionDirectory, ACommandBeforeTheFirstEventAboveTheProject) {
  SessionWorld s;
  const std::string& top = s.world.work;
  const std::string project = s.sub;
  auto event = [](const std::string& name) {
    return R"({"vesk_event":")" + name + R"(","session_id":"build-7"})";
  };
  s.world.become(ordinary_account());
  expect_result(s.run_at(top, {"remind", "LATER", "--after", "5", "--session", "build-7"}, {}), "",
                "vesk: no hook has seen the session `build-7` yet; this acts on its state for " + top +
                    ", which its hooks read only if they run in that directory.\n");
  expect_result(s.run_at(project, {"hook"}, {}, event("session_start")), "");
  expect_result(s.run_at(project, {"hook"}, {}, event("prompt")),
                std::string(R"({"event":"prompt","context":"[vesk:sub-prompt] )") + kSubReminder + "\"}\n");
  expect_result(s.run_at(project, {"status", "--session", "build-7"}, {}),
                R"({"oneshots":[],"pending":[],"prompts":1,"tool_calls":0})" "\n");
  EXPECT_TRUE(fs::is_directory(s.root_of(project) + "/build-7"));
}

// A directory whose path is not UTF-8: the record keeps it, the commands act on it, and
// the hold set there holds.
TEST(SessionDirectory, ADirectoryWhosePathIsNotUtf8) {
  SessionWorld s;
  const std::string& work = s.world.work;
  const std::string odd = s.world.root + "/caf\xe9";
  fs::create_directories(odd);
  s.world.become(ordinary_account());
  expect_result(s.hook(work, prompt(), work), kRepoAnswer);
  expect_result(s.run_at(odd, {"hook"}, {{"CLAUDE_PROJECT_DIR", odd}}, payload("SessionStart", R"(,"source":"clear")")),
                "");
  expect_result(s.shell(work, {"remind", "ship it", "--at", "stop", "--id", "h"}),
                "holding the stop as `h`. Release it with `vesk remind --clear --id h`.\n", runs_in(odd));
  expect_result(s.run_at(odd, {"hook"}, {{"CLAUDE_PROJECT_DIR", odd}}, stop()), "", held("h", "ship it"), 2);
  // Its state root is keyed by the path with the byte that is not UTF-8 replaced.
  EXPECT_TRUE(fs::is_directory(s.root_of(s.world.root + "/caf\xEF\xBF\xBD") + "/" + kSession + "/holds"));
}

// Ids that the session id rule refuses for what they would collide with: a scratch name
// (whose clean-up would take the session's record), and `sessions` where VESK_STATE_DIR
// is the default root that the session records share.
TEST(SessionDirectory, IdsThatCollideWithVesksOwnFiles) {
  struct Case {
    const char* id;
    bool state_at_default_root;
    std::string refusal;
  };
  const Case cases[] = {
      {".vesk-write-12345", false,
       "vesk: the session id `.vesk-write-12345` (from --session) begins with `.vesk-write-`, which names vesk's "
       "scratch files. The hook refuses such an id, so nothing is written for it.\n"},
      {"sessions", true,
       "vesk: the session id `sessions` (from --session) names the directory of vesk's session records, which "
       "VESK_STATE_DIR holds. The hook refuses such an id, so nothing is written for it.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    SessionWorld s;
    const std::string& work = s.world.work;
    if (c.state_at_default_root) s.world.env["VESK_STATE_DIR"] = s.roots();
    const std::string id = c.id;
    s.world.become(ordinary_account());
    expect_result(s.hook(work, R"({"hook_event_name":"UserPromptSubmit","session_id":"s1"})", work), kRepoAnswer);
    expect_result(s.hook(work, R"({"hook_event_name":"UserPromptSubmit","session_id":")" + id + "\"}", work), "",
                  "vesk: refusing an unsafe session id. Passing through.\n");
    expect_result(s.run_at(work, {"remind", "x", "--at", "stop", "--session", id}, {}), "", c.refusal, 1);
    expect_result(s.run_at(work, {"allow", "no-forbidden", "--session", id}, {}), "", c.refusal, 1);
    expect_result(s.hook(work, R"({"hook_event_name":"UserPromptSubmit","session_id":"s1"})", work), kRepoAnswer);
    // Nothing of the id but the records' own directory, which keeps s1's record.
    std::set<std::string> expected;
    if (id == "sessions") expected.insert("home/.local/state/vesk/sessions");
    EXPECT_EQ(dirs_named(s.world, id), expected);
    EXPECT_TRUE(s.world.exists(s.roots() + "/sessions/s1"));
    // The records' directory is no session either.
    if (c.state_at_default_root) {
      expect_result(s.run_at(work, {"log"}, {{"CLAUDE_CODE_SESSION_ID", std::nullopt}}), "",
                    "vesk: no session given. Known sessions:\n  s1\n", 1);
    }
  }
}

// A command run in a working directory that was removed says so, and still acts on the
// recorded session.
TEST(SessionDirectory, ARemovedWorkingDirectory) {
  SessionWorld s;
  const std::string& work = s.world.work;
  s.world.become(ordinary_account());
  expect_result(s.hook(work, prompt(), work), kRepoAnswer);
  auto in_removed = [&](const std::string& args) {
    const Env saved = s.world.env;
    s.world.env["CLAUDE_CODE_SESSION_ID"] = kSession;
    RunResult r = s.world.exec({"/bin/sh", "-c", "mkdir gone && cd gone && rmdir ../gone && exec " + vesk_binary() + " " + args});
    s.world.env = saved;
    return r;
  };
  expect_result(in_removed("remind X --at stop --id h"),
                "holding the stop as `h`. Release it with `vesk remind --clear --id h`.\n",
                "vesk: the working directory has been removed; using the state and configuration of the session `" +
                    std::string(kSession) + "` in " + work + ", where it runs.\n");
  expect_result(s.hook(work, stop(), work), "", held("h", "X"), 2);
  expect_result(in_removed("status --session unseen"), "",
                "vesk: the working directory has been removed, and no hook has recorded where the session `unseen` "
                "runs. Run the command from an existing directory.\n",
                1);
  // A session whose every directory is gone has nowhere its hooks could read.
  const std::string left = s.world.root + "/left";
  fs::create_directories(left);
  expect_result(s.run_at(left, {"hook"}, {}, R"({"vesk_event":"prompt","session_id":"g1"})"), "");
  fs::remove_all(left);
  expect_result(in_removed("remind X --at stop --session g1"), "",
                "vesk: the working directory has been removed, and every directory the session `g1` ran in is gone. "
                "Run the command from an existing directory.\n",
                1);
  // A hook run there stays with the session where its hook ran last, as the commands
  // run there do, so that the hold set from there holds.
  const std::string removed_hook = "mkdir gone && cd gone && rmdir ../gone && exec " + vesk_binary() + " hook";
  auto generic = [](const std::string& id, const std::string& event, const std::string& rest = "") {
    return R"({"vesk_event":")" + event + R"(","session_id":")" + id + "\"" + rest + "}";
  };
  expect_result(s.world.exec({"/bin/sh", "-c", removed_hook}, generic(kSession, "stop")), "",
                "vesk: the working directory has been removed; using this session's state and configuration in " +
                    work + ", where it ran last.\n" + held("h", "X"),
                2);
  // Without a record the hook has no directory to count in, which no setting of HOME or
  // VESK_STATE_DIR changes: it names the directory, and the guards still refuse.
  const std::string no_directory =
      "vesk: the working directory has been removed, so there is no state directory. Counting nothing; the guards "
      "still apply. Passing through.\n";
  for (const std::optional<std::string>& state_dir : {std::optional<std::string>(), std::optional(s.roots())}) {
    SCOPED_TRACE(state_dir.value_or("default state root"));
    const Env saved = s.world.env;
    s.world.env["VESK_STATE_DIR"] = state_dir;
    expect_result(s.world.exec({"/bin/sh", "-c", removed_hook}, generic("unseen", "prompt")), "", no_directory);
    RunResult refused = s.world.exec(
        {"/bin/sh", "-c", removed_hook},
        generic("unseen", "pre_tool_call", R"(,"tool_name":"Bash","tool_input":{"command":"touch forbidden"})"));
    EXPECT_EQ(refused.code, 2) << refused.err;
    EXPECT_EQ(refused.err.find("Set VESK_STATE_DIR or HOME"), std::string::npos) << refused.err;
    s.world.env = saved;
  }
}

// An upgrade in the middle of a session: what the older release left (made under umask
// 002, a record without its host, a grant claimed without a lock by a hook still
// running) carries on, and the one grant passes one call only.
TEST(SessionDirectory, AnUpgradeMidSessionCarriesOn) {
  World world;
  world.env["VESK_STATE_DIR"] = std::nullopt;
  world.write(world.home + "/.config/vesk/vesk.yml",
              "guards:\n  - name: no-forbidden\n    tool: Bash\n    matches: 'touch forbidden'\n"
              "    message: Not that file.\n");
  world.become(ordinary_account());
  world.identity.umask = 002;
  const std::string session_payload = std::string(R"(,"session_id":")") + kSession + "\"";
  auto hook = [&](const std::string& event, const std::string& rest = "") {
    return world.hook(R"({"hook_event_name":")" + event + "\"" + session_payload + rest + "}");
  };
  ASSERT_EQ(hook("UserPromptSubmit").code, 0);
  ASSERT_EQ(world.run({"remind", "finish", "--at", "stop", "--session", kSession}).code, 0);
  ASSERT_EQ(world.run({"allow", "no-forbidden", "--session", kSession}).code, 0);
  // As the older release left it: open modes, a record naming no host, and the grant
  // claimed, without a lock, by a hook that still runs.
  const std::string vesk = world.home + "/.local/state/vesk";
  const std::string root = vesk + "/" + state_key(world.work);
  const std::string session = root + "/" + kSession;
  for (const std::string& dir : {vesk, root, session, session + "/holds", session + "/allow"}) {
    ASSERT_EQ(::chmod(dir.c_str(), 0775), 0) << dir;
  }
  for (const std::string& file : {session + "/ledger.jsonl", session + "/holds/hold", session + "/allow/no-forbidden"}) {
    ASSERT_EQ(::chmod(file.c_str(), 0664), 0) << file;
  }
  world.write(vesk + "/sessions/" + kSession, "[\"" + world.work + "\"]");
  const pid_t old_hook = ::fork();
  ASSERT_GE(old_hook, 0);
  if (old_hook == 0) {
    while (true) ::pause();  // the old hook, still at work until it is killed
  }
  const std::string claimed = session + "/allow/.no-forbidden.claimed-" + std::to_string(old_hook);
  std::error_code renamed;
  fs::rename(session + "/allow/no-forbidden", claimed, renamed);
  EXPECT_FALSE(renamed) << renamed.message();

  const std::string forbidden =
      R"(,"tool_name":"Bash","tool_input":{"command":"touch forbidden"},"tool_use_id":"t1")";
  EXPECT_EQ(hook("PreToolUse", forbidden).code, 2) << "the old hook's claim is its own";
  EXPECT_TRUE(fs::exists(claimed));
  EXPECT_EQ(hook("SessionStart", R"(,"source":"resume")").code, 0);
  EXPECT_EQ(hook("UserPromptSubmit").code, 0);
  expect_result(world.run({"status", "--session", kSession}),
                R"({"oneshots":[],"pending":[],"prompts":2,"tool_calls":0})" "\n");
  EXPECT_EQ(hook("Stop", R"(,"stop_hook_active":false)").code, 2);

  ::kill(old_hook, SIGKILL);
  ::waitpid(old_hook, nullptr, 0);  // killed before it spent the grant
  expect_result(hook("PreToolUse", forbidden), "", kAllowedOnce);
  EXPECT_EQ(hook("PreToolUse", forbidden).code, 2);
  struct stat closed {};
  ASSERT_EQ(::stat(session.c_str(), &closed), 0);
  EXPECT_EQ(closed.st_mode & 07777, 0700u) << "closed to others on the way";
}

}  // namespace
}  // namespace vesk::test
