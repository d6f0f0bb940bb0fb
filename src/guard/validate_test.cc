/*
 * Checks validate_guard and lint_guard_patterns on a table of guards, each row giving the exact
 * problem texts and lint texts in the order the checks produce them. Any change of wording or
 * check order therefore shows up here. The rows cover empty and blank fields, tools that never
 * send the guard's field, unknown tools and fields, unless patterns that exempt everything,
 * patterns the engine cannot decide, and matches patterns that visibly can never match. Two
 * smaller tests cover a lone parenthesis as the tool pattern and the order kept by dedup_names.
 */
#include "guard/validate.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

using Texts = std::vector<std::string>;

// The parameters follow Guard's member order: name, tool, matches, field, unless, message. The
// default message is not blank, so only rows that pass their own message can get the
// missing-message problem.
Guard make_guard(std::string name, std::string tool, std::optional<std::string> matches, std::string field = "command",
                 std::optional<std::string> unless = std::nullopt, std::string message = "Do not.") {
  return Guard{std::move(name), std::move(tool), std::move(matches), std::move(field), std::move(unless),
               std::move(message)};
}

// Lists the known fields in the order known_fields returns them, so adding or reordering a field
// changes the expected text of both rows that use it.
const std::string kUnknownFieldTail =
    "is not a tool-input field vesk knows, so the guard can never fire. The known fields are command, file_path, "
    "notebook_path, pattern, path, url, prompt, query.";

// Both lists are compared whole, so a row also fixes how many texts each check gives and in what
// order.
struct Case {
  const char* name;
  Guard guard;
  Texts problems;
  Texts lints;
};

// The rows show how the two checks split the field rules. When every matched tool lacks the field
// and matches is set, validation reports that the guard can never fire. When only some lack it,
// the partial lint speaks instead. A guard without matches is linted for the field only when it
// has an unless pattern and passes validation, since otherwise the field is never read or the
// guard refuses nothing.
TEST(GuardChecks, Table) {
  // Traces: "every field empty" yields four problems in validation order: name, tool, message,
  // field. It gives no invalid-tool problem, because that needs a non-empty tool, and no lints,
  // because lint returns early on an empty tool. "." as unless matches all four probes, so it is
  // both a problem and a covers lint. "rm\\\\bx" is two backslashes then b, so b is not escaped
  // and nothing is reported. "[a-]" fails the range rule, because its dash has no word character
  // after it.
  const Case cases[] = {
      {"a sound guard", make_guard("rm", "Bash", "rm\\s+-rf"), {}, {}},
      {"every field empty",
       make_guard("", "", std::nullopt, "", std::nullopt, ""),
       {"a guard has no name", "guard ``: no tool",
        "guard ``: no message. The message is the correction the agent reads.", "guard ``: `` " + kUnknownFieldTail},
       {}},
      {"blank message",
       make_guard("g", "Bash", std::nullopt, "command", std::nullopt, " \t\n"),
       {"guard `g`: no message. The message is the correction the agent reads."},
       {}},
      {"tool pattern that does not compile",
       make_guard("g", "(", "x"),
       {"guard `g`: the tool pattern is invalid"},
       {}},
      {"Read never sends command",
       make_guard("g", "Read", "x"),
       {"guard `g`: matches the `command` field, which Read never sends, so the guard can never fire. Use one of "
        "file_path."},
       {}},
      {"TodoWrite sends no field",
       make_guard("g", "TodoWrite", "x"),
       {"guard `g`: matches the `command` field, which TodoWrite never sends, so the guard can never fire. That tool "
        "sends no field vesk can match. Drop `matches` to refuse every call to it."},
       {}},
      {"three file tools",
       make_guard("g", "Read|Edit|Write", "x"),
       {"guard `g`: matches the `command` field, which Read or Edit or Write never sends, so the guard can never "
        "fire. Use one of file_path."},
       {}},
      // The host sends a notebook's path as notebook_path, not file_path.
      {"NotebookEdit sends notebook_path",
       make_guard("g", "Edit|NotebookEdit", "secrets/", "file_path"),
       {},
       {"guard `g`: matches the `file_path` field, which NotebookEdit never sends, so that part of the pattern can "
        "never fire."}},
      {"a guard on notebook_path", make_guard("g", "NotebookEdit", "secrets/", "notebook_path"), {}, {}},
      {"fields in tool table order",
       make_guard("g", "Glob|WebFetch", "x"),
       {"guard `g`: matches the `command` field, which Glob or WebFetch never sends, so the guard can never fire. "
        "Use one of pattern, path, url, prompt."},
       {}},
      // Without `matches` the guard refuses every call of its tools, as its user means it to:
      // the field is read only by `unless`, so only a guard with `unless` is linted for it.
      {"without matches or unless, a tool that never sends the field", make_guard("g", "Read", std::nullopt), {}, {}},
      {"without matches or unless, a tool that sends no field at all", make_guard("g", "TodoWrite", std::nullopt), {},
       {}},
      {"without matches or unless, one of two tools lacks the field", make_guard("g", "Bash|Read", std::nullopt), {},
       {}},
      {"unless on a field the tool never sends",
       make_guard("g", "Read", std::nullopt, "command", "^ls"),
       {},
       {"guard `g`: the unless pattern reads the `command` field, which Read never sends, so it never lets those "
        "calls through."}},
      {"unless, the matched tools that lack the field",
       make_guard("g", "Bash|Read|Glob", std::nullopt, "command", "x"),
       {},
       {"guard `g`: the unless pattern reads the `command` field, which Read and Glob never send, so it never lets "
        "those calls through."}},
      {"unless, a tool that sends no field at all",
       make_guard("g", "TodoWrite", std::nullopt, "command", "x"),
       {},
       {"guard `g`: the unless pattern reads the `command` field, which TodoWrite never sends, so it never lets "
        "those calls through."}},
      {"unless on a field every matched tool sends",
       make_guard("g", "Read|Edit", std::nullopt, "file_path", "\\.md$"), {}, {}},
      // With `matches` too, validation or the partial-field lint already speaks; nothing more.
      {"matches and unless on a field the tool never sends",
       make_guard("g", "Read", "x", "command", "y"),
       {"guard `g`: matches the `command` field, which Read never sends, so the guard can never fire. Use one of "
        "file_path."},
       {}},
      // A guard that fails validation refuses nothing: its problem says so, and no lint claims otherwise.
      {"unless, a blank message", make_guard("g", "Read", std::nullopt, "command", "x", " "),
       {"guard `g`: no message. The message is the correction the agent reads."}, {}},
      // The tool pattern runs out of work on BashOutput and NotebookEdit, which it might
      // match: the tool checks cannot be sure, so they keep the guard and say nothing.
      {"tool pattern the engine cannot decide for every tool",
       make_guard("g", "Bash|(((\\w+)+)+)+[!]", "x", "file_path"), {}, {}},
      {"unless the engine cannot decide on the probes is not everything",
       make_guard("g", "Bash", "rm", "command", "(((.+)+)+)+[!]|^"), {}, {}},
      {"some matched tools lack the field",
       make_guard("g", "Bash|Read", "x"),
       {},
       {"guard `g`: matches the `command` field, which Read never sends, so that part of the pattern can never "
        "fire."}},
      {"some matched tools lack the field, joined by and",
       make_guard("g", "Bash|Read|Glob", "x"),
       {},
       {"guard `g`: matches the `command` field, which Read and Glob never sends, so that part of the pattern can "
        "never fire."}},
      {"unknown tool",
       make_guard("g", "Bassh", "x"),
       {},
       {"guard `g`: the tool pattern `Bassh` names no tool vesk has seen, so the guard may never fire. Check the "
        "spelling."}},
      {"tool in lower case is unknown", make_guard("g", "bash", std::nullopt), {},
       {"guard `g`: the tool pattern `bash` names no tool vesk has seen, so the guard may never fire. Check the "
        "spelling."}},
      {"unknown field", make_guard("g", "Bash", std::nullopt, "cmd"), {"guard `g`: `cmd` " + kUnknownFieldTail}, {}},
      {"unknown field with matches on a known tool",
       make_guard("g", "Bash", "x", "cmd"),
       {"guard `g`: matches the `cmd` field, which Bash never sends, so the guard can never fire. Use one of command.",
        "guard `g`: `cmd` " + kUnknownFieldTail},
       {}},
      {"unless matches every probe",
       make_guard("g", "Bash", "rm", "command", "."),
       {"guard `g`: the unless pattern matches everything, so the guard can never fire."},
       {"guard `g`: the unless pattern `.` covers everything `rm` catches, so the guard can never fire."}},
      {"matches does not compile",
       make_guard("g", "Bash", "(rm"),
       {"guard `g`: the matches pattern is invalid: missing closing parenthesis"},
       {}},
      {"unless does not compile",
       make_guard("g", "Bash", "rm", "command", "[a"),
       {"guard `g`: the unless pattern is invalid: missing terminating ] for character class"},
       {}},
      {"unless covers matches",
       make_guard("g", "Bash", "rm\\s+-rf", "command", "rm"),
       {},
       {"guard `g`: the unless pattern `rm` covers everything `rm\\s+-rf` catches, so the guard can never fire."}},
      {"unless alternative covers matches",
       make_guard("g", "Bash", "git\\s+add\\s+.*-A", "command", "^x|add"),
       {},
       {"guard `g`: the unless pattern `^x|add` covers everything `git\\s+add\\s+.*-A` catches, so the guard can "
        "never fire."}},
      {"unless alternative with a caret is never used", make_guard("g", "Bash", "rm", "command", "^rm"), {}, {}},
      {"unless with \\A is never used", make_guard("g", "Bash", "rm", "command", "\\Arm"), {}, {}},
      {"unless covering only some samples", make_guard("g", "Bash", "git\\s+add\\s+.*-A", "command", "x-A"), {}, {}},
      {"no samples, no covers lint", make_guard("g", "Bash", "[abcd][abcd][abcd]", "command", "a|b|c|d"), {}, {}},
      {"dollar followed by a letter",
       make_guard("g", "Bash", "rm$x"),
       {},
       {"guard `g`: the matches pattern can never match, because `$` is the end of the text and something follows "
        "it."}},
      {"dollar followed by a parenthesis", make_guard("g", "Bash", "(rm$)"), {}, {}},
      {"dollar before the final line feed of a command", make_guard("g", "Bash", "rm$\\n"), {}, {}},
      {"dollar before the very end", make_guard("g", "Bash", "rm$\\z"), {}, {}},
      {"dollar with multi-line flag", make_guard("g", "Bash", "(?m)rm$x"), {}, {}},
      {"escaped dollar", make_guard("g", "Bash", "rm\\$x"), {}, {}},
      {"dollar inside a class", make_guard("g", "Bash", "rm[$x]y"), {}, {}},
      {"word boundary between letters",
       make_guard("g", "Bash", "rm\\bx"),
       {},
       {"guard `g`: the matches pattern can never match, because `\\b` needs a word boundary and it sits between "
        "two word characters."}},
      {"word boundary after a class of word ranges",
       make_guard("g", "Bash", "[a-z0-9]\\bx"),
       {},
       {"guard `g`: the matches pattern can never match, because `\\b` needs a word boundary and it sits between "
        "two word characters."}},
      {"word boundary after a class ending in a dash", make_guard("g", "Bash", "[a-]\\bx"), {}, {}},
      {"word boundary after a negated class", make_guard("g", "Bash", "[^a]\\bx"), {}, {}},
      {"word boundary at the start", make_guard("g", "Bash", "\\bx"), {}, {}},
      {"word boundary before a dash", make_guard("g", "Bash", "rm\\b-x"), {}, {}},
      {"escaped backslash then b", make_guard("g", "Bash", "rm\\\\bx"), {}, {}},
      {"end of text followed by a letter",
       make_guard("g", "Bash", "rm\\zx"),
       {},
       {"guard `g`: the matches pattern can never match, because `\\z` is the end of the text and something follows "
        "it."}},
      {"end of text before a bar", make_guard("g", "Bash", "rm\\z|x"), {}, {}},
      {"end of text with multi-line flag", make_guard("g", "Bash", "(?m)rm\\zx"), {}, {}},
  };
  // EXPECT rather than ASSERT lets every row run, so one failure does not hide the rest.
  for (const auto& c : cases) {
    // Labels any failure below with the row's name, which the expectations themselves do not
    // print.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(validate_guard(c.guard), c.problems);
    EXPECT_EQ(lint_guard_patterns(c.guard), c.lints);
  }
}

// Validation reports the uncompilable tool pattern. lint_guard_patterns compiles it again and
// returns before the tool checks when that fails, so no lint such as the unknown-tool one repeats
// the problem.
TEST(GuardChecks, LoneParenthesisToolReportsOnce) {
  Guard guard = make_guard("g", "(", "x", "command");
  EXPECT_EQ(validate_guard(guard), Texts{"guard `g`: the tool pattern is invalid"});
  EXPECT_EQ(lint_guard_patterns(guard), Texts{});
}

// Keeps first occurrences in order: b, a, b, c, a becomes b, a, c, and an empty list stays empty.
TEST(DedupNames, KeepsFirstOccurrences) {
  EXPECT_EQ(dedup_names({"b", "a", "b", "c", "a"}), (Texts{"b", "a", "c"}));
  EXPECT_EQ(dedup_names({}), Texts{});
}

}  // namespace
}  // namespace vesk
