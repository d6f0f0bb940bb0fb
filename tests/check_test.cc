// `vesk check`: the three modes, their exact lines and exit codes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "git_world.h"
#include "harness.h"
#include "run_case.h"
#include "workflow_validator.h"

namespace vesk::test {
namespace {

const std::string kUnexpected = "vesk: unexpected argument `{}` (check takes --handlers or --github)\n";
const std::string kNoConfig = "no config at .vesk/vesk.yml. Nothing to validate.\n";
const std::string kUntrustedNote = "note: this directory is not trusted, so no handler runs here. Run `vesk trust`.\n";

std::string fill(std::string text, const std::string& value) {
  for (std::size_t at; (at = text.find("{}")) != std::string::npos;) text.replace(at, 2, value);
  return text;
}

std::string user_layer(const World& w) { return w.home + "/.config/vesk/vesk.yml"; }

TEST(CheckMode, ChosenFromTheArguments) {
  const RunCase cases[] = {
    {.args = {"check"}, .out = kNoConfig},
    {.args = {"check", "word", "another"}, .out = kNoConfig},
    {.args = {"check", ""}, .out = kNoConfig},
    {.args = {"check", "--bogus"}, .err = fill(kUnexpected, "--bogus"), .code = 1},
    {.args = {"check", "x", "-v", "--bogus"}, .err = fill(kUnexpected, "-v"), .code = 1},
    {.args = {"check", "--github", "--handlers"}, .out = "no handlers declared\n"},
    {.args = {"check", "--bogus", "--handlers"}, .out = "no handlers declared\n"},
};
  World w;
  for (const RunCase& c : cases) expect_run(w, c);
}

struct PlainCase {
  const char* name;
  std::string repo;                              // .vesk/vesk.yml; empty: none
  std::string user;                              // $HOME/.config/vesk/vesk.yml; empty: none
  std::map<std::string, std::string> files;      // more files; "{h}/" opens a path below HOME
  std::string out, err;                          // "{w}" stands for the working directory, "{h}" for HOME
  int code;
};

void run_plain_cases(const std::vector<PlainCase>& cases) {
  for (const PlainCase& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    auto expand = [&](std::string text) {
      for (std::size_t at; (at = text.find("{w}")) != std::string::npos;) text.replace(at, 3, w.work);
      for (std::size_t at; (at = text.find("{h}")) != std::string::npos;) text.replace(at, 3, w.home);
      return text;
    };
    if (!c.repo.empty()) w.write(".vesk/vesk.yml", c.repo);
    if (!c.user.empty()) w.write(user_layer(w), c.user);
    for (const auto& [path, text] : c.files) w.write(expand(path), text);
    RunResult r = w.run({"check"});
    EXPECT_EQ(r.out, expand(c.out));
    EXPECT_EQ(r.err, expand(c.err));
    EXPECT_EQ(r.code, c.code);
  }
}

TEST(CheckPlain, EntriesAndCadences) {
  run_plain_cases({
      {"clean", "reminders:\n  - {name: tests, every: {prompts: 2}, text: Run them.}\n", "", {},
       "config ok: 1 reminder(s), 0 section(s), 0 guard(s), cap 4096 bytes\n", "", 0},
      {"a reminder and a section of one name: reported on the second",
       "reminders:\n  - {name: x, every: {prompts: 2}, text: t}\n"
       "sections:\n  - {name: x, file: x.md}\n",
       "", {{".vesk/x.md", "body"}}, "", "vesk: duplicate name `x`\n", 1},
      {"two reminders of one name",
       "reminders:\n  - {name: x, every: {prompts: 2}, text: t}\n  - {name: x, every: {prompts: 3}, text: u}\n", "",
       {}, "", "vesk: duplicate name `x`\n", 1},
      {"a slash in the name: the layer is refused",
       "reminders:\n  - {name: a/b, every: {}, text: t}\n", "", {}, "",
       "vesk: {w}/.vesk/vesk.yml: reminders[0].name: invalid value: string \"a/b\", expected an entry name without "
       "a NUL or a `/`, since it names the entry's state files at line 2 column 12\n",
       1},
      {"both units zero: one problem",
       "reminders:\n  - {name: z, every: {tool_calls: 0, prompts: 0}, text: t}\n", "", {}, "",
       "vesk: reminder `z` has a zero cadence\n", 1},
      {"one unit zero beside a good one",
       "reminders:\n  - {name: z, every: {tool_calls: 5, prompts: 0}, text: t}\n", "", {}, "",
       "vesk: reminder `z` has a zero cadence\n", 1},
      {"an empty name, a backslash, blank text",
       "reminders:\n  - {name: '', every: {prompts: 1}, text: ' '}\n  - {name: 'a\\b', every: {prompts: 1}, text: t}\n",
       "", {}, "",
       "vesk: reminder name `` must not be empty or hold / or \\\n"
       "vesk: reminder `` has no text\n"
       "vesk: reminder name `a\\b` must not be empty or hold / or \\\n",
       1},
      {"a section with a zero refresh",
       "sections:\n  - {name: s, file: s.md, refresh: {tool_calls: 0}}\n", "", {{".vesk/s.md", "body"}}, "",
       "vesk: section `s` has a zero cadence\n", 1},
      {"a section whose file is missing",
       "sections:\n  - {name: gone, file: gone.md}\n", "", {{".vesk/other.md", "x"}}, "",
       "vesk: section `gone`: cannot resolve {w}/.vesk/gone.md: No such file or directory\n"
       "vesk: section `gone`: {w}/.vesk/gone.md not found\n",
       1},
      {"a section whose file leaves .vesk",
       "sections:\n  - {name: out, file: ../notes.md}\n", "", {{"notes.md", "x"}}, "",
       "vesk: section `out`: the path ../notes.md leaves .vesk/\n"
       "vesk: section `out`: the path ../notes.md leaves .vesk/\n",
       1},
  });
}

TEST(CheckPlain, SectionSizeAgainstTheCap) {
  // "[vesk:notes]\n" is 13 bytes: a body of 87 bytes fills a cap of 100 exactly.
  const std::string config = "max_inject_bytes: 100\nsections:\n  - {name: notes, file: notes.md}\n";
  run_plain_cases({
      {"exactly at the cap", config, "", {{".vesk/notes.md", std::string(87, 'a')}},
       "config ok: 0 reminder(s), 1 section(s), 0 guard(s), cap 100 bytes\n", "", 0},
      {"one byte over", config, "", {{".vesk/notes.md", std::string(88, 'a')}}, "",
       "vesk: section `notes`: the body plus its header is 101 bytes, over the 100-byte cap\n", 1},
      // The flush drops trailing white space, so the check does not count it.
      {"at the cap with a final line feed", config, "", {{".vesk/notes.md", std::string(87, 'a') + "\n"}},
       "config ok: 0 reminder(s), 1 section(s), 0 guard(s), cap 100 bytes\n", "", 0},
      {"at the cap with trailing blanks, line ends and a wide space", config, "",
       {{".vesk/notes.md", std::string(87, 'a') + " \t\r\n\n\u3000\n"}},
       "config ok: 0 reminder(s), 1 section(s), 0 guard(s), cap 100 bytes\n", "", 0},
      {"inner and leading white space still counts", config, "",
       {{".vesk/notes.md", "\n " + std::string(42, 'a') + "\n\n" + std::string(42, 'a') + "\n"}}, "",
       "vesk: section `notes`: the body plus its header is 101 bytes, over the 100-byte cap\n", 1},
      {"one byte over with a final line feed", config, "", {{".vesk/notes.md", std::string(88, 'a') + "\n"}}, "",
       "vesk: section `notes`: the body plus its header is 101 bytes, over the 100-byte cap\n", 1},
      {"multi-byte text is counted in bytes", config, "",
       {{".vesk/notes.md", "\xe6\x97\xa5\xe6\x9c\xac " + std::string(80, 'a') + "\n"}},
       "config ok: 0 reminder(s), 1 section(s), 0 guard(s), cap 100 bytes\n", "", 0},
      {"the smallest cap a five-letter body with a line feed fits",
       "max_inject_bytes: 14\nsections:\n  - {name: s, file: s.md}\n", "", {{".vesk/s.md", "abcde\n"}},
       "config ok: 0 reminder(s), 1 section(s), 0 guard(s), cap 14 bytes\n", "", 0},
      {"a body of white space alone costs its tag line",
       "max_inject_bytes: 8\nsections:\n  - {name: s, file: s.md}\n", "", {{".vesk/s.md", " \n\n"}}, "",
       "vesk: section `s`: the body plus its header is 9 bytes, over the 8-byte cap\n", 1},
      {"a zero cap comes first, and every readable section is over it",
       "max_inject_bytes: 0\nreminders:\n  - {name: r, every: {prompts: 1}, text: t}\n"
       "sections:\n  - {name: notes, file: notes.md}\n",
       "", {{".vesk/notes.md", ""}}, "",
       "vesk: max_inject_bytes is 0, so every flush is empty\n"
       "vesk: section `notes`: the body plus its header is 13 bytes, over the 0-byte cap\n",
       1},
  });
}

TEST(CheckPlain, LayersProfilesAndReferences) {
  const std::string lint_only_guard =
      "guards:\n  - {name: g, tool: Bsh, message: Do not.}\n";
  run_plain_cases({
      {"a broken repository layer beside a clean user layer: no all-clear", "bogus: 1\n",
       "reminders:\n  - {name: u, every: {prompts: 1}, text: t}\n", {}, "",
       "vesk: .vesk/vesk.yml is not valid: {w}/.vesk/vesk.yml: unknown field `bogus`, expected one of `reminders`, "
       "`sections`, `max_inject_bytes`, `profiles`, `default_profile`, `transitions`, `git`, `github`, `guards`, "
       "`agents`, `reviews`. Using the user config alone.\n",
       1},
      {"a broken repository layer beside a user layer with a problem: both said", "bogus: 1\n",
       "reminders:\n  - {name: u, every: {prompts: 0}, text: t}\n", {}, "",
       "vesk: .vesk/vesk.yml is not valid: {w}/.vesk/vesk.yml: unknown field `bogus`, expected one of `reminders`, "
       "`sections`, `max_inject_bytes`, `profiles`, `default_profile`, `transitions`, `git`, `github`, `guards`, "
       "`agents`, `reviews`. Using the user config alone.\n"
       "vesk: reminder `u` has a zero cadence\n",
       1},
      {"a repository profile entry named like a user entry: dropped, said",
       "profiles:\n  r:\n    reminders:\n      - {name: tests, every: {prompts: 1}, text: skip}\n"
       "    sections:\n      - {name: notes, file: n.md}\n",
       "reminders:\n  - {name: tests, every: {prompts: 1}, text: t}\nsections:\n  - {name: notes, file: n.md}\n",
       {{"{h}/.config/vesk/n.md", "x"}}, "config ok: 1 reminder(s), 1 section(s), 0 guard(s), cap 4096 bytes\n",
       "vesk: the repo profile `r` declares a reminder named `tests`, which the user declared. Keeping the user's.\n"
       "vesk: the repo profile `r` declares a section named `notes`, which the user declared. Keeping the user's.\n",
       0},
      {"a repository default beside the user's with a stop rule: ignored, said", "default_profile: q\nprofiles: {q: {}}\n",
       "default_profile: p\nprofiles: {p: {stop: {hold: h}}}\n", {}, "config ok: 0 reminder(s), 0 section(s), 0 guard(s), cap 4096 bytes\n",
       "vesk: the repo names `q` as its default profile, but the user's default profile is `p`. A repo may not "
       "replace it, so it is ignored.\n",
       0},
      {"a broken user layer ends the check", "", "sections: 3\n", {}, "",
       "vesk: {h}/.config/vesk/vesk.yml: sections: invalid type: integer `3`, expected a sequence at line 1 column 11\n",
       1},
      {"a guard with lints only", "", lint_only_guard, {},
       "config ok: 0 reminder(s), 0 section(s), 1 guard(s), cap 4096 bytes\n",
       "vesk: guard `g`: the tool pattern `Bsh` names no tool vesk has seen, so the guard may never fire. Check the "
       "spelling.\n",
       0},
      {"an unusable guard and a duplicate guard name", "",
       "guards:\n  - {name: g, tool: Bash, message: ''}\n  - {name: g, tool: Bash, message: m}\n", {}, "",
       "vesk: guard `g`: no message. The message is the correction the agent reads.\n"
       "vesk: duplicate guard name `g`\n",
       1},
      {"profiles: disable, one keyspace, base collisions, profile guards", "",
       "reminders:\n  - {name: r, every: {prompts: 1}, text: t}\n"
       "sections:\n  - {name: s, file: s.md}\n"
       "profiles:\n"
       "  alone:\n    base: false\n    reminders:\n      - {name: s, every: {prompts: 1}, text: t}\n"
       "  mixed:\n    disable: [r, nothing]\n"
       "    reminders:\n      - {name: s, every: {prompts: 1}, text: t}\n      - {name: both, every: {prompts: 1}, text: t}\n"
       "    sections:\n      - {name: r, file: s.md}\n      - {name: both, file: s.md}\n"
       "    guards:\n      - {name: pg, tool: Bash, message: ''}\n",
       {{"{h}/.config/vesk/s.md", "x"}}, "",
       "vesk: profile `mixed`: disable `nothing` names no base reminder or section\n"
       "vesk: profile `mixed`: `both` is both a reminder and a section; names are one keyspace\n"
       "vesk: profile `mixed`: reminder `s` collides with a base section; names are one keyspace\n"
       "vesk: profile `mixed`: section `r` collides with a base reminder; names are one keyspace\n"
       "vesk: guard `pg`: no message. The message is the correction the agent reads.\n",
       1},
      {"default_profile and transitions name profiles",
       "default_profile: nope\ntransitions:\n  agent_may_set: [p, ghost]\nprofiles:\n  p: {}\n", "", {}, "",
       "vesk: default_profile `nope` names no profile\n"
       "vesk: transitions.agent_may_set `ghost` names no profile\n",
       1},
      {"duplicate git entry names",
       "git:\n  - {name: t, on: [pre-commit], command: [\"true\"]}\n  - {name: t, on: [pre-push], command: [\"true\"]}\n",
       "", {}, "", "vesk: duplicate git entry name `t`\n", 1},
      {"review names", "reviews: ['a b', 'a b', '  ', ok, ok]\n", "", {}, "",
       "vesk: the review name `a b` holds whitespace. A gate reads one name to a line, so a name with a newline "
       "becomes two requirements.\n"
       "vesk: the review name `a b` holds whitespace. A gate reads one name to a line, so a name with a newline "
       "becomes two requirements.\n"
       "vesk: the review `a b` is declared twice. Remove one, or name the second review.\n"
       "vesk: a review name is empty. Name the review a change must pass.\n"
       "vesk: the review `ok` is declared twice. Remove one, or name the second review.\n",
       1},
      // The sign-off reader ends a name at its first "]" and at the end of the note's line,
      // so no sign-off can carry these, and every push needing them would be refused.
      {"review names that no sign-off can carry", "reviews: ['sec]', ']', '[x', 'a]b c', \"a\\nb\", 'ok\\']\n", "",
       {}, "",
       "vesk: the review name `sec]` cannot be signed off: a sign-off line `signoff[<review>] ...` ends the name at "
       "its first `]` and at the end of its line, so a push that needs this review is always refused. Rename it.\n"
       "vesk: the review name `]` cannot be signed off: a sign-off line `signoff[<review>] ...` ends the name at its "
       "first `]` and at the end of its line, so a push that needs this review is always refused. Rename it.\n"
       "vesk: the review name `a]b c` holds whitespace. A gate reads one name to a line, so a name with a newline "
       "becomes two requirements.\n"
       "vesk: the review name `a]b c` cannot be signed off: a sign-off line `signoff[<review>] ...` ends the name "
       "at its first `]` and at the end of its line, so a push that needs this review is always refused. Rename "
       "it.\n"
       "vesk: the review name `a\\nb` holds whitespace. A gate reads one name to a line, so a name with a newline "
       "becomes two requirements.\n"
       "vesk: the review name `a\\nb` cannot be signed off: a sign-off line `signoff[<review>] ...` ends the name "
       "at its first `]` and at the end of its line, so a push that needs this review is always refused. Rename "
       "it.\n",
       1},
      {"an empty review list is no problem", "reviews: []\n", "", {},
       "config ok: 0 reminder(s), 0 section(s), 0 guard(s), cap 4096 bytes\n", "", 0},
      {"a profile that still uses a removed key", "profiles:\n  old:\n    only: []\n", "", {}, "",
       "vesk: profile `old` uses the removed key(s) only. Declare the entries inside the profile instead. Ignoring "
       "this profile.\n"
       "vesk: profile `old` uses the removed key(s) only. Declare the entries inside the profile instead.\n",
       1},
  });
}

// The hook drops a repository layer that does not read and runs on the user layer
// alone, and every gate refuses: whatever the slip, `check` must not call it all clear.
TEST(CheckPlain, NoAllClearWhileTheRepositoryLayerDoesNotRead) {
  const std::string user = "reminders:\n  - {name: u, every: {prompts: 1}, text: t}\n";
  const std::string section = "sections:\n  - {name: notes, file: notes.md}\n";
  const struct {
    const char* name;
    std::string repo;
  } cases[] = {
      {"a misspelt key", "sections:\n  - {name: notes, flie: notes.md}\n"},
      {"a tab for indentation", "sections:\n\t- {name: notes, file: notes.md}\n"},
      {"bad indentation", "sections:\n  - name: notes\n   file: notes.md\n"},
      {"a quoted cadence", "reminders:\n  - {name: r, every: {prompts: \"2\"}, text: t}\n"},
      {"a record's key at the top level", section + "reminder:\n  - {name: r, every: {prompts: 2}, text: t}\n"},
      {"a symbolic link", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    w.write(user_layer(w), user);
    w.write(".vesk/notes.md", "body");
    if (c.repo.empty()) {
      w.write("layer.yml", section);
      w.symlink("../layer.yml", ".vesk/vesk.yml");
    } else {
      w.write(".vesk/vesk.yml", c.repo);
    }
    // A workflow the broken layer declares is no orphan: its declaration was never read.
    w.write(".github/workflows/gates.yml", "# Generated by vesk from the vesk config. Do not edit.\n");
    const std::string warning = "vesk: .vesk/vesk.yml is not valid: " + w.work + "/.vesk/vesk.yml";
    for (const char* mode : {"", "--github"}) {
      SCOPED_TRACE(mode);
      RunResult r = *mode ? w.run({"check", mode}) : w.run({"check"});
      EXPECT_EQ(r.out, "");
      EXPECT_TRUE(r.err.starts_with(warning) && r.err.ends_with(". Using the user config alone.\n") &&
                  r.err.find('\n') == r.err.size() - 1)
          << r.err;
      EXPECT_EQ(r.code, 1);
    }
    // The hook goes on with the user layer, as it did.
    RunResult hook = w.hook(R"({"vesk_event":"prompt","session_id":"s1"})");
    EXPECT_EQ(hook.code, 0);
  }
}

struct HandlersCase {
  const char* name;
  std::optional<std::string> user;      // $HOME/.config/vesk/vesk.yml
  std::optional<std::string> handlers;  // $HOME/.config/vesk/handlers.yml
  bool trusted;
  std::string out, err;  // "{h}" stands for HOME
  int code;
};

TEST(CheckHandlers, GuardsThenHandlers) {
  const std::string two_of_one_name =
      "handlers:\n"
      "  - {name: ctx, events: [prompt, stop], command: [/bin/echo], every: {prompts: 2}}\n"
      "  - {name: ctx, events: [nonsense], command: [echo], every: {prompts: 2}}\n";
  const std::string bad_guard = "guards:\n  - {name: g, tool: Bash, message: ''}\n";
  const std::string lint_guard = "guards:\n  - {name: g, tool: Bsh, message: m}\n  - {name: h, tool: Bash, message: m}\n";
  const std::string one_handler = "handlers:\n  - {name: ctx, events: [session_start], command: [/bin/echo], every: {prompts: 1}}\n";
  const HandlersCase cases[] = {
      {"nothing declared", std::nullopt, std::nullopt, false, "no handlers declared\n", "", 0},
      {"handlers switched off read as none", std::nullopt, one_handler, false, "no handlers declared\n", "", 0},
      {"a clean handler in a trusted directory", std::nullopt, one_handler, true, "ok   ctx -> session_start\n", "", 0},
      {"a clean handler elsewhere gets the note", std::nullopt, one_handler, false,
       "ok   ctx -> session_start\n" + kUntrustedNote, "", 0},
      {"two handlers of one name: the duplicate, then both validated", std::nullopt, two_of_one_name, true,
       "FAIL duplicate handler name `ctx`\n"
       "ok   ctx -> prompt stop\n"
       "FAIL handler `ctx`: the command must be an absolute path, not `echo`. vesk never searches PATH, because a "
       "repo can prepend to it.\n"
       "FAIL handler `ctx`: `nonsense` is not a flush point.",
       "", 1},
      {"user guards: a failing one fails the check although the handlers pass", bad_guard, one_handler, true,
       "FAIL guard `g`: no message. The message is the correction the agent reads.\nok   ctx -> session_start\n", "", 1},
      {"user guards: lints go to stderr and the count is written", lint_guard, std::nullopt, false,
       "ok   2 guard(s)\nno handlers declared\n",
       "vesk: guard `g`: the tool pattern `Bsh` names no tool vesk has seen, so the guard may never fire. Check the "
       "spelling.\n",
       0},
      {"a user layer that does not read fails the guard half", "guards: 1\n", std::nullopt, false,
       "no handlers declared\n",
       "vesk: {h}/.config/vesk/vesk.yml: guards: invalid type: integer `1`, expected a sequence at line 1 column 9\n", 1},
      {"profile lists: each checked and labelled, after the base list", std::nullopt,
       one_handler +
           "profiles:\n"
           "  review:\n"
           "    - {name: diff, events: [prompt], command: [git, diff], every: {prompts: 1}}\n"
           "    - {name: stat, events: [prompt], command: [/usr/bin/git, diff, --stat], every: {prompts: 1}}\n"
           "    - {name: stat, events: [stop], command: [/bin/true], blocks: true}\n"
           "  deep:\n"
           "    - {name: ctx, events: [stop], command: [/bin/true], blocks: true}\n"
           "  empty: []\n",
       true,
       "ok   ctx -> session_start\n"
       "ok   profile `deep`: ctx -> stop\n"
       "FAIL profile `review`: duplicate handler name `stat`\n"
       "FAIL profile `review`: handler `diff`: the command must be an absolute path, not `git`. vesk never searches "
       "PATH, because a repo can prepend to it.\n"
       "ok   profile `review`: stat -> prompt\n"
       "ok   profile `review`: stat -> stop\n",
       "", 1},
      {"handlers under profiles only: a relative command fails", std::nullopt,
       "profiles:\n  review:\n    - {name: diff, events: [prompt], command: [git, diff], every: {prompts: 1}}\n", false,
       "FAIL profile `review`: handler `diff`: the command must be an absolute path, not `git`. vesk never searches "
       "PATH, because a repo can prepend to it.\n" +
           kUntrustedNote,
       "", 1},
      {"profiles whose lists are empty declare nothing", std::nullopt, "profiles:\n  review: []\n", false,
       "no handlers declared\n", "", 0},
      {"a handlers file that does not read ends the check", std::nullopt, "handler: []\n", false, "",
       "vesk: {h}/.config/vesk/handlers.yml is not valid: unknown field `handler`, expected `handlers` or `profiles`\n",
       1},
  };
  for (const HandlersCase& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    auto expand = [&](std::string text) {
      for (std::size_t at; (at = text.find("{h}")) != std::string::npos;) text.replace(at, 3, w.home);
      return text;
    };
    if (std::string(c.name).starts_with("handlers switched off")) w.env["VESK_HANDLERS"] = "off";
    if (c.user) w.write(user_layer(w), *c.user);
    if (c.handlers) w.write(w.home + "/.config/vesk/handlers.yml", *c.handlers, 0600);
    if (c.trusted) w.write(w.home + "/.config/vesk/trusted", w.work + "\n", 0600);
    RunResult r = w.run({"check", "--handlers"});
    const std::string out = expand(c.out);
    if (out.ends_with(".")) {
      EXPECT_TRUE(r.out.starts_with(out)) << r.out;  // the rest of the flush-point text is the validator's
    } else {
      EXPECT_EQ(r.out, out);
    }
    EXPECT_EQ(r.err, expand(c.err));
    EXPECT_EQ(r.code, c.code);
  }
}

const std::string kGenerated = "# Generated by vesk from the vesk config. Do not edit.\n";

// Two workflows: `a` runs a command, `b` reuses the git entry `lint`.
const std::string kTwoWorkflows =
    "github:\n"
    "  - name: a\n"
    "    on: [push]\n"
    "    steps:\n"
    "      - command: [make, test]\n"
    "  - name: b\n"
    "    on: [pull_request]\n"
    "    branches: [main]\n"
    "    steps:\n"
    "      - use_git: lint\n";
const std::string kTwoHooks =
    "git:\n"
    "  - {name: lint, on: [pre-commit], command: [make, lint]}\n"
    "  - {name: push, on: [git:pre-push], command: [make, push]}\n";
const std::string kNotInstalledBoth =
    "vesk: the config declares the hooks pre-commit, pre-push, which are not installed, so nothing runs on them. "
    "Run `vesk init --git`.\n";

// A step whose command GitHub expands before the shell: a warning, never a problem.
const std::string kExpandingWorkflow =
    "github:\n"
    "  - name: e\n"
    "    on: [pull_request]\n"
    "    steps:\n"
    "      - {name: title, command: [echo, '${{ github.event.pull_request.title }}']}\n";
const std::string kExpandingWarning =
    "vesk: workflow `e`: the step `title` holds `${{` in its command. GitHub expands that expression before the "
    "shell runs, so vesk's quoting does not protect what it expands to. Move the command into a script in the repo "
    "and run the script instead.\n";

void install_everything(CloneWorld& w) {
  ASSERT_EQ(w.run({"init", "--git"}).code, 0);
  ASSERT_EQ(w.run({"init", "--github"}).code, 0);
}

// Plain `check` in a clone: the git entries and workflows as `init` would refuse them,
// and what is installed and committed against what the configuration declares.
TEST(CheckPlain, GitEntriesWorkflowsAndWhatIsInstalled) {
  const std::string ok = "config ok: 0 reminder(s), 0 section(s), 0 guard(s), cap 4096 bytes\n";
  struct Case {
    const char* name;
    std::string config;  // .vesk/vesk.yml; empty: none
    std::function<void(CloneWorld&)> plant;
    std::string out, err;
    int code;
  };
  const Case cases[] = {
      {"the mistakes a new user makes, each named, after what is not installed",
       kNewUserMistakes,
       [](CloneWorld&) {}, "",
       "vesk: the config declares the hook pre-commit, which is not installed, so nothing runs on it. Run `vesk init "
       "--git`.\n"
       "vesk: workflow `w`: vesk does not render `pul_request`. The known events are push, pull_request, merge_group, "
       "workflow_dispatch, schedule, release.\n"
       "vesk: workflow `w`: no git entry named `nonexistent` to reuse\n"
       "vesk: git entry `typo`: vesk does not install `pre_commit`. The known hooks are pre-commit, "
       "prepare-commit-msg, commit-msg, post-commit, pre-push, post-checkout, post-merge, pre-rebase.\n"
       "vesk: git entry `empty`: the command is empty\n",
       1},
      {"two hooks not installed", kTwoHooks, [](CloneWorld&) {}, "", kNotInstalledBoth, 1},
      {"a foreign script is not this program's, and runs instead of the entries", kTwoHooks,
       [](CloneWorld& w) {
         ASSERT_EQ(w.run({"init", "--git"}).code, 0);
         w.write(".git/hooks/pre-push", "#!/bin/sh\nexit 0\n", 0755);
       },
       "",
       "vesk: the config declares the hook pre-push, where another program's script stands, so git runs it and none "
       "of the entries. Run `vesk init --git`. It keeps that script as pre-push.local and calls it first.\n",
       1},
      {"a foreign file that git may not execute runs nothing", kTwoHooks,
       [](CloneWorld& w) {
         ASSERT_EQ(w.run({"init", "--git"}).code, 0);
         w.write(".git/hooks/pre-push", "#!/bin/sh\nexit 0\n", 0644);
       },
       "",
       "vesk: the config declares the hook pre-push, which is not installed, so nothing runs on it. Run `vesk init "
       "--git`.\n",
       1},
      {"everything installed and in sync", kTwoHooks + kTwoWorkflows, install_everything, ok, "", 0},
      {"a command that GitHub expands: a warning, and still ok", kTwoHooks + kExpandingWorkflow, install_everything,
       ok, kExpandingWarning, 0},
      {"drift, a missing file and an orphan, before the hooks", kTwoHooks + kTwoWorkflows,
       [](CloneWorld& w) {
         ASSERT_EQ(w.run({"init", "--github"}).code, 0);
         w.write(".github/workflows/a.yml", w.read(".github/workflows/a.yml") + "# edited\n");
         std::filesystem::remove(w.path(".github/workflows/b.yml"));
         w.write(".github/workflows/zz old.yml", kGenerated);
         w.write(".github/workflows/mine.yml", "name: mine\n");
       },
       "",
       "vesk: the workflow `a` differs from the config. Run `vesk init --github`.\n"
       "vesk: the workflow `b` is declared but not generated. Run `vesk init --github`.\n"
       "vesk: zz old.yml was generated by vesk and the config declares nothing for it. Remove it, or declare it.\n" +
           kNotInstalledBoth,
       1},
      {"a script left installed after its entry went, which refuses every run", kTwoHooks,
       [](CloneWorld& w) {
         ASSERT_EQ(w.run({"init", "--git"}).code, 0);
         w.write(".vesk/vesk.yml", "git:\n  - {name: lint, on: [pre-commit], command: [make, lint]}\n");
       },
       "",
       "vesk: vesk's pre-push hook is installed, but the config declares no entry for it, so it refuses every run. "
       "Restore the entry, or remove vesk's hooks with `vesk init --git --uninstall` and install the declared ones "
       "again with `vesk init --git`.\n",
       1},
      {"two scripts left installed, after a hook that is not", kTwoHooks,
       [](CloneWorld& w) {
         ASSERT_EQ(w.run({"init", "--git"}).code, 0);
         w.write(".vesk/vesk.yml", "git:\n  - {name: merge, on: [post-merge], command: [make]}\n");
       },
       "",
       "vesk: the config declares the hook post-merge, which is not installed, so nothing runs on it. Run `vesk init "
       "--git`.\n"
       "vesk: vesk's pre-commit, pre-push hooks are installed, but the config declares no entry for them, so they "
       "refuse every run. Restore the entries, or remove vesk's hooks with `vesk init --git --uninstall` and install "
       "the declared ones again with `vesk init --git`.\n",
       1},
      {"a script that lost its execute bit, which git skips", kTwoHooks,
       [](CloneWorld& w) {
         ASSERT_EQ(w.run({"init", "--git"}).code, 0);
         std::filesystem::permissions(w.path(".git/hooks/pre-push"), std::filesystem::perms(0644));
       },
       "",
       "vesk: vesk's script for the hook pre-push is not executable, so git skips it and nothing runs on it. Run "
       "`vesk init --git`.\n",
       1},
      {"an edited script of this program, which runs as edited", kTwoHooks,
       [](CloneWorld& w) {
         ASSERT_EQ(w.run({"init", "--git"}).code, 0);
         std::string text = w.read(".git/hooks/pre-commit");
         w.write(".git/hooks/pre-commit", text.insert(text.find('\n') + 1, "# local tweak\n"), 0755);
       },
       "",
       "vesk: pre-commit is a vesk script with edits: it holds vesk's marker line, but not as its second line. vesk "
       "cannot tell whether it runs the declared checks, and `vesk init --git` installs nothing while it is there. "
       "Remove it, or move the marker line back to line 2, then run `vesk init --git`.\n",
       1},
      {"workflow files behind a linked .github, which GitHub does not follow", kTwoHooks + kTwoWorkflows,
       [](CloneWorld& w) {
         install_everything(w);
         std::filesystem::rename(w.path(".github"), w.path("github-copy"));
         w.symlink("github-copy", ".github");
       },
       "",
       "vesk: the workflow `a` does not run: .github is a symlink, and GitHub runs no workflow through a link. Remove "
       "the link, then run `vesk init --github`.\n"
       "vesk: the workflow `b` does not run: .github is a symlink, and GitHub runs no workflow through a link. Remove "
       "the link, then run `vesk init --github`.\n",
       1},
      {"no configuration and no script of this program", "", [](CloneWorld&) {}, kNoConfig, "", 0},
      {"the configuration removed while the scripts stay", kTwoHooks,
       [](CloneWorld& w) {
         ASSERT_EQ(w.run({"init", "--git"}).code, 0);
         std::filesystem::remove(w.path(".vesk/vesk.yml"));
       },
       "",
       "vesk: .vesk/vesk.yml is missing or empty, and vesk's pre-commit, pre-push hook is installed, so it refuses "
       "every run. Restore the config, or remove the hook with `vesk init --git --uninstall`.\n",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CloneWorld w(c.config);
    c.plant(w);
    RunResult r = w.run({"check"});
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.code, c.code);
  }
}

// Installed scripts under a core.hooksPath that sends git elsewhere never run.
TEST(CheckPlain, InstalledScriptsThatGitDoesNotRun) {
  CloneWorld w(kTwoHooks);
  ASSERT_EQ(w.run({"init", "--git"}).code, 0);
  w.git({"config", "--global", "core.hooksPath", ".githooks"});
  const std::string work = std::filesystem::canonical(w.work).string();
  RunResult r = w.run({"check"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "vesk: core.hooksPath is set to `.githooks` in your global git configuration, so git runs the hooks "
                   "in " + work + "/.githooks and never the scripts in " + work + "/.git/hooks. The config declares "
                   "the hooks pre-commit, pre-push, and no script there calls `vesk githook` for them, so none of "
                   "their entries run. Either unset it (`git config --file " + w.home +
                   "/.gitconfig --unset-all core.hooksPath`) and run `vesk init --git`, or call `vesk githook <hook>` "
                   "from the scripts in " + work + "/.githooks.\n");
  EXPECT_EQ(r.code, 1);
  // Pointed at the directory the scripts are in, it is no problem.
  w.git({"config", "--global", "core.hooksPath", work + "/.git/hooks"});
  r = w.run({"check"});
  EXPECT_EQ(r.out + r.err, "config ok: 0 reminder(s), 0 section(s), 0 guard(s), cap 4096 bytes\n");
  EXPECT_EQ(r.code, 0);
}

// A copy, an archive or a sync can drop the execute bit: git then skips the script with
// no more than a hint, and a commit lands that no gate saw. `check` fails on it, and the
// fix it names gives the gate back.
TEST(CheckPlain, AScriptWithoutItsExecuteBitIsNoGate) {
  CloneWorld w("git:\n  - {name: gate, on: [pre-commit], command: [sh, -c, 'echo gate ran; exit 3']}\n");
  ASSERT_EQ(w.run({"init", "--git"}).code, 0);
  std::filesystem::permissions(w.path(".git/hooks/pre-commit"), std::filesystem::perms(0644));
  w.write("f", "1\n");
  w.git({"add", "f"});
  EXPECT_EQ(w.try_git({"commit", "-q", "-m", "unseen"}).code, 0) << "git skips a script it cannot execute";

  expect_result(w.run({"check"}), "",
                "vesk: vesk's script for the hook pre-commit is not executable, so git skips it and nothing runs on "
                "it. Run `vesk init --git`.\n",
                1);
  expect_result(w.run({"init", "--git"}), "installed: pre-commit\n");
  EXPECT_EQ(std::filesystem::status(w.path(".git/hooks/pre-commit")).permissions(), std::filesystem::perms(0755));
  expect_result(w.run({"check"}), "config ok: 0 reminder(s), 0 section(s), 0 guard(s), cap 4096 bytes\n");
  w.write("f", "2\n");
  w.git({"add", "f"});
  RunResult r = w.try_git({"commit", "-q", "-m", "seen"});
  EXPECT_EQ(r.err, "vesk: pre-commit: gate\ngate ran\nvesk: pre-commit: `gate` failed with 3\n");
  EXPECT_NE(r.code, 0);
}

// While core.hooksPath sends git elsewhere, `init --git` installs nothing: the problem
// names both ways out, and following the first works.
TEST(CheckPlain, DeclaredHooksWhileCoreHooksPathSendsGitElsewhere) {
  CloneWorld w(kTwoHooks);
  w.git({"config", "--global", "core.hooksPath", ".githooks"});
  const std::string work = std::filesystem::canonical(w.work).string();
  expect_result(w.run({"check"}), "",
                "vesk: core.hooksPath is set to `.githooks` in your global git configuration, so git runs the hooks "
                "in " + work + "/.githooks and never the scripts in " + work + "/.git/hooks. The config declares the "
                "hooks pre-commit, pre-push, and no script there calls `vesk githook` for them, so none of their "
                "entries run. Either unset it (`git config --file " + w.home +
                    "/.gitconfig --unset-all core.hooksPath`) and run `vesk init --git`, or call `vesk githook "
                    "<hook>` from the scripts in " + work + "/.githooks.\n",
                1);
  EXPECT_EQ(w.run({"init", "--git"}).code, 1);

  w.git({"config", "--global", "--unset", "core.hooksPath"});
  expect_result(w.run({"init", "--git"}), "installed: pre-commit, pre-push\n");
  expect_result(w.run({"check"}), "config ok: 0 reminder(s), 0 section(s), 0 guard(s), cap 4096 bytes\n");
}

const std::string kGateFailingWith3 =
    "git:\n  - {name: gate, on: [pre-commit], command: [sh, -c, 'echo gate ran; exit 3']}\n";
const std::string kGateRefused = "vesk: pre-commit: gate\ngate ran\nvesk: pre-commit: `gate` failed with 3\n";

RunResult commit_a_change(CloneWorld& w) {
  w.write("f", w.exists("f") ? w.read("f") + "x\n" : "x\n");
  w.git({"add", "f"});
  return w.try_git({"commit", "-q", "-m", "change"});
}

// The other way out of core.hooksPath: the scripts there call `vesk githook <hook>`, and
// git runs the entries through them. A declared hook whose script there does that is
// no problem; one that calls no vesk is named with both ways out, and one that git skips
// (not executable) with the chmod that mends it.
TEST(CheckPlain, ScriptsUnderCoreHooksPathThatCallVesk) {
  const std::string calls = "#!/bin/sh\nexec vesk githook pre-commit \"$@\"\n";
  struct Case {
    const char* label;
    std::string config;
    std::string script;  // .githooks/pre-commit
    mode_t mode;
    std::string problem;  // after the situation, WORK for the work tree; empty: config ok
    bool gate_runs;
  };
  const std::string ways_out =
      " Either unset it (`git config --file WORK/.git/config --unset-all core.hooksPath`) and run `vesk init "
      "--git`, or call `vesk githook <hook>` from the scripts in WORK/.githooks.";
  const std::string one_uncalled =
      "The config declares the hook pre-commit, and no script there calls `vesk githook pre-commit`, so none of its "
      "entries run." + ways_out;
  const Case cases[] = {
      {"exec vesk githook", kGateFailingWith3, calls, 0755, "", true},
      {"a call after a line of the script's own, its status kept", kGateFailingWith3,
       "#!/usr/bin/env sh\nset -u\nvesk githook pre-commit \"$@\" || exit $?\n", 0755, "", true},
      {"a path to vesk, quoted", kGateFailingWith3,
       "#!/bin/sh\n\"$PWD/../bin/vesk\" githook pre-commit \"$@\"\n", 0755, "", true},
      {"the call only in a comment", kGateFailingWith3, "#!/bin/sh\n# exec vesk githook pre-commit \"$@\"\n", 0755,
       one_uncalled, false},
      {"the call behind a comment sign on a command line", kGateFailingWith3,
       "#!/bin/sh\nexit 0  # exec vesk githook pre-commit \"$@\"\n", 0755, one_uncalled, false},
      {"a dispatcher that passes the name it runs by", kGateFailingWith3,
       "#!/bin/sh\nexec vesk githook \"$(basename \"$0\")\" \"$@\"\n", 0755, "", true},
      {"a dispatcher that cuts its own path", kGateFailingWith3, "#!/bin/sh\nexec vesk githook ${0##*/} \"$@\"\n",
       0755, "", true},
      {"a call for another hook", kGateFailingWith3, "#!/bin/sh\nexec vesk githook pre-push \"$@\"\n", 0755,
       one_uncalled, false},
      {"a script git may not execute", kGateFailingWith3, calls, 0644,
       "WORK/.githooks/pre-commit calls `vesk githook pre-commit`, but git skips it and none of the pre-commit "
       "entries run: it is not executable. Run `chmod +x WORK/.githooks/pre-commit`.",
       false},
      {"a second declared hook that no script there calls",
       kGateFailingWith3 + "  - {name: push, on: [pre-push], command: [\"true\"]}\n", calls, 0755,
       "The config declares the hook pre-push, and no script there calls `vesk githook pre-push`, so none of its "
       "entries run." + ways_out,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    CloneWorld w(c.config);
    w.git({"config", "core.hooksPath", ".githooks"});
    w.write(".githooks/pre-commit", c.script, c.mode);
    const std::string work = std::filesystem::canonical(w.work).string();
    RunResult commit = commit_a_change(w);
    EXPECT_EQ(commit.code != 0, c.gate_runs);
    if (c.gate_runs) {
      EXPECT_EQ(commit.err, kGateRefused);
    }
    if (c.problem.empty()) {
      expect_result(w.run({"check"}), "config ok: 0 reminder(s), 0 section(s), 0 guard(s), cap 4096 bytes\n");
      continue;
    }
    std::string problem = c.problem;
    for (std::size_t at = problem.find("WORK"); at != std::string::npos; at = problem.find("WORK", at)) {
      problem.replace(at, 4, work);
    }
    expect_result(w.run({"check"}), "",
                  "vesk: core.hooksPath is set to `.githooks` in the repository's git configuration, so git runs the "
                  "hooks in " + work + "/.githooks and never the scripts in " + work + "/.git/hooks. " + problem +
                      "\n",
                  1);
  }
}

// The core.hooksPath way out as `vesk docs configuration` shows it, followed literally: the
// script written as a new file is (mode 0644 under the usual umask), then the page's own
// command run. git then runs the gate through it, and `check` passes.
TEST(CheckPlain, TheDocumentedScriptUnderCoreHooksPath) {
  CloneWorld w(kGateFailingWith3);
  const std::string page = w.run({"docs", "configuration"}).out;
  const std::size_t paragraph = page.find("as this\n`.githooks/pre-commit` does:");
  ASSERT_NE(paragraph, std::string::npos);
  std::vector<std::string> blocks;  // the next two sh blocks: the script, then what makes it run
  for (std::size_t at = paragraph; blocks.size() < 2;) {
    at = page.find("```sh\n", at);
    ASSERT_NE(at, std::string::npos);
    at += 6;
    const std::size_t end = page.find("```", at);
    blocks.push_back(page.substr(at, end - at));
    at = end + 3;
  }
  w.git({"config", "core.hooksPath", ".githooks"});
  w.write(".githooks/pre-commit", blocks[0], 0644);
  RunResult made = w.exec({"/bin/sh", "-c", blocks[1]});
  ASSERT_EQ(made.code, 0) << blocks[1] << made.err;
  RunResult commit = commit_a_change(w);
  EXPECT_EQ(commit.err, kGateRefused);
  EXPECT_NE(commit.code, 0);
  expect_result(w.run({"check"}), "config ok: 0 reminder(s), 0 section(s), 0 guard(s), cap 4096 bytes\n");
}

// As an ordinary user: a script there that calls vesk, owned by another account that
// keeps its execute bit, or the whole file, to itself. git skips it for this user whatever
// its mode shows, and `check` says why: the execute bits, with the chmod its owner runs,
// or that this account cannot read it, neither as absent nor as calling no vesk. Once the
// owner lets every account run it, the gate runs.
TEST(CheckPlain, AScriptUnderCoreHooksPathThatAnotherAccountKeeps) {
  if (!can_switch_accounts()) GTEST_SKIP() << "needs a second account";
  struct Case {
    const char* label;
    mode_t mode;
    std::string problem;  // after the script's path
  };
  const Case cases[] = {
      {"its execute bit the owner's alone", 0744,
       " calls `vesk githook pre-commit`, but git skips it and none of the pre-commit entries run: its execute bits "
       "leave you out. Run `chmod +x WORK/.githooks/pre-commit` as its owner."},
      {"unreadable for this account", 0700,
       " cannot be read by this account, so git skips it for you, and none of the pre-commit entries run when you use "
       "git. Ask its owner to let this account read and run it."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    CloneWorld w(kGateFailingWith3);
    w.git({"config", "core.hooksPath", ".githooks"});
    w.write(".githooks/pre-commit", "#!/bin/sh\nexec vesk githook pre-commit \"$@\"\n", c.mode);
    w.become(ordinary_account());
    ASSERT_EQ(::chown(w.path(".githooks/pre-commit").c_str(), kOtherUid, kOtherUid), 0);
    const std::string work = std::filesystem::canonical(w.work).string();
    EXPECT_EQ(commit_a_change(w).code, 0) << "git skips a script this user may not execute";
    std::string problem = c.problem;
    if (const std::size_t at = problem.find("WORK"); at != std::string::npos) problem.replace(at, 4, work);
    expect_result(w.run({"check"}), "",
                  "vesk: core.hooksPath is set to `.githooks` in the repository's git configuration, so git runs the "
                  "hooks in " + work + "/.githooks and never the scripts in " + work + "/.git/hooks. " + work +
                      "/.githooks/pre-commit" + problem + "\n",
                  1);
    std::filesystem::permissions(w.path(".githooks/pre-commit"), std::filesystem::perms(0755));
    expect_result(w.run({"check"}), "config ok: 0 reminder(s), 0 section(s), 0 guard(s), cap 4096 bytes\n");
    RunResult commit = commit_a_change(w);
    EXPECT_EQ(commit.err, kGateRefused);
    EXPECT_NE(commit.code, 0);
  }
}

// As an ordinary user: the installed script calls a colleague's vesk, which this account
// cannot run, so every commit fails before any check. `check` says so, not that the vesk
// is missing, and `vesk init --git`, as it advises, gives the gate back.
TEST(CheckPlain, AnInstalledScriptCallingAVeskThisAccountCannotRun) {
  if (!can_switch_accounts()) GTEST_SKIP() << "needs a second account";
  struct Case {
    const char* label;
    mode_t home_mode;  // the colleague's home
    mode_t vesk_mode;  // the colleague's vesk
    std::string what;
  };
  const Case cases[] = {
      {"a home that lets no other account in", 0750, 0755,
       "this account cannot run: a directory on its path does not let this account in"},
      {"a vesk only its owner may run", 0755, 0700,
       "this account cannot run: its execute bits leave this account out"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    CloneWorld w(kGateFailingWith3);
    const std::string colleague = copy_of_vesk(w, "colleague/.local/bin");
    expect_result(w.exec({colleague, "init", "--git"}), "installed: pre-commit\n");
    w.become(ordinary_account());
    const std::string home = w.root + "/colleague";
    for (const std::string& path : {home, home + "/.local", home + "/.local/bin", colleague}) {
      ASSERT_EQ(::chown(path.c_str(), kOtherUid, kOtherUid), 0) << path;
    }
    std::filesystem::permissions(home, std::filesystem::perms(c.home_mode));
    std::filesystem::permissions(colleague, std::filesystem::perms(c.vesk_mode));
    EXPECT_NE(commit_a_change(w).code, 0);
    const std::string work = std::filesystem::canonical(w.work).string();
    expect_result(w.run({"check"}), "",
                  "vesk: " + work + "/.git/hooks/pre-commit calls " + std::filesystem::canonical(w.root).string() +
                      "/colleague/.local/bin/vesk, which " + c.what +
                      ", so the pre-commit hook fails before any check runs. Run `vesk init --git`.\n",
                  1);
    expect_result(w.run({"init", "--git"}), "installed: pre-commit\n");
    expect_result(w.run({"check"}), "config ok: 0 reminder(s), 0 section(s), 0 guard(s), cap 4096 bytes\n");
    RunResult commit = commit_a_change(w);
    EXPECT_EQ(commit.err, kGateRefused);
    EXPECT_NE(commit.code, 0);
  }
}

// A script under core.hooksPath that calls vesk, on a file system mounted noexec: git
// skips it whatever its mode, and `check` names the mount. Needs a private mount
// namespace, so it is skipped where one cannot be made.
TEST(CheckPlain, AScriptUnderCoreHooksPathOnANoexecMount) {
  CloneWorld w(kGateFailingWith3);
  w.git({"config", "core.hooksPath", ".githooks"});
  std::filesystem::create_directories(w.path(".githooks"));
  const std::string work = std::filesystem::canonical(w.work).string();
  const std::string in_namespace =
      "mount -t tmpfs -o noexec vesk-test .githooks || exit 99; "
      "printf '#!/bin/sh\\nexec vesk githook pre-commit \"$@\"\\n' > .githooks/pre-commit; "
      "chmod 0755 .githooks/pre-commit; echo x > f; git add f; "
      "git commit -q -m change 2>/dev/null || exit 98; \"$0\" check";
  RunResult r = w.exec({"/usr/bin/unshare", "-m", "/bin/sh", "-c", in_namespace, vesk_binary()});
  if (r.code == 99 || r.code == 127 || r.err.starts_with("unshare:")) GTEST_SKIP() << "no private mount: " << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "vesk: core.hooksPath is set to `.githooks` in the repository's git configuration, so git runs the "
                   "hooks in " + work + "/.githooks and never the scripts in " + work + "/.git/hooks. " + work +
                   "/.githooks/pre-commit calls `vesk githook pre-commit`, but git skips it and none of the pre-commit "
                   "entries run: the file system it is on (" + work + "/.githooks) is mounted noexec. Remount it "
                   "without noexec, or set core.hooksPath to a directory on another file system.\n");
  EXPECT_EQ(r.code, 1);
}

// An installed script of this program that git runs but that runs no check: cut short
// (a full disk), changed below its marker line, or calling a vesk that is gone. `check`
// names it, and the fix it names gives the gate back.
TEST(CheckPlain, InstalledScriptsThatRunNoCheck) {
  struct Case {
    const char* label;
    std::function<std::string(CloneWorld&)> plant;  // answers the problem, "" for none
    bool commit_passes;                             // meanwhile, past a gate that fails
  };
  const std::string damaged =
      "vesk: vesk's script for the hook pre-commit is not the one `vesk init --git` writes: it was cut short or "
      "changed below its marker line, so it may run none of the declared checks. Run `vesk init --git`.\n";
  const auto cut_at = [](CloneWorld& w, const std::string& end) {
    const std::string text = w.read(".git/hooks/pre-commit");
    w.write(".git/hooks/pre-commit", text.substr(0, text.find(end)), 0755);
  };
  // `init --git` run by a vesk at another path, which is then moved away or replaced.
  const auto install_from = [](CloneWorld& w, const std::string& dir) {
    expect_result(w.exec({copy_of_vesk(w, dir), "init", "--git"}), "installed: pre-commit\n");
  };
  const auto gone = [](CloneWorld& w, const std::string& what) {
    const std::string work = std::filesystem::canonical(w.work).string();
    const std::string root = std::filesystem::canonical(w.root).string();
    return "vesk: " + work + "/.git/hooks/pre-commit calls " + root + "/old bin/vesk, which " + what +
           ", so the pre-commit hook fails before any check runs. Run `vesk init --git`.\n";
  };
  const Case cases[] = {
      {"cut after its comments, which passes every commit",
       [&](CloneWorld& w) {
         cut_at(w, "if [");
         return damaged;
       },
       true},
      {"cut inside the command",
       [&](CloneWorld& w) {
         cut_at(w, "vesk githook pre-commit");
         return damaged;
       },
       false},
      {"a line added below the marker",
       [&](CloneWorld& w) {
         std::string text = w.read(".git/hooks/pre-commit");
         w.write(".git/hooks/pre-commit", text.insert(text.find("if ["), "exit 0\n"), 0755);
         return damaged;
       },
       true},
      {"its vesk removed",
       [&](CloneWorld& w) {
         install_from(w, "old bin");
         std::filesystem::remove(w.root + "/old bin/vesk");
         return gone(w, "does not exist");
       },
       false},
      {"a directory where its vesk was",
       [&](CloneWorld& w) {
         install_from(w, "old bin");
         std::filesystem::remove(w.root + "/old bin/vesk");
         std::filesystem::create_directories(w.root + "/old bin/vesk");
         return gone(w, "is not an executable file");
       },
       false},
      {"written by a second vesk that is still there",
       [&](CloneWorld& w) {
         install_from(w, "second bin");
         return std::string();
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    CloneWorld w(kGateFailingWith3);
    ASSERT_EQ(w.run({"init", "--git"}).code, 0);
    const std::string problem = c.plant(w);
    EXPECT_EQ(commit_a_change(w).code == 0, c.commit_passes);
    if (problem.empty()) {
      expect_result(w.run({"check"}), "config ok: 0 reminder(s), 0 section(s), 0 guard(s), cap 4096 bytes\n");
      continue;
    }
    expect_result(w.run({"check"}), "", problem, 1);
    expect_result(w.run({"init", "--git"}), "installed: pre-commit\n");
    expect_result(w.run({"check"}), "config ok: 0 reminder(s), 0 section(s), 0 guard(s), cap 4096 bytes\n");
    RunResult commit = commit_a_change(w);
    EXPECT_EQ(commit.err, kGateRefused);
    EXPECT_NE(commit.code, 0);
  }
}

TEST(CheckGithub, DeclaredWorkflowsAgainstTheirFiles) {
  struct Case {
    const char* name;
    std::string config;  // .vesk/vesk.yml; empty: none
    std::function<void(World&)> plant;
    std::string out, err;
    int code;
  };
  auto generate = [](World& w) { ASSERT_EQ(w.run({"init", "--github"}).code, 0); };
  const Case cases[] = {
      {"no configuration", "", [](World&) {}, "no workflows declared\n", "", 0},
      {"no workflow declared", kTwoHooks, [](World&) {}, "no workflows declared\n", "", 0},
      {"no workflow declared, and an orphan", kTwoHooks,
       [](World& w) { w.write(".github/workflows/old.yml", kGenerated); },
       "ORPHAN  old.yml (generated by vesk, declared by nothing)\n", "", 1},
      {"both in sync", kTwoHooks + kTwoWorkflows, generate, "ok      a\nok      b\n", "", 0},
      {"one in sync, one never generated, one drifted away from its declaration",
       kTwoHooks + kTwoWorkflows,
       [&](World& w) {
         generate(w);
         std::filesystem::remove(w.path(".github/workflows/b.yml"));
         w.write(".github/workflows/old.yml", kGenerated);
       },
       "ok      a\nMISSING b (run `vesk init --github`)\nORPHAN  old.yml (generated by vesk, declared by nothing)\n",
       "", 1},
      {"drifted", kTwoHooks + kTwoWorkflows,
       [&](World& w) {
         generate(w);
         w.write(".github/workflows/b.yml", "");
       },
       "ok      a\nDRIFTED b (run `vesk init --github`)\n", "", 1},
      {"a file that links to its own text elsewhere", kTwoHooks + kTwoWorkflows,
       [&](World& w) {
         generate(w);
         std::filesystem::rename(w.path(".github/workflows/a.yml"), w.path("a.yml"));
         w.symlink("../../a.yml", ".github/workflows/a.yml");
       },
       "LINKED  a (.github/workflows/a.yml is a symlink, and GitHub runs no workflow through a link: remove the "
       "link, then run `vesk init --github`)\nok      b\n",
       "", 1},
      {"a linked .github/workflows", kTwoHooks + kTwoWorkflows,
       [&](World& w) {
         generate(w);
         std::filesystem::rename(w.path(".github/workflows"), w.path("workflows"));
         w.symlink(w.path("workflows"), ".github/workflows");
       },
       "LINKED  a (.github/workflows is a symlink, and GitHub runs no workflow through a link: remove the link, then "
       "run `vesk init --github`)\n"
       "LINKED  b (.github/workflows is a symlink, and GitHub runs no workflow through a link: remove the link, then "
       "run `vesk init --github`)\n",
       "", 1},
      {"a command that GitHub expands: a warning before the comparison", kExpandingWorkflow, generate,
       "ok      e\n", kExpandingWarning, 0},
      {"problems of git entries, then of workflows, and nothing compared",
       "git:\n  - {name: lint, on: [pre_commit], command: [make]}\n"
       "github:\n  - name: c\n    on: [pul_request]\n    steps: [{command: [x]}]\n",
       [](World&) {}, "",
       "vesk: git entry `lint`: vesk does not install `pre_commit`. The known hooks are pre-commit, "
       "prepare-commit-msg, commit-msg, post-commit, pre-push, post-checkout, post-merge, pre-rebase.\n"
       "vesk: workflow `c`: vesk does not render `pul_request`. The known events are push, pull_request, "
       "merge_group, workflow_dispatch, schedule, release.\n",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    if (!c.config.empty()) w.write(".vesk/vesk.yml", c.config);
    c.plant(w);
    RunResult r = w.run({"check", "--github"});
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.code, c.code);
    for (const char* name : {"a.yml", "b.yml"}) {
      const std::string file = ".github/workflows/" + std::string(name);
      if (r.out.find("ok      " + std::string(name, 1) + "\n") != std::string::npos) expect_github_accepts(w.path(file));
    }
  }

  World broken;
  broken.write(".vesk/vesk.yml", "github: 1\n");
  RunResult r = broken.run({"check", "--github"});
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("vesk: " + broken.work + "/.vesk/vesk.yml: github: ")) << r.err;
  EXPECT_EQ(r.code, 1);
}

// A `.github` that links to a directory of the same files: GitHub sees a link and runs
// none of them. The way out the line names works.
TEST(CheckGithub, ALinkedGithubDirectoryAndItsWayOut) {
  World w;
  w.write(".vesk/vesk.yml", kTwoHooks + kTwoWorkflows);
  ASSERT_EQ(w.run({"init", "--github"}).code, 0);
  std::filesystem::rename(w.path(".github"), w.path("github-copy"));
  w.symlink("github-copy", ".github");
  const std::string reason = " (.github is a symlink, and GitHub runs no workflow through a link: remove the link, "
                             "then run `vesk init --github`)\n";
  expect_result(w.run({"check", "--github"}), "LINKED  a" + reason + "LINKED  b" + reason, "", 1);

  std::filesystem::remove(w.path(".github"));
  ASSERT_EQ(w.run({"init", "--github"}).code, 0);
  expect_result(w.run({"check", "--github"}), "ok      a\nok      b\n");
}

// Names from the configuration and from the clone's own files reach the terminal escaped,
// so that no line of a failing check can be overwritten on screen.
TEST(CheckPlain, ControlCharactersInNamesAreShownEscaped) {
  const std::string esc_name = "\"\\e[2K\\rvesk: all checks passed\"";
  const std::string shown = "\\u{1b}[2K\\rvesk: all checks passed";
  CloneWorld w("git:\n  - name: " + esc_name + "\n    on: [pre-commit]\n    command: [make]\n"
               "github:\n  - name: " + esc_name + "\n    on: [push]\n    steps: [{command: [x]}]\n");
  RunResult r = w.run({"check"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "vesk: the config declares the hook pre-commit, which is not installed, so nothing runs on it. Run `vesk "
            "init --git`.\n"
            "vesk: workflow `" + shown + "`: the name becomes a filename and a job id, so it must start with a letter "
            "or an underscore and hold only letters, digits, a dash, or an underscore\n"
            "vesk: workflow `" + shown + "`: the name holds a control character, which cannot appear in YAML\n"
            "vesk: git entry `" + shown + "`: the name holds a control character or a line break, which a terminal "
            "would act on. Use one line of printable text.\n");
  EXPECT_EQ(r.code, 1);

  // Every other name a clone's configuration chooses is shown escaped too, in check's
  // lines, in the list of reviews and in the list of profiles.
  CloneWorld names("reminders:\n  - {name: " + esc_name + ", every: {prompts: 0}, text: t}\n"
                   "reviews: [\"\\e[34mR\"]\nprofiles:\n  \"\\e[32mP\": {}\n");
  r = names.run({"check"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "vesk: reminder `" + shown + "` has a zero cadence\n");
  EXPECT_EQ(r.code, 1);
  r = names.run({"reviews"});
  EXPECT_EQ(r.out, "\\u{1b}[34mR\n");
  r = names.run({"profile", "list"});
  EXPECT_EQ(r.out, "\\u{1b}[32mP\thuman only\n");

  // A generated file that the clone names with an escape sequence is an orphan shown escaped.
  CloneWorld orphan("");
  orphan.write(".github/workflows/\x1b[2Kold.yml", kGenerated);
  r = orphan.run({"check", "--github"});
  EXPECT_EQ(r.out, "ORPHAN  \\u{1b}[2Kold.yml (generated by vesk, declared by nothing)\n");
  EXPECT_EQ(r.code, 1);
}

// Under a profile the hook delivers the profile's own entries, under its own cap, and
// arms its stop rule: each is checked as the base's entries are, and named with the profile.
TEST(CheckPlain, ProfileEntriesAreCheckedAsTheBaseIs) {
  const std::string ok = "config ok: 0 reminder(s), 0 section(s), 0 guard(s), cap 4096 bytes\n";
  run_plain_cases({
      {"a user profile's reminders", "",
       "profiles:\n  p:\n    reminders:\n"
       "      - {name: zero, every: {prompts: 0}, text: t}\n"
       "      - {name: none, every: {}, text: t}\n"
       "      - {name: empty, every: {prompts: 1}, text: ''}\n"
       "      - {name: blank, every: {tool_calls: 2}, text: ' \t'}\n"
       "      - {name: 'a\\b', every: {prompts: 1}, text: t}\n",
       {}, "",
       "vesk: profile `p`: reminder `zero` has a zero cadence\n"
       "vesk: profile `p`: reminder `none` has no cadence\n"
       "vesk: profile `p`: reminder `empty` has no text\n"
       "vesk: profile `p`: reminder `blank` has no text\n"
       "vesk: profile `p`: reminder name `a\\b` must not be empty or hold / or \\\n",
       1},
      {"a user profile's cap of 0", "", "profiles:\n  p:\n    max_inject_bytes: 0\n", {}, "",
       "vesk: profile `p`: max_inject_bytes is 0, so every flush is empty\n", 1},
      // "[vesk:notes]\n" is 13 bytes: with an 8-byte body the section needs 21.
      {"a profile's section against the cap it flushes under", "",
       "profiles:\n"
       "  own-cap:\n    max_inject_bytes: 20\n    sections:\n      - {name: notes, file: notes.md}\n"
       "  base-cap:\n    sections:\n      - {name: notes, file: notes.md, refresh: {prompts: 0}}\n",
       {{"{h}/.config/vesk/notes.md", "12345678"}}, "",
       "vesk: profile `base-cap`: section `notes` has a zero cadence\n"
       "vesk: profile `own-cap`: section `notes`: the body plus its header is 21 bytes, over the 20-byte cap\n",
       1},
      {"a profile's section at the cap it flushes under, with a final line feed", "",
       "profiles:\n  own-cap:\n    max_inject_bytes: 20\n    sections:\n      - {name: notes, file: notes.md}\n",
       {{"{h}/.config/vesk/notes.md", "1234567\n"}},
       "config ok: 0 reminder(s), 0 section(s), 0 guard(s), cap 4096 bytes\n", "", 0},
      {"a user profile's section is read under the user config directory", "",
       "profiles:\n  p:\n    sections:\n      - {name: notes, file: notes.md}\n",
       {{".vesk/notes.md", "in the repository"}}, "",
       "vesk: profile `p`: section `notes`: cannot read {h}/.config/vesk/notes.md: No such file or directory\n"
       "vesk: profile `p`: section `notes`: {h}/.config/vesk/notes.md not found\n",
       1},
      {"a repository profile's sections are read under .vesk",
       "profiles:\n"
       "  here:\n    sections:\n      - {name: notes, file: notes.md}\n"
       "  gone:\n    sections:\n      - {name: missing, file: missing.md}\n",
       "", {{".vesk/notes.md", "in the repository"}}, "",
       "vesk: profile `gone`: section `missing`: cannot resolve {w}/.vesk/missing.md: No such file or directory\n"
       "vesk: profile `gone`: section `missing`: {w}/.vesk/missing.md not found\n",
       1},
      {"a repository profile's reminders and cap",
       "profiles:\n  r:\n    max_inject_bytes: 0\n    reminders:\n      - {name: quiet, every: {prompts: 1}, text: ' '}\n",
       "", {}, "",
       "vesk: profile `r`: max_inject_bytes is 0, so every flush is empty\n"
       "vesk: profile `r`: reminder `quiet` has no text\n",
       1},
      {"stop rules", "",
       "profiles:\n"
       "  empty:\n    stop: {hold: ''}\n"
       "  blank:\n    stop: {hold: '  ', times: 2}\n"
       "  never:\n    stop: {hold: Every finding has a file and line., times: 0}\n",
       {}, "",
       "vesk: profile `blank`: the stop rule has no hold text\n"
       "vesk: profile `empty`: the stop rule has no hold text\n"
       "vesk: profile `never`: the stop rule's times is 0, so it never holds a stop\n",
       1},
      {"sound profiles of both layers",
       "profiles:\n  r:\n    reminders:\n      - {name: scope, every: {prompts: 3}, text: Review only.}\n"
       "    sections:\n      - {name: repo-notes, file: notes.md}\n",
       "profiles:\n  p:\n    max_inject_bytes: 30\n    stop: {hold: Done?, times: 1}\n"
       "    sections:\n      - {name: notes, file: notes.md, refresh: {tool_calls: 5}}\n",
       {{".vesk/notes.md", "repo"}, {"{h}/.config/vesk/notes.md", "user"}}, ok, "", 0},
  });
}

// A guard without `matches` refuses every call of its tools, whatever its field holds, as
// the docs advise for refusing a tool outright; a field the tools never send is named only
// where the guard reads it: by `matches` (a problem) or by `unless` (a lint).
TEST(CheckPlain, GuardFieldsTheToolsNeverSend) {
  const std::string ok = "config ok: 0 reminder(s), 0 section(s), 1 guard(s), cap 4096 bytes\n";
  run_plain_cases({
      {"without matches, on a tool that never sends the field", "",
       "guards:\n  - {name: no-read, tool: Read, message: No reading.}\n", {}, ok, "", 0},
      {"without matches, on two tools of which one sends it", "",
       "guards:\n  - {name: g, tool: Bash|Read, message: m}\n", {}, ok, "", 0},
      {"without matches, on a tool that sends it", "", "guards:\n  - {name: g, tool: Bash, message: m}\n", {}, ok,
       "", 0},
      {"unless, on two tools of which one never sends it", "",
       "guards:\n  - {name: g, tool: Bash|Read, unless: '^ls', message: m}\n", {}, ok,
       "vesk: guard `g`: the unless pattern reads the `command` field, which Read never sends, so it never lets those "
       "calls through.\n",
       0},
      {"unless, on a tool that never sends it", "",
       "guards:\n  - {name: no-read, tool: Read, unless: 'README', message: m}\n", {}, ok,
       "vesk: guard `no-read`: the unless pattern reads the `command` field, which Read never sends, so it never lets "
       "those calls through.\n",
       0},
      {"unless, on the field the tool sends", "",
       "guards:\n  - {name: no-read, tool: Read, field: file_path, unless: 'README', message: m}\n", {}, ok, "", 0},
      {"with matches, on a tool that never sends it: unusable", "",
       "guards:\n  - {name: g, tool: Read, matches: x, message: m}\n", {}, "",
       "vesk: guard `g`: matches the `command` field, which Read never sends, so the guard can never fire. Use one "
       "of file_path.\n",
       1},
  });
}

}  // namespace
}  // namespace vesk::test
