#include "platform/regex.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

TEST(Regex, Semantics) {
  struct Case {
    const char* pattern;
    std::string text;
    bool found;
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
  };
  for (const auto& c : cases) {
    auto regex = Regex::compile(c.pattern);
    ASSERT_TRUE(regex) << c.pattern;
    EXPECT_EQ(regex->search(c.text), c.found) << c.pattern << " on " << c.text;
  }
}

TEST(Regex, CompileErrorIsTheEngineText) {
  auto regex = Regex::compile("(");
  ASSERT_FALSE(regex);
  EXPECT_EQ(regex.error(), "missing closing parenthesis");
  EXPECT_FALSE(Regex::compile("a{2,1}"));
}

TEST(Regex, RunawayPatternEndsAsNoMatch) {
  auto regex = Regex::compile("(a+)+$");
  ASSERT_TRUE(regex);
  EXPECT_FALSE(regex->search(std::string(5000, 'a') + "b"));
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
