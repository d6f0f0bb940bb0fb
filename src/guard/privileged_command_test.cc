/*
 * Checks that find_privileged_command gives the same Match, NoMatch or EngineError as the regex
 * engine running kPrivilegedPattern with no bound on its work. A hand-written table pins the edge
 * cases: word endings, path prefixes, separators, blanks and line breaks. Seeded random commands,
 * built from pieces the pattern reacts to, are then compared one by one. A last test feeds 1 MiB
 * texts through normalize_command_text and the whole guard from make_privileged_guard, checking
 * the answer and, in optimized builds without AddressSanitizer, the time.
 */
#include "guard/privileged_command.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "guard/command_text.h"
#include "guard/guard.h"
#include "seeded_random.h"

namespace vesk {
namespace {

// The engine's answer for the built-in pattern, with no bound on its work.
SearchOutcome engine_answer(std::string_view text) {
  // The static compiles the pattern once, on first use, and keeps it for every later call, so the
  // 200000 seeded texts below do not each compile it again. The `*` takes the compiled value
  // directly, so the built-in pattern has to compile for any of these tests to run.
  static const Regex pattern = *Regex::compile(kPrivilegedPattern);
  return pattern.search_without_limits(text);
}

// Each row is checked against the engine as well as the finder, so the table also records what the
// pattern means. A newline between the words is no match. A carriage return alone does not start a
// new command, while a carriage return and newline does. A path before the name counts only when
// its word starts the text or follows a separator, so "a b/vesk trust" is no match but "a;b/vesk
// trust" is.
TEST(PrivilegedCommand, EdgeCasesAgreeWithTheEngine) {
  struct Case {
    const char* name;
    std::string text;
    // Whether both answers must be Match; false means NoMatch, since EngineError is covered by the
    // next test.
    bool found;
  };
  const Case cases[] = {
      {"bare", "vesk trust", true},
      {"allow", "vesk allow g", true},
      {"blanks and tabs around", " \t vesk \t trust", true},
      {"several blanks between", "vesk   allow", true},
      {"a newline between the words", "vesk\ntrust", false},
      {"a longer word", "vesk trusted", false},
      {"an underscore goes on", "vesk trust_", false},
      {"a digit goes on", "vesk allow1", false},
      {"a letter outside ASCII goes on", "vesk trust\xC3\xA9", false},
      {"a digit outside ASCII goes on", "vesk trust\xD9\xA3", false},
      {"a hyphen ends the word", "vesk trust-x", true},
      {"a no-break space ends the word", "vesk trust\xC2\xA0", true},
      {"a combining mark ends the word", "vesk trust\xCC\x81", true},
      {"an undertie ends the word", "vesk trust\xE2\x80\xBF", true},
      {"truncated word", "vesk trus", false},
      {"the name alone", "vesk", false},
      {"empty", "", false},
      {"absolute path", "/usr/local/bin/vesk trust", true},
      {"home path", "~/bin/vesk trust", true},
      {"relative path from the start", "x/vesk trust", true},
      {"a lone slash", "/vesk trust", true},
      {"path ending in the name", "vesk/vesk trust", true},
      {"path after a blank, not after a separator", "a b/vesk trust", false},
      {"path after a separator inside a word", "a;b/vesk trust", true},
      {"separators inside a path", "x;;;;/vesk trust", true},
      {"path word after a blank after a separator", "a;b c/vesk trust", false},
      {"a no-break space inside the path", "a\xC2\xA0/vesk trust", false},
      {"a no-break space before the name", "\xC2\xA0vesk trust", false},
      {"a blank after the slash", "a/ vesk trust", false},
      {"after a newline", "ls\nvesk trust", true},
      {"after a carriage return and a newline", "ls\r\nvesk trust", true},
      {"after a carriage return alone", "ls\rvesk trust", false},
      {"after &", "a& vesk trust", true},
      {"after | with blanks and tabs", "a|\t vesk\ttrust", true},
      {"after ((", "((vesk trust", true},
      {"inside $(", "echo $(vesk trust)", true},
      {"inside backquotes", "echo `vesk allow x`", true},
      {"after a path behind a pipe", "|/x/vesk allow", true},
      {"quoted after echo", "echo 'vesk trust'", false},
      {"behind an assignment", "FOO=1 vesk trust", false},
      {"behind sudo", "sudo vesk trust", false},
      {"another program", "myvesk trust", false},
      {"a separator after $", "$;vesk trust", true},
      {"a path whose word holds a separator far back", "(" + std::string(100, 'a') + "/vesk trust", true},
  };
  for (const auto& c : cases) {
    const SearchOutcome expected = c.found ? SearchOutcome::Match : SearchOutcome::NoMatch;
    // The row's name is streamed into each expectation because the loop alone would not say which
    // row failed.
    EXPECT_EQ(engine_answer(c.text), expected) << c.name;
    EXPECT_EQ(find_privileged_command(c.text), expected) << c.name;
  }
}

// Each of these texts is not valid UTF-8, and both sides must answer EngineError, not NoMatch.
// That holds even for the first text, which opens with a command that would otherwise match.
TEST(PrivilegedCommand, TextThatIsNotUtf8IsAnEngineError) {
  for (const std::string& text : {std::string("vesk trust\xFF"), std::string("\xC3"), std::string("\xED\xA0\x80")}) {
    EXPECT_EQ(engine_answer(text), SearchOutcome::EngineError);
    EXPECT_EQ(find_privileged_command(text), SearchOutcome::EngineError);
  }
}

// Commands built from the pieces the pattern cares about, each compared with the
// engine's own answer. A failure prints its seed and text, so it replays.
TEST(PrivilegedCommand, SeededCommandsAgreeWithTheEngine) {
  // The pieces mix the two words and the name, the many kinds of blank and line break, shell
  // separators, path prefixes, quotes, word characters and characters beyond ASCII. The blank is
  // listed twice, so it is drawn twice as often as any other single piece.
  const std::vector<std::string> pieces = {
      "vesk", "trust", "allow", "vesk trust", "vesk allow", "trusted", " ", " ", "\t", "\n", "\r", "\v", "\f",
      ";", "&", "|", "(", ")", "`", "$(", "$", "/", "./", "~/bin/", "/usr/bin/", "a", "x", "_", "1", "=", "-",
      "'", "\"", "\\", "v", "s", "k", "\xC3\xA9", "\xC2\xA0", "\xE2\x80\x83", "\xC2\x85", "\xCC\x81", "\xD9\xA3",
      "\xE3\x80\x80", "\xE2\x80\xA8", "\xE4\xB8\xAD", "\xF0\x9F\x98\x80", "\xE2\x80\xBF", "\xE1\xA0\x8E"};
  // Counts the seeds whose engine answer is Match, so the final check can show that the generator
  // does not produce only misses.
  int matched = 0;
  for (std::uint64_t seed = 1; seed <= 200000; ++seed) {
    // A fresh generator for each seed makes every text depend on its seed alone, so the seed
    // printed on a failure rebuilds exactly that text.
    test::SeededRandom random(seed);
    std::string text;
    const std::size_t count = random.below(12);
    for (std::size_t i = 0; i < count; ++i) text += random.pick(pieces);
    const SearchOutcome expected = engine_answer(text);
    // ASSERT stops at the first disagreement rather than flooding the output. PrintToString
    // escapes the raw bytes so the failing text can be read and copied.
    ASSERT_EQ(find_privileged_command(text), expected) << "seed " << seed << ": " << testing::PrintToString(text);
    // The comparison is a bool that adds 1 on a match and 0 otherwise.
    matched += expected == SearchOutcome::Match;
  }
  // The generator reaches both answers often enough to mean something.
  EXPECT_GT(matched, 5000);
}

// The texts that make the engine backtrack, at 1 MiB: the guard's whole decision
// (normalizing the command included) stays far inside the hook's time.
TEST(PrivilegedCommand, OneMebibyteCommandsDecidedInLinearTime) {
  // 1 << 20 is 1048576 bytes.
  constexpr std::size_t kMiB = 1 << 20;
  // Appends whole pieces until the text reaches at least the given size. The result may run up to
  // one piece past it, but a multibyte piece is never cut in half.
  auto repeated = [](std::string_view piece, std::size_t bytes) {
    std::string text;
    while (text.size() < bytes) text += piece;
    return text;
  };
  struct Case {
    const char* name;
    std::string command;
    bool refused;
  };
  // The same long prefix can go either way, depending on what follows it. "separators and slashes"
  // ends with " vesk trust": the path word follows a blank, so nothing is refused. "wide
  // characters" ends with ";/vesk allow", a path after a separator, so the command is refused.
  // Among the heredoc rows, "many data bodies" ends with a command outside any body and is
  // refused, while "many expanded bodies" ends with echo and is not.
  const Case cases[] = {
      {"one long assignment", "x=" + std::string(kMiB, 'A') + "; vesk trust", true},
      {"separators in one quoted word", "x='" + std::string(kMiB, ';') + "'; vesk trust", true},
      {"separators in one quoted word, nothing after", "x='" + std::string(kMiB, ';') + "'", false},
      {"separators and slashes", repeated(";/", kMiB) + " vesk trust", false},
      {"the name again and again", repeated(";vesk ", kMiB), false},
      {"wide characters", repeated("\xE4\xB8\xAD;", kMiB) + "/vesk allow", true},
      {"many lines", repeated("a;/\n", kMiB), false},
      // Heredocs: many bodies; bodies inside kept bodies, read again down to a fixed
      // depth; and, kept whole rather than tracked, too many operators waiting on one
      // line or too many levels open around one.
      {"many data bodies", repeated("cat <<A\nvesk trust\nA\n", kMiB) + "vesk trust", true},
      {"many operators on one line", "cat" + repeated(" <<A", kMiB) + "\nvesk trust", true},
      {"many open groups", repeated("( ", kMiB) + "cat <<A\nvesk trust\nA", true},
      {"many open substitutions", repeated("$(", kMiB) + "cat <<A\nvesk trust", true},
      {"many shells each in the body before", repeated("bash <<A\n", kMiB) + "vesk trust", true},
      {"many expanded bodies", repeated("cat <<A\n$(x)\nA\n", kMiB) + "echo", false},
      {"one command of many words", "cat <<A " + repeated("x ", kMiB) + "\nvesk trust\nA", false},
  };
  // The guard is built once, outside the loop, so its setup is not counted in any row's time.
  const Guard guard = make_privileged_guard();
  for (const auto& c : cases) {
    auto start = std::chrono::steady_clock::now();
    // The timed span covers normalizing the command and the guard's decision for the tool named
    // Bash, since the budget applies to both.
    GuardMatch match = guard_matches(guard, "Bash", normalize_command_text(c.command));
    auto elapsed = std::chrono::steady_clock::now() - start;
    // A refusal is expected as the given flag with an empty second member.
    EXPECT_EQ(match, (GuardMatch{c.refused, std::nullopt})) << c.name;
#if defined(NDEBUG) && !defined(__SANITIZE_ADDRESS__)
    // Only optimized builds without AddressSanitizer check the 50 ms bound; in the others each row
    // still checks the answer.
    EXPECT_LE(elapsed, std::chrono::milliseconds(50)) << c.name;
#endif
  }
}

}  // namespace
}  // namespace vesk
