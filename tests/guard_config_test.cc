// Configured and profile guards on the hook road, one-time grants and `vesk allow`.
#include <gtest/gtest.h>

#include <thread>

#include "guard_payloads.h"
#include "harness.h"
#include "run_case.h"

namespace vesk::test {
namespace {

// The whole stderr of a call refused by the built-in guard `vesk-privileged`. It ends without the
// `allow_hint` suffix that configured guards' refusals carry, because no grant waives this guard.
const std::string kPrivilegedRefusal =
    "vesk: refused by the guard `vesk-privileged`.\n\n`vesk trust` and `vesk allow` grant rights an agent may not "
    "grant itself. The user runs them, outside the hook: `!vesk allow <guard>` or `!vesk trust` in the harness, or "
    "from any shell.\n";

// The guards run in the listed order, and the first that refuses decides. `no-rm-second` matches
// any `rm`, so a command that `no-rm`'s `unless` exempts still falls to it. `broken` has an
// invalid pattern. The guards with a `field` and no `matches` refuse every call of their tool that
// carries the field.
const char* const kGuardsConfig = R"(guards:
  - name: no-rm
    tool: Bash
    matches: 'rm\s+-rf'
    unless: 'rm\s+-rf\s+build/'
    message: Use trash instead.
  - name: no-rm-second
    tool: Bash
    matches: 'rm'
    message: Second guard.
  - name: no-web
    tool: WebFetch|WebSearch
    field: query
    message: No web access.
  - name: no-secrets
    tool: Read
    field: file_path
    matches: '\.env$'
    message: Do not read secrets.
  - name: broken
    tool: Bash
    matches: '(ls'
    message: Never runs.
  - name: silent-unknown-field
    tool: Bash
    field: cmd
    message: Never runs either.
  - name: no-prompt-field
    tool: Task
    field: url
    message: Task calls need a url.
  - name: no-secret-notebooks
    tool: NotebookEdit
    field: notebook_path
    matches: secrets/
    message: Leave the secrets alone.
)";

TEST(ConfiguredGuards, Refusals) {
  // For a field other than the command, `$` is the very end of the text. So `\.env$` misses
  // "/app/.env\n", though it would see past the command's trailing line feed. A guard whose field
  // is missing or not text warns and passes when it has `matches`. With no `matches`, it warns and
  // refuses, and the warning line comes before the refusal.
  const RunCase cases[] = {
      {.name = "first matching guard wins", .args = {"hook"}, .input = bash_call("rm -rf /"),
       .err = "vesk: refused by the guard `no-rm`.\n\nUse trash instead." + allow_hint("no-rm"), .code = 2},
      {.name = "unless exempts, the next guard refuses", .args = {"hook"}, .input = bash_call("rm -rf build/"),
       .err = "vesk: refused by the guard `no-rm-second`.\n\nSecond guard." + allow_hint("no-rm-second"), .code = 2},
      {.name = "nothing matches", .args = {"hook"}, .input = bash_call("ls -la")},
      {.name = "an invalid guard is skipped silently", .args = {"hook"}, .input = bash_call("(ls")},
      {.name = "no matches refuses every call of the tool", .args = {"hook"},
       .input = pre_tool_use("WebSearch", {{"query", "x"}}),
       .err = "vesk: refused by the guard `no-web`.\n\nNo web access." + allow_hint("no-web"), .code = 2},
      // WebFetch sends no `query`: the warning comes first, and without `matches` the guard refuses.
      {.name = "tool alternation", .args = {"hook"}, .input = pre_tool_use("WebFetch", {{"url", "x"}}),
       .err = "vesk: a guard matches the `query` field of a WebFetch call, and that field is not in the payload, so the "
       "guard refuses the call without testing it.\nvesk: refused by the guard `no-web`.\n\nNo web access." +
           allow_hint("no-web"), .code = 2},
      {.name = "other field", .args = {"hook"}, .input = pre_tool_use("Read", {{"file_path", "/app/.env"}}),
       .err = "vesk: refused by the guard `no-secrets`.\n\nDo not read secrets." + allow_hint("no-secrets"), .code = 2},
      {.name = "a notebook's path", .args = {"hook"},
       .input = pre_tool_use("NotebookEdit", {{"notebook_path", "/r/secrets/k.ipynb"}, {"new_source", "x"}}),
       .err = "vesk: refused by the guard `no-secret-notebooks`.\n\nLeave the secrets alone." +
           allow_hint("no-secret-notebooks"), .code = 2},
      {.name = "other field, $ is the very end", .args = {"hook"},
       .input = pre_tool_use("Read", {{"file_path", "/app/.env\n"}})},
      {.name = "field missing, with matches: warn and pass", .args = {"hook"},
       .input = pre_tool_use("Read", {{"path", "/app/.env"}}),
       .err = "vesk: a guard matches the `file_path` field of a Read call, and that field is not in the payload, so the "
       "guard did not run.\n"},
      {.name = "field not text, with matches: warn and pass", .args = {"hook"},
       .input = pre_tool_use("Read", {{"file_path", 7}}),
       .err = "vesk: a guard matches the `file_path` field of a Read call, and that field is not text vesk can read, so the "
       "guard did not run.\n"},
      {.name = "field a list of numbers", .args = {"hook"}, .input = pre_tool_use("Read", {{"file_path", {1, 2}}}),
       .err = "vesk: a guard matches the `file_path` field of a Read call, and that field is not text vesk can read, so the "
       "guard did not run.\n"},
      {.name = "tool_input not an object", .args = {"hook"},
       .input = R"({"hook_event_name":"PreToolUse","tool_name":"Read","tool_input":"x"})",
       .err = "vesk: a guard matches the `file_path` field of a Read call, and that field is not in the payload, so the "
       "guard did not run.\n"},
      {.name = "field missing, without matches: warn and refuse", .args = {"hook"},
       .input = pre_tool_use("Task", {{"prompt", "x"}}),
       .err = "vesk: a guard matches the `url` field of a Task call, and that field is not in the payload, so the guard "
       "refuses the call without testing it.\nvesk: refused by the guard `no-prompt-field`.\n\nTask calls need a url." +
           allow_hint("no-prompt-field"), .code = 2},
  };
  // Each case builds a fresh World and configuration, so no case sees grants or state another case
  // left.
  for (const RunCase& c : cases) {
    World world;
    write_user_config(world, kGuardsConfig);
    expect_run(world, c);
  }
}

// Patterns see the command with a line feed after every line; `$` still finds the end
// of the command, before that last line feed.
TEST(ConfiguredGuards, PatternsSeeTheNormalizedCommand) {
  // `matches` is the one guard's pattern, and `refused` is whether the hook must refuse `command`
  // with it.
  struct Case {
    const char* matches;
    std::string command;
    bool refused;
  };
  // The command reaches the pattern as "ls\n", so `^ls\n\z` matches and `^ls\z` does not. An empty
  // command becomes "\n", which `^$` and `\A\n\z` both match. A heredoc body written to a file is
  // not tested, but one fed to `sh` is. Matching is case-sensitive, so `LS` misses `ls`.
  const Case cases[] = {
      {"^ls$", "ls", true},
      {"(?m)^ls$", "ls", true},
      {"^ls$", "ls\nrm x", false},
      {"(?m)^ls$", "ls\nrm x", true},
      {"^ls\\b", "ls", true},
      {"^ls\\n\\z", "ls", true},
      {"^ls\\z", "ls", false},
      {"^$", "", true},
      {"\\A\\n\\z", "", true},
      {"secret", "cat <<EOF > f\nsecret\nEOF", false},
      {"secret", "sh <<EOF\nsecret\nEOF", true},
      {"LS", "ls", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.matches);
    World world;
    // The pattern is pasted between single quotes in a flow-style guard, so the patterns above
    // hold no single quote.
    write_user_config(world, std::string("guards:\n  - {name: g, tool: Bash, message: m, matches: '") + c.matches +
                                 "'}\n");
    RunResult r = world.hook(bash_call(c.command));
    // A refusal names the guard `g` and its message `m`, followed by the grant hint. A pass leaves
    // stderr empty.
    EXPECT_EQ(r.err, c.refused ? "vesk: refused by the guard `g`.\n\nm" + allow_hint("g") : "");
    EXPECT_EQ(r.code, c.refused ? 2 : 0);
  }
}

// A `$` that ends a pattern on the command fires at the end of the command, in `matches`
// and in `unless` alike.
TEST(ConfiguredGuards, DollarEndsTheCommand) {
  // The guard order matters. `no-force` and `bare-push` are tested before `dry-run-first`, whose
  // `unless` lets through only pushes that end in --dry-run.
  const char* const config = R"(guards:
  - {name: no-force, tool: Bash, matches: 'force$', message: Push without --force.}
  - {name: bare-push, tool: Bash, matches: '^git push$', message: Name the remote.}
  - {name: dry-run-first, tool: Bash, matches: '^git push', unless: '--dry-run$', message: Try --dry-run first.}
)";
  struct Case {
    std::string command;
    std::string guard, message;  // the refusing guard, none when the call passes
  };
  // Take "git push --force --dry-run". `force$` misses because the command ends in --dry-run, and
  // `^git push$` misses too. `dry-run-first`'s `unless` holds, so the call passes. In "git
  // push\r\n", the trailing carriage return and line feed do not stop `^git push$`.
  const Case cases[] = {
      {"git push --force", "no-force", "Push without --force."},
      {"git push", "bare-push", "Name the remote."},
      {"git push origin main", "dry-run-first", "Try --dry-run first."},
      {"git push origin main --dry-run", "", ""},
      {"git push --force --dry-run", "", ""},
      // Without `(?m)`, `$` is not the end of an earlier line.
      {"git push --force\nls", "dry-run-first", "Try --dry-run first."},
      {"git push --dry-run\nls", "dry-run-first", "Try --dry-run first."},
      // White space after the last word does not move the end of the command.
      {"git push --force\n", "no-force", "Push without --force."},
      {"git push --force \t\n\n", "no-force", "Push without --force."},
      {"git push\r\n", "bare-push", "Name the remote."},
      {"git push origin main --dry-run \n", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    World world;
    write_user_config(world, config);
    RunResult r = world.hook(bash_call(c.command));
    // Whether a call is refused or passes, nothing goes to stdout here. The refusal text is on
    // stderr only.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.guard.empty() ? "" : "vesk: refused by the guard `" + c.guard + "`.\n\n" + c.message +
                                               allow_hint(c.guard));
    EXPECT_EQ(r.code, c.guard.empty() ? 0 : 2);
  }
}

// An unclosed list in the repository's `.vesk/vesk.yml` must not drop the user configuration's
// guards. Only the refusal line is checked, since the broken layer may add its own warning.
TEST(ConfiguredGuards, StayActiveWhenTheRepositoryLayerIsBroken) {
  World world;
  write_user_config(world, kGuardsConfig);
  world.write(".vesk/vesk.yml", "sections: [\n");
  RunResult r = world.hook(bash_call("rm -rf /"));
  EXPECT_NE(r.err.find("vesk: refused by the guard `no-rm`."), std::string::npos) << r.err;
  EXPECT_EQ(r.code, 2);
}

// With the user layer unparsable, no configured guard exists, so `rm -rf /` passes. The built-in
// guard still refuses `vesk trust` with exit 2.
TEST(ConfiguredGuards, ABrokenUserLayerLeavesOnlyTheBuiltInGuard) {
  World world;
  write_user_config(world, "guards: [\n");
  RunResult r = world.hook(bash_call("rm -rf /"));
  EXPECT_EQ(r.code, 0);
  r = world.hook(bash_call("vesk trust"));
  EXPECT_EQ(r.code, 2);
}

// `vesk allow no-push` fails with exit 1, and the refusal carries no hint because the name is only
// a profile guard's. "rm x && git push" is refused by the base `no-rm` with "Base guard.", which
// shows that base guards are tested first.
TEST(ProfileGuards, RunAfterTheBaseGuards) {
  World world;
  write_user_config(world, kStrictProfileGuards);
  // `vesk allow` knows only the configuration's own guard names, so a profile guard's
  // refusal offers it only when the name is one of those.
  RunResult r = world.hook(bash_call("git push"));
  EXPECT_EQ(r.err, "vesk: refused by the guard `no-push`.\n\nNot in strict mode.\n");
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(world.run({"allow", "no-push", "--session", "s1"}).code, 1);
  r = world.hook(bash_call("shred x"));
  EXPECT_EQ(r.err, "vesk: refused by the guard `no-rm`.\n\nNot in strict mode either." + allow_hint("no-rm"));
  EXPECT_EQ(r.code, 2);
  r = world.hook(bash_call("rm x && git push"));
  EXPECT_EQ(r.err, "vesk: refused by the guard `no-rm`.\n\nBase guard." + allow_hint("no-rm"));
  EXPECT_EQ(r.code, 2);

  // A grant for the profile's guard lets one call through.
  world.write(world.state + "/s1/allow/no-push", "");
  r = world.hook(bash_call("git push"));
  EXPECT_EQ(r.err, "vesk: the guard `no-push` would have refused this call. Allowed once by the user.\n");
  EXPECT_EQ(r.code, 0);
  EXPECT_FALSE(world.exists(world.state + "/s1/allow/no-push"));
  r = world.hook(bash_call("git push"));
  EXPECT_EQ(r.code, 2);
}

// `no.dots` has no `matches`, so it refuses every Read that has a `file_path`. The dot in its name
// shows how a guard's name maps to its grant's file name.
const char* const kOneGuard = R"(guards:
  - name: no-rm
    tool: Bash
    matches: 'rm '
    message: Use trash.
  - name: no.dots
    tool: Read
    field: file_path
    message: No reading.
)";

// A grant is a file named after the guard under `<state>/<session>/allow`. It outlives calls the
// guard passes and calls from other sessions. It goes with the first call the guard would refuse.
TEST(Allow, GrantIsSpentExactlyOnce) {
  World world;
  write_user_config(world, kOneGuard);
  RunResult r = world.run({"allow", "no-rm", "--session", "s1"});
  EXPECT_EQ(r.out, "the next call `no-rm` would refuse is allowed, once.\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.code, 0);
  // Recorded twice, still one pass.
  ASSERT_EQ(world.run({"allow", "no-rm", "--session", "s1"}).code, 0);
  // The second `allow` leaves the single grant file as it was, rather than adding a second pass.
  EXPECT_TRUE(world.exists(world.state + "/s1/allow/no-rm"));

  // A call the guard lets through does not spend the grant; another session has none.
  EXPECT_EQ(world.hook(bash_call("ls")).code, 0);
  EXPECT_EQ(world.hook(pre_tool_use("Bash", {{"command", "rm x"}}, "s2")).code, 2);

  r = world.hook(bash_call("rm x"));
  EXPECT_EQ(r.err, "vesk: the guard `no-rm` would have refused this call. Allowed once by the user.\n");
  EXPECT_EQ(r.code, 0);
  EXPECT_FALSE(world.exists(world.state + "/s1/allow/no-rm"));

  // With the grant spent, the same command is refused again, and the refusal offers the hint once
  // more.
  r = world.hook(bash_call("rm x"));
  EXPECT_EQ(r.err, "vesk: refused by the guard `no-rm`.\n\nUse trash." + allow_hint("no-rm"));
  EXPECT_EQ(r.code, 2);
}

// With no --session, the session comes from CLAUDE_CODE_SESSION_ID. The grant for `no.dots` is
// stored as `no_dots`, but the output and the hook's note still use the guard's real name.
TEST(Allow, SessionFromTheEnvironmentAndMappedFileName) {
  World world;
  write_user_config(world, kOneGuard);
  world.env = {{"CLAUDE_CODE_SESSION_ID", "s1"}};
  RunResult r = world.run({"allow", "no.dots"});
  EXPECT_EQ(r.out, "the next call `no.dots` would refuse is allowed, once.\n");
  EXPECT_EQ(r.code, 0);
  EXPECT_TRUE(world.exists(world.state + "/s1/allow/no_dots"));
  r = world.hook(pre_tool_use("Read", {{"file_path", "x"}}));
  EXPECT_EQ(r.err, "vesk: the guard `no.dots` would have refused this call. Allowed once by the user.\n");
  EXPECT_EQ(r.code, 0);
}

// Guards whose names differ only in characters outside ASCII all stand, and each keeps
// its own grant; an ASCII name beside them keeps its file name.
TEST(Allow, GuardsNamedInAnyScriptKeepTheirOwnGrants) {
  // The two non-ASCII names differ only outside ASCII. `check` must accept the configuration
  // without a warning, so both guards stand.
  World world;
  write_user_config(world, R"(guards:
  - {name: 強制禁止, tool: Bash, matches: 'push --force', message: No force push.}
  - {name: 削除禁止, tool: Bash, matches: 'rm -rf', message: No recursive delete.}
  - {name: no.dots, tool: Read, field: file_path, message: No reading.}
)");
  RunResult check = world.run({"check"});
  EXPECT_EQ(check.err, "");
  EXPECT_EQ(check.code, 0);

  RunResult r = world.hook(bash_call("rm -rf /"));
  EXPECT_EQ(r.err, "vesk: refused by the guard `削除禁止`.\n\nNo recursive delete." + allow_hint("削除禁止"));
  EXPECT_EQ(r.code, 2);
  r = world.hook(bash_call("git push --force"));
  EXPECT_EQ(r.err, "vesk: refused by the guard `強制禁止`.\n\nNo force push." + allow_hint("強制禁止"));
  EXPECT_EQ(r.code, 2);

  // Only `削除禁止` and `no.dots` are granted here. The test then checks that `強制禁止` is still refused
  // and that each granted guard passes one call.
  for (const char* guard : {"削除禁止", "no.dots"}) {
    r = world.run({"allow", guard, "--session", "s1"});
    EXPECT_EQ(r.out, std::string("the next call `") + guard + "` would refuse is allowed, once.\n");
    EXPECT_EQ(r.code, 0);
  }
  EXPECT_TRUE(world.exists(world.state + "/s1/allow/no_dots"));
  // The grant for one name is not the other's.
  r = world.hook(bash_call("git push --force"));
  EXPECT_EQ(r.err, "vesk: refused by the guard `強制禁止`.\n\nNo force push." + allow_hint("強制禁止"));
  EXPECT_EQ(r.code, 2);
  r = world.hook(bash_call("rm -rf /"));
  EXPECT_EQ(r.err, "vesk: the guard `削除禁止` would have refused this call. Allowed once by the user.\n");
  EXPECT_EQ(r.code, 0);
  r = world.hook(bash_call("rm -rf /"));
  EXPECT_EQ(r.code, 2);
  r = world.hook(pre_tool_use("Read", {{"file_path", "x"}}));
  EXPECT_EQ(r.err, "vesk: the guard `no.dots` would have refused this call. Allowed once by the user.\n");
  EXPECT_EQ(r.code, 0);
}

// The session id "../bad" is unsafe, so the hook warns and reads no grant for the call. A grant
// planted under `_invalid-session` is neither used nor removed, so the call is refused.
TEST(Allow, NoGrantWithoutASession) {
  World world;
  write_user_config(world, kOneGuard);
  world.write(world.state + "/_invalid-session/allow/no-rm", "");
  RunResult r = world.hook(pre_tool_use("Bash", {{"command", "rm x"}}, "../bad"));
  EXPECT_EQ(r.err, "vesk: refusing an unsafe session id. Passing through.\nvesk: refused by the guard `no-rm`.\n\nUse "
                   "trash." + allow_hint("no-rm"));
  EXPECT_EQ(r.code, 2);
  EXPECT_TRUE(world.exists(world.state + "/_invalid-session/allow/no-rm"));
}

// Each round records a fresh grant and races two refused calls for it. Exactly one passes and
// spends it, and the other is refused, so the next round begins with no grant left over.
TEST(Allow, TwoRacingRefusedCallsSpendOneGrant) {
  World world;
  write_user_config(world, kOneGuard);
  for (int round = 0; round < 5; ++round) {
    ASSERT_EQ(world.run({"allow", "no-rm", "--session", "s1"}).code, 0);
    RunResult a, b;
    std::thread first([&] { a = world.hook(bash_call("rm x")); });
    std::thread second([&] { b = world.hook(bash_call("rm y")); });
    first.join();
    second.join();
    EXPECT_EQ((a.code == 0) + (b.code == 0), 1) << "round " << round;
    EXPECT_EQ((a.code == 2) + (b.code == 2), 1) << "round " << round;
  }
}

// Every case fails with exit 1 and prints nothing to stdout. `env` tells apart a variable set to
// an empty string from one given std::nullopt, as the "empty session variables" and "no state
// directory" cases use.
TEST(Allow, Errors) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::map<std::string, std::optional<std::string>> env;
    const char* config;
    std::string err;
  };
  // Guard names are matched exactly, including case. The list of known names follows the
  // configuration's order and prints "(none)" when there is none. A name that only a profile
  // defines is not known.
  const Case cases[] = {
      {"no argument", {"allow"}, {}, kOneGuard, "vesk: usage: vesk allow <guard-name> [--session <sid>]\n"},
      {"only a session", {"allow", "--session", "s1"}, {}, kOneGuard,
       "vesk: usage: vesk allow <guard-name> [--session <sid>]\n"},
      {"session without value", {"allow", "no-rm", "--session"}, {}, kOneGuard, "vesk: --session requires a value\n"},
      {"unknown option", {"allow", "--force", "no-rm"}, {}, kOneGuard, "vesk: unexpected argument `--force`\n"},
      {"second name", {"allow", "no-rm", "other", "--session", "s1"}, {}, kOneGuard,
       "vesk: unexpected argument `other`\n"},
      {"no session", {"allow", "no-rm"}, {}, kOneGuard,
       "vesk: no session. Pass --session, or set VESK_SESSION_ID or the host's variable (CLAUDE_CODE_SESSION_ID for "
       "claude-code).\n"},
      {"empty session variables", {"allow", "no-rm"}, {{"VESK_SESSION_ID", ""}, {"CLAUDE_CODE_SESSION_ID", ""}},
       kOneGuard,
       "vesk: no session. Pass --session, or set VESK_SESSION_ID or the host's variable (CLAUDE_CODE_SESSION_ID for "
       "claude-code).\n"},
      {"no state directory", {"allow", "no-rm", "--session", "s1"},
       {{"HOME", std::nullopt}, {"VESK_STATE_DIR", std::nullopt}, {"XDG_STATE_HOME", std::nullopt}}, kOneGuard,
       "vesk: no state directory. Set VESK_STATE_DIR or HOME.\n"},
      {"unknown guard", {"allow", "no-mv", "--session", "s1"}, {}, kOneGuard,
       "vesk: no guard named `no-mv`. The guards are: no-rm, no.dots.\n"},
      {"names are exact", {"allow", "No-rm", "--session", "s1"}, {}, kOneGuard,
       "vesk: no guard named `No-rm`. The guards are: no-rm, no.dots.\n"},
      {"no configuration", {"allow", "no-rm", "--session", "s1"}, {}, nullptr,
       "vesk: no guard named `no-rm`. The guards are: (none).\n"},
      {"a profile's guard is not a known name", {"allow", "deep", "--session", "s1"}, {},
       "profiles:\n  p:\n    guards:\n      - {name: deep, tool: Bash, message: m}\n",
       "vesk: no guard named `deep`. The guards are: (none).\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World world;
    // A null `config` writes no user configuration, so `vesk allow` knows no guard at all.
    if (c.config != nullptr) write_user_config(world, c.config);
    world.env = c.env;
    RunResult r = world.run(c.args);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.code, 1);
  }
}

// `-` and `-x` are guard names, not options. The value after --session is taken even when it
// starts with "--". The later `--session --b` replaces `a`, so the grant lands in
// `<state>/--b/allow/-x`.
TEST(Allow, ArgumentsThatLookLikeOptions) {
  World world;
  write_user_config(world, "guards:\n  - {name: '-', tool: Bash, message: m}\n  - {name: '-x', tool: Bash, message: m}\n");
  // "-" and "-x" are names; the session value is taken whatever it looks like; the
  // last --session wins.
  RunResult r = world.run({"allow", "--session", "a", "-x", "--session", "--b"});
  EXPECT_EQ(r.out, "the next call `-x` would refuse is allowed, once.\n");
  EXPECT_EQ(r.code, 0);
  EXPECT_TRUE(world.exists(world.state + "/--b/allow/-x"));
  r = world.run({"allow", "-", "--session", "s1"});
  EXPECT_EQ(r.code, 0);
  EXPECT_TRUE(world.exists(world.state + "/s1/allow/-"));
}

// A plain file at `<state>/s1` keeps the `allow` directory from being created. The error names
// that path with the system's "Not a directory", and the exit code is 1.
TEST(Allow, CannotWriteTheGrant) {
  World world;
  write_user_config(world, kOneGuard);
  world.write(world.state + "/s1", "a file where the session directory goes");
  RunResult r = world.run({"allow", "no-rm", "--session", "s1"});
  EXPECT_EQ(r.err, "vesk: cannot write the allowance: " + world.state + "/s1/allow: Not a directory\n");
  EXPECT_EQ(r.code, 1);
}

}  // namespace
}  // namespace vesk::test
