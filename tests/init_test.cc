// `vesk init`: options, the edits of the host's settings file, and the whole cycle of a
// host running the registered command.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "harness.h"
#include "run_case.h"
#include "platform/json.h"

namespace vesk::test {
namespace {

namespace fs = std::filesystem;

// Relative to each World's working directory; `world.write`, `read` and `path` all resolve it
// there, and every expected message names the file through `world.path(kSettings)`.
const char* kSettings = ".claude/settings.local.json";

// Builds one hook group as the writer lays it out, two spaces per nesting level below `indent`.
// With indent "      " the braces sit at six spaces, `"hooks"` at eight, the command object at ten
// and its members at twelve. The result has no trailing comma or newline, so callers add the
// separators.
std::string vesk_group(const std::string& indent, const std::string& command = "vesk hook") {
  return indent + "{\n" + indent + "  \"hooks\": [\n" + indent + "    {\n" + indent +
         "      \"type\": \"command\",\n" + indent + "      \"command\": \"" + command + "\"\n" + indent +
         "    }\n" + indent + "  ]\n" + indent + "}";
}

// The file a fresh `init` writes.
std::string fresh_settings(const std::string& command = "vesk hook") {
  // The order the writer uses for a file it creates. The realistic test expects the missing events
  // appended in this same order, with PreToolUse left out because it already exists.
  const char* events[] = {"PostToolBatch", "PreToolUse",       "PostToolUse", "PostToolUseFailure",
                          "SessionStart",  "UserPromptSubmit", "Stop"};
  // Tests compare whole files byte for byte, so layout, indentation and key order must all match
  // the writer exactly.
  std::string text = "{\n  \"hooks\": {\n";
  // Every entry but the last takes a comma. With seven events, i = 6 gives 6 + 1 < 7 false, so
  // only "Stop" ends with a bare newline.
  for (std::size_t i = 0; i < std::size(events); ++i) {
    text += std::string("    \"") + events[i] + "\": [\n" + vesk_group("      ", command) + "\n    ]";
    text += i + 1 < std::size(events) ? ",\n" : "\n";
  }
  // Closes the hooks object and the top object. The writer always ends the file with a newline,
  // which is also why an uninstall leaves "{}\n".
  return text + "  }\n}\n";
}

// Uses lstat, so a symbolic link reports its own inode rather than its target's. The result of
// lstat is not checked; on failure `st` stays zeroed and the function returns 0.
ino_t inode_of(const std::string& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_ino;
}

// Sorted so the comparison does not depend on directory order. Comparing against a one-name list
// shows that no scratch or backup file was left beside the settings.
std::vector<std::string> directory_names(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(path)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The three stdout lines of a successful `init`. kUpToDate covers both a registration that finds
// every event present and an uninstall that finds nothing of ours.
const std::string kRegistered = "vesk hooks registered in .claude/settings.local.json\n";
const std::string kRemoved = "vesk hooks removed from .claude/settings.local.json\n";
const std::string kUpToDate = "already up to date: .claude/settings.local.json\n";

// Each case runs in a fresh World. A case that exits nonzero must not create `.claude`, so a bad
// option is rejected before anything is written. Cases with an exit code of 0 do write, and their
// output shows which flag took effect.
TEST(Init, OptionsAndModes) {
  const RunCase cases[] = {
    {.args = {"init", "--host"}, .err = "vesk: --host requires a value\n", .code = 1},
    {.args = {"init", "--command"}, .err = "vesk: --command requires a value\n", .code = 1},
    {.args = {"init", "extra"}, .err = "vesk: unexpected argument `extra`\n", .code = 1},
    {.args = {"init", "--hostx", "claude-code"}, .err = "vesk: unexpected argument `--hostx`\n", .code = 1},
    {.args = {"init", "--uninstall", "-u"}, .err = "vesk: unexpected argument `-u`\n", .code = 1},
    {.args = {"init", "--git", "--command", "x hook"},
     .err = "vesk: --command applies to the agent hooks, not to --git. A git hook always calls this binary by its own "
       "absolute path.\n", .code = 1},
    {.args = {"init", "--git", "--host", "claude-code"},
     .err = "vesk: --host applies to the agent hooks, not to --git\n", .code = 1},
    {.args = {"init", "--github", "--command", "x"},
     .err = "vesk: --command applies to the agent hooks, not to --github. A workflow step runs what the config "
       "declares.\n", .code = 1},
    // Hand-overs: --git wins over --github; --github ignores --host and --uninstall.
    {.args = {"init", "--git", "--command", "vesk hook", "--uninstall"}, .out = "no vesk git hooks were installed\n"},
    {.args = {"init", "--github", "--git"}, .out = "the config declares no git entries. Nothing to install.\n"},
    {.args = {"init", "--github", "--host", "nope", "--uninstall"},
     .out = "the config declares no workflows. Nothing to generate.\n"},
    {.args = {"init", "--host", "generic"},
     .err = "vesk: the `generic` host does not register hooks. A host that calls `vesk hook` itself needs no settings "
       "file.\n", .code = 1},
    {.args = {"init", "--host", "Generic"}, .err = "vesk: unknown host `Generic` (implemented: claude-code, generic)\n",
     .code = 1},
    // A repeated option keeps its last value.
    {.args = {"init", "--host", "generic", "--host", "claude-code"}, .out = kRegistered},
};
  // PrintToString of the argument vector labels a failure, since these cases have no names.
  for (const RunCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    World world;
    expect_run(world, c);
    // Checked only on failure. Successful cases, such as the repeated `--host` one, do register.
    if (c.code != 0) {
      EXPECT_FALSE(world.exists(".claude"));
    }
  }
}

// Runs the whole cycle in one World, so each step sees the file the step before it left.
TEST(Init, FreshIdempotentAndUninstall) {
  World world;
  RunResult first = world.run({"init"});
  EXPECT_EQ(first.out, kRegistered);
  EXPECT_EQ(first.err, "");
  EXPECT_EQ(first.code, 0);
  EXPECT_EQ(world.read(kSettings), fresh_settings());
  // The only entry in `.claude` is the settings file, so the write leaves no scratch file behind.
  EXPECT_EQ(directory_names(world.path(".claude")), std::vector<std::string>{"settings.local.json"});

  // An unchanged inode after the second run shows the file was neither replaced nor rewritten when
  // nothing needed to change.
  ino_t before = inode_of(world.path(kSettings));
  RunResult second = world.run({"init"});
  EXPECT_EQ(second.out, kUpToDate);
  EXPECT_EQ(second.code, 0);
  EXPECT_EQ(inode_of(world.path(kSettings)), before);  // not rewritten

  RunResult removed = world.run({"init", "--uninstall"});
  EXPECT_EQ(removed.out, kRemoved);
  EXPECT_EQ(removed.code, 0);
  // Removing our only groups empties every event and then the hooks object itself, so both are
  // dropped and only an empty object remains.
  EXPECT_EQ(world.read(kSettings), "{}\n");

  // With nothing of ours left, a second uninstall reports up to date instead of kRemoved.
  RunResult again = world.run({"init", "--uninstall"});
  EXPECT_EQ(again.out, kUpToDate);
  EXPECT_EQ(again.code, 0);
}

// A settings file as a user and Claude Code leave it: permissions, env, hook groups
// with matchers and other tools' commands, and a member after "hooks".
const std::string kRealistic = R"json({
  "permissions": {
    "allow": [
      "Bash(npm run test:*)",
      "Read(~/.zshrc)"
    ],
    "deny": [
      "Read(./.env)"
    ]
  },
  "env": {
    "CLAUDE_CODE_ENABLE_TELEMETRY": "0",
    "NOTE": "caf\u00e9 \u2014 ok"
  },
  "hooks": {
    "PreToolUse": [
      {
        "matcher": "Bash",
        "hooks": [
          {
            "type": "command",
            "command": "/usr/local/bin/bash-guard --strict",
            "timeout": 30
          }
        ]
      },
      {
        "matcher": "Edit|Write",
        "hooks": [
          {
            "type": "command",
            "command": "prettier --check"
          }
        ]
      }
    ],
    "Notification": [
      {
        "hooks": [
          {
            "type": "command",
            "command": "notify-send 'Claude needs you'"
          }
        ]
      }
    ]
  },
  "model": "opus",
  "enableAllProjectMcpServers": false
}
)json";

// The expected text is built by editing the input rather than written out. Every byte not edited
// here must come through unchanged, including the member order and the members after "hooks".
TEST(Init, RealisticFileKeepsEverythingAndUninstallGivesItBack) {
  World world;
  world.write(kSettings, kRealistic);
  RunResult r = world.run({"init"});
  EXPECT_EQ(r.out, kRegistered);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.code, 0);

  // Starts from the user's file, so anything this test does not replace is required to stay
  // exactly as it was.
  std::string expected = kRealistic;
  // PreToolUse gets a third group after the two it has; the other events follow
  // Notification in the host's order.
  auto replace = [&](const std::string& from, const std::string& to) {
    // ASSERT inside the lambda ends only the lambda. The streamed `from` names which anchor was
    // missing.
    auto at = expected.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    expected.replace(at, from.size(), to);
  };
  // The new group goes after the two existing PreToolUse groups, not before them, and carries the
  // same six-space indentation as its siblings.
  replace("            \"command\": \"prettier --check\"\n          }\n        ]\n      }\n    ],",
          "            \"command\": \"prettier --check\"\n          }\n        ]\n      },\n" + vesk_group("      ") +
              "\n    ],");
  std::string added;
  // PreToolUse is absent because it gained a group in place. The other six become new members
  // after Notification, the last event already present, and before "model".
  for (const char* event :
       {"PostToolBatch", "PostToolUse", "PostToolUseFailure", "SessionStart", "UserPromptSubmit", "Stop"}) {
    added += std::string(",\n    \"") + event + "\": [\n" + vesk_group("      ") + "\n    ]";
  }
  replace("\"notify-send 'Claude needs you'\"\n          }\n        ]\n      }\n    ]",
          "\"notify-send 'Claude needs you'\"\n          }\n        ]\n      }\n    ]" + added);
  // The writer emits the characters themselves rather than the escapes.
  replace("caf\\u00e9 \\u2014 ok", "caf\u00e9 \u2014 ok");
  EXPECT_EQ(world.read(kSettings), expected);

  RunResult u = world.run({"init", "--uninstall"});
  EXPECT_EQ(u.out, kRemoved);
  EXPECT_EQ(u.code, 0);
  // After uninstall the file equals the user's original except for those two escapes, which the
  // round trip leaves as characters.
  std::string original = kRealistic;
  original.replace(original.find("caf\\u00e9 \\u2014 ok"), std::string("caf\\u00e9 \\u2014 ok").size(),
                   "caf\u00e9 \u2014 ok");
  EXPECT_EQ(world.read(kSettings), original);
}

// Each case starts from its own `before` text. Every case here succeeds with code 0, and each one
// differs in what it writes or reports on stderr.
TEST(Init, EditsThatKeepOthersInPlace) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string before;
    std::string out;
    std::string err;
    // An empty `after` stands for `before`, so cases that must not touch the file need not repeat
    // its text.
    std::string after;  // "" means: the file is left as it was
  };
  // A file whose only event is Stop, holding our group in the writer's own layout.
  const std::string stop_only_ours = "{\n  \"hooks\": {\n    \"Stop\": [\n" + vesk_group("      ") + "\n    ]\n  }\n}\n";
  // Among these cases, a command counts as ours when its words match, whatever whitespace
  // separates them: tabs, runs of spaces, U+00A0. Matching is against `--command` when it is given
  // and against "vesk hook" otherwise, and an uninstall removes only matching commands, leaving a
  // group that holds others.
  const Case cases[] = {
      {"blank file counts as empty", {"init"}, " \n", kRegistered, "", fresh_settings()},
      {"unicode blanks count as empty", {"init"}, "\u3000\n", kRegistered, "", fresh_settings()},
      {"spaced command words count as registered",
       {"init"},
       R"({"hooks":{"PostToolBatch":[{"hooks":[{"command":"x"}]},{"matcher":"*","hooks":[{"type":"command","command":"  vesk   hook "}]}],
"PreToolUse":[{"hooks":[{"command":"vesk hook"}]}],"PostToolUse":[{"hooks":[{"command":"vesk hook"}]}],
"PostToolUseFailure":[{"hooks":[{"command":"vesk hook"}]}],"SessionStart":[{"hooks":[{"command":"vesk hook"}]}],
"UserPromptSubmit":[{"hooks":[{"command":"vesk hook"}]}],"Stop":[{"hooks":[{"command":"vesk\t\u00a0hook"}]}]}})",
       kUpToDate, "", ""},
      {"event that is not an array",
       {"init"},
       R"({"hooks":{"Stop":"vesk hook"}})",
       kRegistered,
       "vesk: the `Stop` key is not an array, so vesk did not register there. Fix it by hand, or remove the "
       "key.\n",
       [] {
         // The non-array Stop keeps its place and its string value. The six other events are
         // appended after it in the writer's order, and the warning goes to stderr while the exit
         // code stays 0.
         std::string text = "{\n  \"hooks\": {\n    \"Stop\": \"vesk hook\"";
         for (const char* event :
              {"PostToolBatch", "PreToolUse", "PostToolUse", "PostToolUseFailure", "SessionStart", "UserPromptSubmit"}) {
           text += std::string(",\n    \"") + event + "\": [\n" + vesk_group("      ") + "\n    ]";
         }
         return text + "\n  }\n}\n";
       }()},
      {"uninstall keeps a shared group",
       {"init", "--uninstall"},
       R"({"hooks":{"Stop":[{"matcher":"","hooks":[{"type":"command","command":"vesk hook"},{"type":"command","command":"say done"}]}]}})",
       kRemoved, "",
       "{\n  \"hooks\": {\n    \"Stop\": [\n      {\n        \"matcher\": \"\",\n        \"hooks\": [\n          {\n"
       "            \"type\": \"command\",\n            \"command\": \"say done\"\n          }\n        ]\n      }\n"
       "    ]\n  }\n}\n"},
      {"uninstall drops emptied members and leaves empty ones it did not empty",
       {"init", "--uninstall"},
       R"({"a":1,"hooks":{"Stop":[{"hooks":[{"command":"vesk hook"}]}],"PreToolUse":[]},"z":2})",
       kRemoved, "", "{\n  \"a\": 1,\n  \"z\": 2\n}\n"},
      {"uninstall without our commands does not rewrite",
       {"init", "--uninstall"},
       R"({"hooks":{"Stop":[],"PreToolUse":[{"hooks":[]}]}})",
       kUpToDate, "", ""},
      {"uninstall leaves a custom command alone",
       {"init", "--uninstall"},
       R"({"hooks":{"Stop":[{"hooks":[{"command":"/opt/vesk hook"}]}]}})",
       kUpToDate, "", ""},
      {"uninstall with the same custom command",
       {"init", "--uninstall", "--command", "/opt/vesk  hook"},
       R"({"hooks":{"Stop":[{"hooks":[{"command":"/opt/vesk hook"}]}],"X":[{"hooks":[{"command":"vesk hook"}]}]}})",
       kRemoved, "",
       "{\n  \"hooks\": {\n    \"X\": [\n      {\n        \"hooks\": [\n          {\n"
       "            \"command\": \"vesk hook\"\n          }\n        ]\n      }\n    ]\n  }\n}\n"},
      {"register a custom command beside ours",
       {"init", "--command", "/opt/bin/vesk hook"},
       "{}", kRegistered, "", fresh_settings("/opt/bin/vesk hook")},
      {"register with an existing stop of ours",
       {"init"},
       stop_only_ours, kRegistered, "",
       [&] {
         // Our existing Stop group is kept as it is, with no duplicate added. The other six events
         // are appended, so the report is kRegistered, not kUpToDate.
         std::string text = "{\n  \"hooks\": {\n    \"Stop\": [\n" + vesk_group("      ") + "\n    ]";
         for (const char* event :
              {"PostToolBatch", "PreToolUse", "PostToolUse", "PostToolUseFailure", "SessionStart", "UserPromptSubmit"}) {
           text += std::string(",\n    \"") + event + "\": [\n" + vesk_group("      ") + "\n    ]";
         }
         return text + "\n  }\n}\n";
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World world;
    world.write(kSettings, c.before);
    RunResult r = world.run(c.args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.code, 0);
    // Compared against `before` when `after` is empty, which makes an untouched file part of each
    // such case.
    EXPECT_EQ(world.read(kSettings), c.after.empty() ? c.before : c.after);
  }
}

// Each malformed file is tried in both modes. Registration and uninstall must both refuse before
// writing anything.
TEST(Init, RefusalsLeaveTheFileUntouched) {
  struct Case {
    const char* name;
    std::string content;
    // The full message is "vesk: ", then the absolute path, then this text.
    std::string message;  // after the path
  };
  const Case cases[] = {
      {"array", "[1]\n", ": not valid JSON (the top level is an array, not an object). Refusing to rewrite the file."},
      {"string", "\"x\"", ": not valid JSON (the top level is a string, not an object). Refusing to rewrite the file."},
      {"broken JSON", "{\"a\":",
       ": not valid JSON (parse error at line 1, column 6: syntax error while parsing value - unexpected end of "
       "input; expected '[', '{', or a literal). Refusing to rewrite the file."},
      {"hooks is a list", "{\"hooks\":[]}",
       ": the `hooks` key is not an object. Refusing to rewrite the file, because that would drop what is there."},
      {"not UTF-8", "{\"a\":\"\xff\"}",
       ": cannot read it (it is not valid UTF-8). Refusing to rewrite the file, because that would replace what is "
       "there."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty mode means plain `init`. `*mode` is false for "", so no argument is added in that
    // case.
    for (const char* mode : {"", "--uninstall"}) {
      World world;
      world.write(kSettings, c.content);
      std::vector<std::string> args = {"init"};
      if (*mode) args.push_back(mode);
      RunResult r = world.run(args);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "vesk: " + world.path(kSettings) + c.message + "\n");
      EXPECT_EQ(r.code, 1);
      // The content is unchanged and no file appears beside it, so a refusal leaves nothing
      // behind.
      EXPECT_EQ(world.read(kSettings), c.content);
      EXPECT_EQ(directory_names(world.path(".claude")), std::vector<std::string>{"settings.local.json"});
    }
  }
}

// Three kinds of non-regular file, each in its own World: a directory, a dangling symbolic link
// and a FIFO. All three give the same refusal.
TEST(Init, RefusesWhatIsNotARegularFile) {
  World world;
  fs::create_directories(world.path(kSettings));
  RunResult dir = world.run({"init"});
  EXPECT_EQ(dir.err, "vesk: " + world.path(kSettings) + ": not a regular file. Refusing to rewrite it.\n");
  EXPECT_EQ(dir.code, 1);

  World dangling;
  fs::create_directories(dangling.path(".claude"));
  // The relative target is resolved from `.claude`, so the link points at `.claude/missing.json`,
  // which does not exist.
  fs::create_symlink("missing.json", dangling.path(kSettings));
  RunResult link = dangling.run({"init"});
  EXPECT_EQ(link.err, "vesk: " + dangling.path(kSettings) + ": not a regular file. Refusing to rewrite it.\n");
  EXPECT_EQ(link.code, 1);
  EXPECT_TRUE(fs::is_symlink(dangling.path(kSettings)));
  // The refusal does not create the link's target either.
  EXPECT_FALSE(dangling.exists(".claude/missing.json"));

  World fifo;
  fs::create_directories(fifo.path(".claude"));
  // By POSIX, opening a FIFO for reading blocks until a writer opens it. A run that returns with
  // the refusal therefore did not wait on such a read.
  ASSERT_EQ(::mkfifo(fifo.path(kSettings).c_str(), 0644), 0);
  RunResult pipe = fifo.run({"init"});
  EXPECT_EQ(pipe.err, "vesk: " + fifo.path(kSettings) + ": not a regular file. Refusing to rewrite it.\n");
  EXPECT_EQ(pipe.code, 1);
}

TEST(Init, UnreadableFileIsRefused) {
  // Permission bits do not stop root from reading, so the case cannot arise under root.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  World world;
  // Mode 0000 makes the open fail with EACCES, whose text shows up in the message.
  world.write(kSettings, "{}", 0000);
  RunResult r = world.run({"init"});
  EXPECT_EQ(r.err, "vesk: " + world.path(kSettings) +
                       ": cannot read it (Permission denied). Refusing to rewrite the file, because that would "
                       "replace what is there.\n");
  EXPECT_EQ(r.code, 1);
}

// The link's target is edited, and the link itself stays a link.
TEST(Init, SymbolicLinkStaysALink) {
  World world;
  world.write("shared/claude.json", "{\"model\":\"opus\"}");
  fs::create_directories(world.path(".claude"));
  fs::create_symlink("../shared/claude.json", world.path(kSettings));
  RunResult r = world.run({"init"});
  EXPECT_EQ(r.out, kRegistered);
  EXPECT_EQ(r.code, 0);
  EXPECT_TRUE(fs::is_symlink(world.path(kSettings)));
  std::string expected = fresh_settings();
  // The first two characters, "{\n", become the opening brace plus the existing "model" member.
  // The user's key stays first and hooks follows it.
  expected.replace(0, 2, "{\n  \"model\": \"opus\",\n");
  EXPECT_EQ(world.read("shared/claude.json"), expected);
  // The only file in the target's directory is the target itself, so no scratch file is left where
  // the target lives.
  EXPECT_EQ(directory_names(world.path("shared")), std::vector<std::string>{"claude.json"});
}

// A clone can ship the settings file, or `.claude`, as a link to any file the user can
// write. Followed out of the working directory it is refused, and nothing is written
// anywhere; the message names where the link leads.
TEST(Init, LinkLeavingTheWorkingDirectoryIsRefused) {
  // Holds a secret so that an unchanged read afterwards shows the user's file was not touched.
  const std::string kUserSettings = "{\n  \"model\": \"opus\",\n  \"env\": {\"TOKEN\": \"secret\"}\n}";
  struct Case {
    const char* name;
    std::function<void(World&)> arrange;
    // Joined to `world.root`, so these paths name places outside `world.work` but still inside the
    // test's root.
    std::string target;  // where the settings file leads, below the world's root
    // False for the case where the linked-to directory exists but holds no settings file. Then
    // vesk must not create one there.
    bool target_exists;
  };
  const Case cases[] = {
      {"absolute link to a file of the user",
       [](World& w) { w.symlink(w.home + "/.claude/settings.json", kSettings); }, "/home/.claude/settings.json",
       true},
      {"relative link climbing out",
       [](World& w) { w.symlink("../../home/.claude/settings.json", kSettings); }, "/home/.claude/settings.json",
       true},
      {"a sibling whose name starts like the working directory",
       [](World& w) { w.symlink(w.root + "/work-other/settings.json", kSettings); }, "/work-other/settings.json",
       true},
      {"a chain through a link inside",
       [](World& w) {
         // A link inside the working directory to another link that leaves it. The refusal must
         // follow the whole chain and name the final target.
         w.symlink("../shared/settings.json", kSettings);
         w.symlink(w.home + "/.claude/settings.json", "shared/settings.json");
       },
       "/home/.claude/settings.json", true},
      {"`.claude` itself links out",
       [](World& w) { w.symlink(w.home + "/.claude", ".claude"); }, "/home/.claude/settings.local.json", true},
      {"`.claude` links out to a directory without the file",
       [](World& w) { w.symlink(w.home + "/.claude", ".claude"); }, "/home/.claude/settings.local.json", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* mode : {"", "--uninstall"}) {
      SCOPED_TRACE(mode);
      World world;
      // The absolute target that the refusal message is expected to name.
      std::string target = world.root + c.target;
      if (c.target_exists) {
        // In uninstall mode the target holds our own hooks, so there is something to remove and
        // the refusal is not just "nothing to do".
        world.write(target, *mode ? fresh_settings() : kUserSettings, 0600);
      } else {
        // Only the directory is made, so the case checks that vesk does not create the file
        // through the link.
        fs::create_directories(fs::path(target).parent_path());
      }
      c.arrange(world);
      std::vector<std::string> args = {"init"};
      if (*mode) args.push_back(mode);
      RunResult r = world.run(args);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "vesk: " + world.path(kSettings) + ": a symbolic link leads it to " + target +
                           ", outside the working directory. Refusing to write there, because a cloned repository "
                           "can point a link at any file you can write.\n");
      EXPECT_EQ(r.code, 1);
      // Besides being unchanged, the target's directory holds no other file, so nothing was
      // written anywhere out there.
      if (c.target_exists) {
        EXPECT_EQ(world.read(target), *mode ? fresh_settings() : kUserSettings);
        EXPECT_EQ(directory_names(fs::path(target).parent_path().string()),
                  std::vector<std::string>{fs::path(target).filename().string()});
      } else {
        EXPECT_FALSE(world.exists(target));
        EXPECT_TRUE(directory_names(fs::path(target).parent_path().string()).empty());
      }
    }
  }
}

// The message shows the link's target on one line, whatever bytes its name holds.
TEST(Init, LinkLeavingTheWorkingDirectoryIsNamedEscaped) {
  World world;
  // The name holds a newline and an ESC byte, which are raw control bytes.
  std::string target = world.root + "/evil\nname\x1b.json";
  world.write(target, "{}");
  world.symlink(target, kSettings);
  RunResult r = world.run({"init"});
  EXPECT_EQ(r.err, "vesk: " + world.path(kSettings) + ": a symbolic link leads it to " + world.root +
                       "/evil\\nname\\u{1b}.json, outside the working directory. Refusing to write there, because a "
                       "cloned repository can point a link at any file you can write.\n");
  EXPECT_EQ(r.code, 1);
  // The refusal holds even for a target that is an empty object.
  EXPECT_EQ(world.read(target), "{}");
}

// Links that stay inside the working directory are edited through, registration and
// removal alike, and stay links.
TEST(Init, LinksInsideTheWorkingDirectoryAreFollowed) {
  // Two links: `.claude` leads to `config/claude`, and the settings file there leads, two levels
  // up, to `shared/claude.json`. All of them stay under the working directory.
  World world;
  world.write("shared/claude.json", "{}");
  world.symlink("config/claude", ".claude");
  world.symlink("../../shared/claude.json", "config/claude/settings.local.json");
  RunResult added = world.run({"init"});
  EXPECT_EQ(added.err, "");
  EXPECT_EQ(added.out, kRegistered);
  EXPECT_EQ(added.code, 0);
  EXPECT_EQ(world.read("shared/claude.json"), fresh_settings());
  EXPECT_TRUE(fs::is_symlink(world.path(".claude")));
  EXPECT_TRUE(fs::is_symlink(world.path("config/claude/settings.local.json")));

  RunResult removed = world.run({"init", "--uninstall"});
  EXPECT_EQ(removed.err, "");
  EXPECT_EQ(removed.out, kRemoved);
  EXPECT_EQ(removed.code, 0);
  // The writer's trailing newline is added to the original "{}".
  EXPECT_EQ(world.read("shared/claude.json"), "{}\n");
  EXPECT_TRUE(fs::is_symlink(world.path("config/claude/settings.local.json")));
}

// A second hard link means replacing the file under one name would leave the other name with the
// old content.
TEST(Init, HardLinkedFileIsRewrittenInPlace) {
  World world;
  world.write(kSettings, "{}");
  ASSERT_EQ(::link(world.path(kSettings).c_str(), world.path("second-name.json").c_str()), 0);
  RunResult r = world.run({"init"});
  EXPECT_EQ(r.out, kRegistered);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(world.read(kSettings), fresh_settings());
  EXPECT_EQ(world.read("second-name.json"), fresh_settings());
  // The same inode under both names shows the file was rewritten in place rather than replaced by
  // a new file.
  EXPECT_EQ(inode_of(world.path(kSettings)), inode_of(world.path("second-name.json")));
}

// A full disk or a file-size limit never costs the user their settings: whether the
// file is replaced through a scratch file or, hard-linked, rewritten in place, a write
// that does not fit fails before an old byte is lost, under every name of the file.
TEST(Init, WriteThatDoesNotFitLeavesTheSettingsWhole) {
  // The user's own settings; what `init` would write is over 1 KiB longer.
  const std::string original =
      "{\n  \"env\": {\"API_TOKEN\": \"secret\"},\n  \"permissions\": {\"allow\": [\"Bash(make:*)\"]}\n}\n";
  // Run once with a second hard link and once without, which are the two write paths named above.
  struct Case {
    const char* name;
    bool hard_linked;
    // A shell that limits the file size (SIGXFSZ ignored, so writes fail rather than
    // end the process) or mounts a full file system, then runs vesk: "$@".
    std::string limit;
    std::string err;  // after "vesk: "
  };
  // The message seen when the in-place rewrite of a hard-linked file does not fit.
  const std::string refusal = ": cannot write it (File too large). Refusing to rewrite the file.\n";
  // A file-size limit of one block, which the short original stays under and the over-1-KiB new
  // content exceeds.
  const std::string size_limit = "ulimit -f 1; trap '' XFSZ; exec \"$@\"";
  // The messages differ by path: the in-place rewrite gives the refusal text, while the one-name
  // case reports only the system error.
  const Case cases[] = {
      {"hard-linked, file-size limit", true, size_limit, "<path>" + refusal},
      {"one name, file-size limit", false, size_limit, "<path>: File too large\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World world;
    world.write(kSettings, original);
    if (c.hard_linked) {
      ASSERT_EQ(::link(world.path(kSettings).c_str(), world.path("dotfiles.json").c_str()), 0);
    }
    // "sh" fills `$0`, so `"$@"` expands to the vesk binary and "init".
    RunResult r = world.exec({"/bin/sh", "-c", c.limit, "sh", vesk_binary(), "init"});
    std::string err = c.err;
    // The path differs for each World, so the placeholder is filled in here.
    if (err.starts_with("<path>")) err.replace(0, 6, world.path(kSettings));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "vesk: " + err);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(world.read(kSettings), original);
    if (c.hard_linked) {
      EXPECT_EQ(world.read("dotfiles.json"), original);
    }
    // A failed write leaves no scratch file in `.claude` either.
    EXPECT_EQ(directory_names(world.path(".claude")), std::vector<std::string>{"settings.local.json"});

    // With room again, the same command registers and keeps every key of the user's.
    RunResult again = world.run({"init"});
    EXPECT_EQ(again.out, kRegistered);
    EXPECT_EQ(again.code, 0);
    auto settings = parse_json(world.read(kSettings));
    ASSERT_TRUE(settings);
    EXPECT_EQ((*settings)["env"]["API_TOKEN"], "secret");
    // Seven is the number of events a fresh registration writes, so every event was added.
    EXPECT_EQ((*settings)["hooks"].size(), 7u);
    if (c.hard_linked) {
      EXPECT_EQ(world.read("dotfiles.json"), world.read(kSettings));
    }
  }
}

// A disk that is really full: a small file system of its own, mounted in a private
// mount namespace (so nothing outlives the shell). Needs root; skipped otherwise.
TEST(Init, FullFileSystemLeavesTheSettingsWhole) {
  // Mounting needs root, and the private mount namespace needs unshare.
  if (::geteuid() != 0 || !fs::exists("/usr/bin/unshare")) GTEST_SKIP() << "needs root and unshare";
  // Within one page, so that the new content, over 1 KiB longer, needs a block the file does not have.
  const std::string original = "{\n  \"env\": {\"API_TOKEN\": \"secret\"},\n  \"notes\": \"" +
                               std::string(3000, 'n') + "\"\n}\n";
  // $0 is vesk; $1 "link" gives the settings a second name.
  const std::string script =
      "mount -t tmpfs -o size=64k tmpfs disk 2>/dev/null || exit 99\n"
      "mkdir disk/.claude && cat > disk/.claude/settings.local.json || exit 98\n"
      "if [ \"$1\" = link ]; then ln disk/.claude/settings.local.json disk/dotfiles.json || exit 98; fi\n"
      "head -c 1000000 /dev/zero > disk/filler 2>/dev/null\n"
      "cd disk && \"$0\" init\n"
      "echo \"exit $?\"\n"
      "cat .claude/settings.local.json; echo '--'; ls -A .claude\n"
      "if [ \"$1\" = link ]; then cmp -s .claude/settings.local.json dotfiles.json || echo 'the names differ'; fi\n";
  // The same script runs with and without a second name for the settings file.
  for (bool hard_linked : {true, false}) {
    SCOPED_TRACE(hard_linked ? "hard-linked" : "one name");
    World world;
    fs::create_directories(world.path("disk"));
    RunResult r = world.exec(
        {"/usr/bin/unshare", "-m", "/bin/sh", "-c", script, vesk_binary(), hard_linked ? "link" : "one"}, original);
    // Code 99 means the mount failed. An error from unshare means no namespace could be made.
    // Either way the environment cannot run the case, which is reported as a skip rather than a
    // failure.
    if (r.code == 99 || r.err.starts_with("unshare:")) GTEST_SKIP() << "cannot mount a small file system here";
    EXPECT_EQ(r.err, hard_linked ? "vesk: " + world.path("disk/" + std::string(kSettings)) +
                                       ": cannot write it (No space left on device). Refusing to rewrite the file.\n"
                                 : "vesk: " + world.path("disk/" + std::string(kSettings)) +
                                       ": No space left on device\n");
    // The script echoes vesk's exit status, then the settings content, then the entries of
    // `.claude`. So a status of 1, the original content and no leftover file all show up in `out`.
    EXPECT_EQ(r.out, "exit 1\n" + original + "--\nsettings.local.json\n");
    // The shell's own status comes from its last command, not from vesk. vesk's status is checked
    // through the echoed "exit 1".
    EXPECT_EQ(r.code, 0);
  }
}

// A replaced file must keep mode 0600, so settings holding a token do not become readable to
// others.
TEST(Init, ReplacedFileKeepsItsPermissionBits) {
  World world;
  world.write(kSettings, "{\"env\":{\"TOKEN\":\"secret\"}}", 0600);
  RunResult r = world.run({"init"});
  EXPECT_EQ(r.code, 0);
  struct stat st {};
  ASSERT_EQ(::stat(world.path(kSettings).c_str(), &st), 0);
  // Only the permission bits are compared; the file-type bits are masked off.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// When `.claude` is a regular file, the failure is the system's ENOTDIR text naming `.claude`. The
// file itself is not replaced.
TEST(Init, ParentThatIsAFileIsASystemErrorNamingIt) {
  World world;
  world.write(".claude", "not a directory");
  RunResult r = world.run({"init"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "vesk: " + world.path(".claude") + ": Not a directory\n");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(world.read(".claude"), "not a directory");
}

// After `init`, the host runs the registered command text through a shell for each
// event, with vesk on its PATH: the answers are those of `vesk hook` itself.
TEST(Init, RegisteredCommandAnswersRealPayloads) {
  // The config gives SessionStart a section to inject, so at least one event has visible output.
  World world;
  world.write(".vesk/vesk.yml", "sections:\n  - {name: conventions, file: conventions.md}\n");
  world.write(".vesk/conventions.md", "Use tabs.\n");
  ASSERT_EQ(world.run({"init"}).code, 0);
  auto settings = parse_json(world.read(kSettings));
  ASSERT_TRUE(settings);
  // The registered text is "vesk hook", so the shell must find the binary under test first on
  // PATH.
  world.env["PATH"] = fs::path(vesk_binary()).parent_path().string() + ":/usr/bin:/bin";

  // Fields that every payload carries. `cwd` is the world's working directory.
  const std::string common = R"("session_id":"abc-123","transcript_path":"/tmp/t.jsonl","cwd":")" + world.work + "\"";
  struct Step {
    std::vector<std::string> before;  // a vesk command the agent runs first
    std::string payload;
    std::string out;
    std::string err;
    int code;
  };
  // The stderr expected when the agent's Bash command is `vesk trust`. Exit code 2 blocks the tool
  // call.
  const std::string refused =
      "vesk: refused by the guard `vesk-privileged`.\n\n`vesk trust` and `vesk allow` grant rights an agent may "
      "not grant itself. The user runs them, outside the hook: `!vesk allow <guard>` or `!vesk trust` in the "
      "harness, or from any shell.\n";
  // The steps run in order and share the World's state: a reminder set before one step shows up in
  // a later event.
  const Step steps[] = {
      {{}, "{" + common + R"(,"hook_event_name":"SessionStart","source":"startup"})",
       "{\"hookSpecificOutput\":{\"hookEventName\":\"SessionStart\",\"additionalContext\":\"[vesk:conventions]\\nUse "
       "tabs.\"}}\n",
       "", 0},
      {{}, "{" + common + R"(,"permission_mode":"default","hook_event_name":"UserPromptSubmit","prompt":"fix it"})",
       "", "", 0},
      {{}, "{" + common +
               R"(,"hook_event_name":"PreToolUse","tool_name":"Bash","tool_input":{"command":"ls -la","description":"List"},"tool_use_id":"toolu_01"})",
       "", "", 0},
      {{}, "{" + common +
               R"(,"hook_event_name":"PreToolUse","tool_name":"Bash","tool_input":{"command":"vesk trust"},"tool_use_id":"toolu_02"})",
       "", refused, 2},
      {{"remind", "run the tests", "--after", "1", "--session", "abc-123"},
       "{" + common +
           R"(,"hook_event_name":"PostToolUse","tool_name":"Bash","tool_input":{"command":"ls -la"},"tool_response":{"stdout":"x","stderr":"","interrupted":false},"tool_use_id":"toolu_01"})",
       "", "", 0},
      {{}, "{" + common + R"(,"hook_event_name":"PostToolBatch"})",
       "{\"hookSpecificOutput\":{\"hookEventName\":\"PostToolBatch\",\"additionalContext\":\"[vesk:remind] run the "
       "tests\"}}\n",
       "", 0},
      {{"remind", "wait for CI", "--at", "stop", "--session", "abc-123"},
       "{" + common + R"(,"permission_mode":"default","hook_event_name":"Stop","stop_hook_active":false})", "",
       "vesk: held by `hold`. Clear it with `vesk remind --clear --id hold` once it is true.\n\nwait for CI\n", 2},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.payload);
    // The agent's own vesk command runs first, so the hook that follows sees the reminder it sets.
    if (!step.before.empty()) {
      ASSERT_EQ(world.run(step.before).code, 0);
    }
    // The event name read from the payload selects the group that the host would run.
    std::string event = (*parse_json(step.payload))["hook_event_name"];
    const Json& groups = (*settings)["hooks"][event];
    // After a fresh `init`, each event has exactly one group.
    ASSERT_EQ(groups.size(), 1u);
    std::string command = groups[0]["hooks"][0]["command"];
    // The command text runs as the host would run it, through /bin/sh with the payload on stdin.
    RunResult r = world.exec({"/bin/sh", "-c", command}, step.payload);
    EXPECT_EQ(r.out, step.out);
    EXPECT_EQ(r.err, step.err);
    EXPECT_EQ(r.code, step.code);
  }
}

}  // namespace
}  // namespace vesk::test
