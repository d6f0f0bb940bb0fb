// A refusal for an untrusted directory names the directory that must be trusted, and a
// command that trusts it from wherever the user stands: the session's directory may not
// be where the agent's shell, or the user's, is.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "harness.h"

namespace vesk::test {
namespace {

namespace fs = std::filesystem;

const char* kSession = "5b1f2c3d-0a9e-4f7b-8c6d-1e2f3a4b5c6d";

std::string payload(const std::string& event, const std::string& rest = "") {
  return R"({"hook_event_name":")" + event + R"(","session_id":")" + kSession + "\"" + rest + "}";
}

// The word the shell reads back as the path.
std::string shell_word(const std::string& path) {
  std::string word = "'";
  for (char c : path) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return word + "'";
}

// A project whose name needs quoting, with a folder `sub`, a handler at session start and
// no trust yet; the state root at its default, under HOME.
struct ProjectWorld {
  ProjectWorld() {
    world.env = {{"VESK_STATE_DIR", std::nullopt}, {"XDG_STATE_HOME", std::nullopt}};
    project = world.root + "/it's a project";
    sub = project + "/sub";
    fs::create_directories(sub);
    world.write(world.home + "/.config/vesk/handlers.yml",
                "handlers:\n  - {name: ctx, events: [session_start], command: [/bin/echo, handler-ran], "
                "every: {prompts: 1}}\n",
                0600);
  }
  // A hook as the host runs it from `dir`, naming `project_dir` as the session's own.
  RunResult hook(const std::string& dir, const std::string& input, const std::string& project_dir) {
    std::vector<std::string> env = world.environment();
    env.push_back("CLAUDE_PROJECT_DIR=" + project_dir);
    return run_process({vesk_binary(), "hook"}, env, dir, input);
  }
  // A command line typed at the user's shell in `dir`.
  RunResult shell(const std::string& dir, const std::string& line) {
    std::vector<std::string> env = world.environment();
    env.push_back("PATH=" + fs::path(vesk_binary()).parent_path().string() + ":/usr/bin:/bin");
    return run_process({"/bin/sh", "-c", line}, env, dir, "");
  }

  World world;
  std::string project;
  std::string sub;
};

TEST(TrustAdvice, NamesTheSessionsDirectoryFromWhereverTheHookRuns) {
  struct Case {
    const char* name;
    bool resumed;  // `claude --resume` from `sub` of a session that ran in the project; else the agent's `cd sub`
  };
  for (const Case& c : {Case{"after the agent's cd", false}, Case{"resumed from below", true}}) {
    SCOPED_TRACE(c.name);
    ProjectWorld p;
    std::string note;
    if (c.resumed) {
      ASSERT_EQ(p.hook(p.project, payload("UserPromptSubmit"), p.project).code, 0);
      note = "vesk: this session's state lies under " + p.project +
             ", where it ran before; its holds, grants and configuration there stay in force.\n";
    }
    const std::string start = payload("SessionStart", c.resumed ? R"(,"source":"resume")" : R"(,"source":"startup")");
    const std::string host_dir = c.resumed ? p.sub : p.project;
    RunResult refused = p.hook(p.sub, start, host_dir);
    const std::string advice = "(cd " + shell_word(p.project) + " && vesk trust)";
    EXPECT_EQ(refused.err, note + "vesk: " + p.project + " is not trusted, so no handler ran. Run `" + advice +
                               "` from a terminal to allow it.\n");
    EXPECT_EQ(refused.out, "");

    // Typed where the user stands, in `sub`, it trusts the session's directory.
    RunResult trusted = p.shell(p.sub, advice);
    ASSERT_EQ(trusted.code, 0) << trusted.err;
    EXPECT_EQ(p.world.read(p.world.home + "/.config/vesk/trusted"), p.project + "\n");
    RunResult ran = p.hook(p.sub, start, host_dir);
    EXPECT_EQ(ran.err, note);
    EXPECT_NE(ran.out.find("handler-ran"), std::string::npos) << ran.out;
  }
}

}  // namespace
}  // namespace vesk::test
