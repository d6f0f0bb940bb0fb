/*
 * Tests the guard matching rules: the built-in guard's fixed fields, the wording of refusals and
 * of unevaluated-pattern lines, and how the tool, matches and unless patterns combine. The tests
 * also cover patterns that do not compile and searches that exceed the engine's work limit.
 */
#include "guard/guard.h"

#include <gtest/gtest.h>

#include "guard/validate.h"

namespace vesk {
namespace {

TEST(PrivilegedGuard, IsValidAndExact) {
  // The built-in guard must pass the same validation as a user's guard, with no unless pattern
  // that could exempt a call.
  Guard guard = make_privileged_guard();
  EXPECT_EQ(guard.name, "vesk-privileged");
  EXPECT_EQ(guard.tool, "Bash");
  EXPECT_EQ(guard.field, "command");
  EXPECT_FALSE(guard.unless);
  ASSERT_TRUE(guard.matches);
  // The pattern and message lengths are pinned, so any edit to either one shows up here.
  EXPECT_EQ(guard.matches->size(), 56u);
  EXPECT_EQ(guard.message.size(), 185u);
  EXPECT_EQ(validate_guard(guard), std::vector<std::string>{});
}

// The hint to run `vesk allow` is added only when the caller says the name is allowable, and never
// for the built-in guard.
TEST(GuardRefusalText, HintOnlyWhereAllowCanGrant) {
  Guard guard{"no-rm", "Bash", "rm", "command", std::nullopt, "Use trash."};
  EXPECT_EQ(guard_refusal_text(guard, true),
            "vesk: refused by the guard `no-rm`.\n\nUse trash.\n\nIf the user has approved this specific call, they "
            "can run `!vesk allow no-rm` to let it through once.");
  EXPECT_EQ(guard_refusal_text(guard, false), "vesk: refused by the guard `no-rm`.\n\nUse trash.");
  guard.name = "vesk-privileged";
  // The built-in guard stays without the hint even when it is passed as allowable, because a grant
  // can never waive it.
  EXPECT_EQ(guard_refusal_text(guard, true), "vesk: refused by the guard `vesk-privileged`.\n\nUse trash.");
}

// Each case gives a guard, a tool name and the text of the guard's field, and whether the call is
// refused.
TEST(GuardMatches, Table) {
  struct Case {
    const char* name;
    Guard guard;
    std::string tool, text;
    bool refused;
  };
  // A matches pattern that does not compile refuses nothing, while an unless pattern that does not
  // compile exempts nothing. So "rm (" is still refused by the guard whose unless is "(".
  const Case cases[] = {
      {"tool is matched whole", {"g", "Bash", std::nullopt, "command", std::nullopt, "m"}, "Bash", "x", true},
      {"tool is case-sensitive", {"g", "Bash", std::nullopt, "command", std::nullopt, "m"}, "bash", "x", false},
      {"tool is not a prefix", {"g", "Bash", std::nullopt, "command", std::nullopt, "m"}, "BashOutput", "x", false},
      {"tool alternation, first", {"g", "Bash|Read", std::nullopt, "command", std::nullopt, "m"}, "Bash", "x", true},
      {"tool alternation, second", {"g", "Bash|Read", std::nullopt, "command", std::nullopt, "m"}, "Read", "x", true},
      {"matches anywhere", {"g", "Bash", "rm", "command", std::nullopt, "m"}, "Bash", "sudo rm x", true},
      {"matches missing", {"g", "Bash", "rm", "command", std::nullopt, "m"}, "Bash", "ls", false},
      {"unless exempts", {"g", "Bash", "rm", "command", "--dry", "m"}, "Bash", "rm --dry", false},
      {"unless without matches", {"g", "Bash", std::nullopt, "command", "ls", "m"}, "Bash", "ls", false},
      {"matches that does not compile", {"g", "Bash", "(", "command", std::nullopt, "m"}, "Bash", "(", false},
      {"unless that does not compile keeps the refusal", {"g", "Bash", "rm", "command", "(", "m"}, "Bash", "rm (",
       true},
      {"tool that does not compile", {"g", "(", std::nullopt, "command", std::nullopt, "m"}, "(", "x", false},
      // The command's text ends with a line feed; `$` is the end of the command before it.
      {"dollar before the final line feed", {"g", "Bash", "^ls$", "command", std::nullopt, "m"}, "Bash", "ls\n",
       true},
      {"dollar is not the end of an earlier line", {"g", "Bash", "^ls$", "command", std::nullopt, "m"}, "Bash",
       "ls\nrm x\n", false},
      {"dollar in unless before the final line feed", {"g", "Bash", "push", "command", "--dry-run$", "m"}, "Bash",
       "git push --dry-run\n", false},
      {"dollar in unless, not at the end", {"g", "Bash", "push", "command", "--dry-run$", "m"}, "Bash",
       "git push --dry-run --force\n", true},
      {"\\z is the very end of the command's text", {"g", "Bash", "ls\\z", "command", std::nullopt, "m"}, "Bash",
       "ls\n", false},
      {"dollar is the very end of another field", {"g", "Read", "\\.env$", "file_path", std::nullopt, "m"}, "Read",
       "a.env\n", false},
      {"dollar at the very end of another field", {"g", "Read", "\\.env$", "file_path", std::nullopt, "m"}, "Read",
       "a.env", true},
      {"multi-line dollar", {"g", "Bash", "(?m)^ls$", "command", std::nullopt, "m"}, "Bash", "ls\n", true},
      {"word boundary before the newline", {"g", "Bash", "^ls\\b", "command", std::nullopt, "m"}, "Bash", "ls\n",
       true},
  };
  for (const auto& c : cases) {
    // No case here names an unevaluated pattern, because every search finishes within the engine's
    // limits.
    EXPECT_EQ(guard_matches(c.guard, c.tool, c.text), (GuardMatch{c.refused, std::nullopt})) << c.name;
  }
}

// A search that runs out of work settles nothing: the guard refuses unless another of
// its patterns settles that it does not, and names the pattern it could not evaluate.
TEST(GuardMatches, EngineErrorsNeverLetACallThrough) {
  // Nested quantifiers backtrack on a long run of x that no y follows. This is what makes these
  // searches run out of work.
  const std::string kRunaway = "(x+x+)+y";
  // The "xxy" after the run gives the plain matches pattern a hit, and the "z" gives the unless
  // pattern "z" a hit.
  const std::string kLong = std::string(26, 'x') + "z xxy";
  const std::string kLongTool = std::string(26, 'x') + "zy";
  struct Case {
    const char* name;
    Guard guard;
    std::string tool, text;
    GuardMatch expected;
  };
  // A matches pattern that runs out refuses and is named, unless the unless pattern exempts the
  // call. An unless pattern that runs out is named only when matches found something. A tool
  // pattern that runs out is named before either of them.
  const Case cases[] = {
      {"matches runs out", {"g", "Bash", kRunaway, "command", std::nullopt, "m"}, "Bash", kLong, {true, "matches"}},
      {"matches runs out, unless finds nothing", {"g", "Bash", kRunaway, "command", "ok", "m"}, "Bash", kLong,
       {true, "matches"}},
      {"matches runs out, unless exempts", {"g", "Bash", kRunaway, "command", "z", "m"}, "Bash", kLong,
       {false, std::nullopt}},
      {"unless runs out", {"g", "Bash", "xxy", "command", kRunaway, "m"}, "Bash", kLong, {true, "unless"}},
      {"unless runs out, matches finds nothing", {"g", "Bash", "rm", "command", kRunaway, "m"}, "Bash", kLong,
       {false, std::nullopt}},
      {"both run out: the first is named", {"g", "Bash", kRunaway, "command", kRunaway, "m"}, "Bash", kLong,
       {true, "matches"}},
      {"tool runs out", {"g", kRunaway, std::nullopt, "command", std::nullopt, "m"}, kLongTool, "ls", {true, "tool"}},
      {"tool runs out, matches finds nothing", {"g", kRunaway, "rm", "command", std::nullopt, "m"}, kLongTool, "ls",
       {false, std::nullopt}},
      {"tool runs out before matches does", {"g", kRunaway, kRunaway, "command", std::nullopt, "m"}, kLongTool,
       kLong, {true, "tool"}},
  };
  for (const auto& c : cases) EXPECT_EQ(guard_matches(c.guard, c.tool, c.text), c.expected) << c.name;
}

// The built-in pattern is decided by its own matcher in any guard that carries it.
TEST(GuardMatches, BuiltInPatternInAUserGuard) {
  // The pattern text alone is enough to route this user guard to the linear matcher, so the long
  // text below finishes with no engine error.
  Guard guard{"mine", "Bash", make_privileged_guard().matches, "command", std::nullopt, "m"};
  // The last semicolon before the space starts a command, so `vesk trust` there is found after
  // 200000 separators.
  const std::string hostile = "x='" + std::string(200000, ';') + "'; vesk trust";
  EXPECT_EQ(guard_matches(guard, "Bash", hostile), (GuardMatch{true, std::nullopt}));
  // "echo" is read first, so `vesk` does not stand at the start of a command and nothing matches.
  EXPECT_EQ(guard_matches(guard, "Bash", "echo vesk trust"), (GuardMatch{false, std::nullopt}));
}

// The line names the pattern, and it names the text it ran on by kind: the command, the tool name,
// or the field by its own name.
TEST(UnevaluatedPatternLine, NamesThePatternAndWhatItRanOn) {
  Guard guard{"g", "Bash", "x", "command", std::nullopt, "m"};
  EXPECT_EQ(unevaluated_pattern_line(guard, "matches"),
            "The `matches` pattern could not be evaluated within the regular-expression engine's limits on this "
            "command, so the call is refused.");
  EXPECT_EQ(unevaluated_pattern_line(guard, "tool"),
            "The `tool` pattern could not be evaluated within the regular-expression engine's limits on this tool "
            "name, so the call is refused.");
  guard.field = "file_path";
  EXPECT_EQ(unevaluated_pattern_line(guard, "unless"),
            "The `unless` pattern could not be evaluated within the regular-expression engine's limits on this "
            "`file_path` field, so the call is refused.");
}

}  // namespace
}  // namespace vesk

namespace vesk {
namespace {

// Plain names are compared directly; everything else goes through the engine, and
// both must agree.
TEST(ToolMatches, PlainNamesAndPatternsAgree) {
  // The empty tool pattern matches only the empty name, and an empty branch in "Read|" does the
  // same. "Bash|(" does not compile, so it matches nothing, and "Bash\n" shows that a tool name
  // must match whole.
  struct Case {
    const char* tool;
    const char* name;
    bool matched;
  };
  const Case cases[] = {
      {"Bash", "Bash", true},   {"Bash", "bash", false},        {"Bash", "Bash2", false},
      {"Bash", "", false},      {"Read|Bash", "Bash", true},    {"Read|Bash", "Edit", false},
      {"Read|", "", true},      {"|Read", "", true},            {"", "", true},
      {"", "Bash", false},      {"Ba.h", "Bash", true},         {"Bash|(", "Bash", false},
      {"B(a)sh", "Bash", true}, {"mcp__x__y", "mcp__x__y", true}, {"Bash", "Bash\n", false},
  };
  for (const auto& c : cases) {
    Guard guard{"g", c.tool, std::nullopt, "command", std::nullopt, "m"};
    EXPECT_EQ(tool_matches(guard, c.name) == SearchOutcome::Match, c.matched) << c.tool << " on " << c.name;
  }
}

}  // namespace
}  // namespace vesk
