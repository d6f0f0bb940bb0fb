#include "platform/regex.h"

#include <gtest/gtest.h>

#include "platform/text.h"

namespace vesk {
namespace {

TEST(Regex, Semantics) {
  constexpr DollarEnd kFinal = DollarEnd::EndOrFinalLineFeed;
  struct Case {
    const char* pattern;
    std::string text;
    bool found;
    DollarEnd dollar = DollarEnd::VeryEnd;
  };
  const Case cases[] = {
      {"bash", "BASH", false},                    // case-sensitive
      {"b", "abc", true},                         // unanchored
      {"x$", "x\n", false},                       // `$` only at the very end
      {"x$", "x", true},
      {"(?m)x$", "x\ny", true},                   // inline multi-line flag
      {"^y", "x\ny", false},
      {"\\Ax\\z", "x", true},
      {"\\Ax\\z", "x\n", false},
      {"\\bv\\b", "\xC3\xA9v", false},            // Unicode word boundary: é is a word character
      {"a\\sb", "a\xC2\xA0" "b", true},           // Unicode white space
      {"\\w", "\xC3\xA9", true},
      {"[`]x", "`x", true},
      // `$` also before a line feed that ends the text, on request; the multi-line flag,
      // `\z` and `\Z` mean what they always do.
      {"x$", "x\n", true, kFinal},
      {"x$", "x", true, kFinal},
      {"x$", "x\n\n", false, kFinal},
      {"x$", "x\ny", false, kFinal},
      {"^$", "\n", true, kFinal},
      {"x\\z", "x\n", false, kFinal},
      {"x\\Z", "x\n", true, kFinal},
      {"(?m)^y$", "x\ny\n", true, kFinal},
  };
  for (const auto& c : cases) {
    auto regex = Regex::compile(c.pattern, c.dollar);
    ASSERT_TRUE(regex) << c.pattern;
    EXPECT_EQ(regex->search(c.text), c.found ? SearchOutcome::Match : SearchOutcome::NoMatch)
        << c.pattern << " on " << c.text;
  }
}

TEST(Regex, CompileErrorIsTheEngineText) {
  auto regex = Regex::compile("(");
  ASSERT_FALSE(regex);
  EXPECT_EQ(regex.error(), "missing closing parenthesis");
  EXPECT_FALSE(Regex::compile("a{2,1}"));
}

// A search that runs out of work, or meets text that is not UTF-8, is neither a match
// nor a miss; without the limit the same search finishes with the answer.
TEST(Regex, EngineErrorsAreTheirOwnOutcome) {
  auto runaway = Regex::compile("(x+x+)+y");
  ASSERT_TRUE(runaway);
  const std::string text = std::string(20, 'x') + "z xxy";
  EXPECT_EQ(runaway->search(text), SearchOutcome::EngineError);
  EXPECT_EQ(runaway->search_without_limits(text), SearchOutcome::Match);
  EXPECT_EQ(runaway->search("xxy"), SearchOutcome::Match);
  EXPECT_EQ(runaway->search("xy"), SearchOutcome::NoMatch);
  auto plain = Regex::compile("a");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->search("a\xFF"), SearchOutcome::EngineError);
  EXPECT_EQ(plain->search_without_limits("a\xFF"), SearchOutcome::EngineError);
}

// The engine's own classes decide every scalar value, so a matcher built on these
// predicates agrees with a pattern that uses `\s`, `\S`, `\w` or `\b`.
TEST(PatternCharacters, AgreeWithTheEngine) {
  auto space = Regex::compile("\\A\\s\\z");
  auto word = Regex::compile("\\A\\w\\z");
  ASSERT_TRUE(space && word);
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    std::string encoded;
    append_utf8(encoded, c);
    ASSERT_EQ(is_pattern_space(c), space->search(encoded) == SearchOutcome::Match) << std::hex << static_cast<std::uint32_t>(c);
    if (c < 0x100) {
      ASSERT_EQ(is_pattern_word_char(c), word->search(encoded) == SearchOutcome::Match) << std::hex << static_cast<std::uint32_t>(c);
    }
  }
  EXPECT_TRUE(is_pattern_space(0x85));    // the next-line control
  EXPECT_TRUE(is_pattern_space(0x180E));  // no longer a separator to Unicode, still a space to the engine
  EXPECT_FALSE(is_pattern_space(0x200B));
  EXPECT_TRUE(is_pattern_space(0xA0));
  EXPECT_TRUE(is_pattern_word_char(0xE9));
  EXPECT_FALSE(is_pattern_word_char(0x2014));
}

TEST(UnicodeAlphanumeric, Cases) {
  EXPECT_TRUE(is_unicode_alphanumeric(U'a'));
  EXPECT_TRUE(is_unicode_alphanumeric(U'7'));
  EXPECT_FALSE(is_unicode_alphanumeric(U'_'));
  EXPECT_FALSE(is_unicode_alphanumeric(U'-'));
  EXPECT_TRUE(is_unicode_alphanumeric(0xE9));    // é
  EXPECT_TRUE(is_unicode_alphanumeric(0x4E2D));  // a CJK ideograph
  EXPECT_TRUE(is_unicode_alphanumeric(0x00BD));  // ½ is numeric
  EXPECT_FALSE(is_unicode_alphanumeric(0x2014));
  EXPECT_FALSE(is_unicode_alphanumeric(0xD800));
}

}  // namespace
}  // namespace vesk
