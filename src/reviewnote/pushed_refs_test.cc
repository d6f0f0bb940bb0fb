#include "reviewnote/pushed_refs.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

const std::string kSha = "1111111111111111111111111111111111111111";
const std::string kZero = "0000000000000000000000000000000000000000";

TEST(PushedRefs, ParseOneLine) {
  struct Case {
    std::string line;
    std::optional<PushedRef> ref;
  };
  const Case cases[] = {
      {"refs/heads/main " + kSha + " refs/heads/main " + kZero, PushedRef{kSha, "refs/heads/main"}},
      {"  refs/heads/a\t" + kSha + "   refs/heads/b  x ", PushedRef{kSha, "refs/heads/b"}},
      // Unicode white space separates words too.
      {"refs/heads/a\u3000" + kSha + "\u00a0refs/heads/b x", PushedRef{kSha, "refs/heads/b"}},
      // Three words are kept here; the short-line count catches the missing fourth.
      {"refs/heads/a abc refs/heads/b", PushedRef{"abc", "refs/heads/b"}},
      {"refs/heads/a " + kSha, std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      // A deletion, and a push of notes, carry nothing to review.
      {"(delete) " + kZero + " refs/heads/gone " + kSha, std::nullopt},
      {"refs/notes/reviews " + kSha + " refs/notes/reviews " + kZero, std::nullopt},
      {"refs/heads/x " + kSha + " refs/notes/anything " + kZero, std::nullopt},
      // Only forty zeros mean a deletion; "refs/notes" without the slash is an ordinary ref.
      {"refs/heads/a " + kZero + "0 refs/heads/b x", PushedRef{kZero + "0", "refs/heads/b"}},
      {"refs/heads/a " + kSha + " refs/notesx x", PushedRef{kSha, "refs/notesx"}},
      {"refs/heads/a " + kSha + " refs/Notes/reviews x", PushedRef{kSha, "refs/Notes/reviews"}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_pushed_ref_line(c.line), c.ref) << c.line;
}

TEST(PushedRefs, ParseLinesKeepsOrderAndSkipsTheRest) {
  const std::string text = "refs/heads/a " + kSha + " refs/heads/a " + kZero + "\r\n" +
                           "(delete) " + kZero + " refs/heads/old " + kSha + "\n" +
                           "\n"
                           "refs/notes/reviews " + kSha + " refs/notes/reviews " + kZero + "\n" +
                           "refs/heads/b abcdef0 refs/heads/c " + kZero;
  EXPECT_EQ(parse_pushed_ref_lines(text),
            (std::vector<PushedRef>{{kSha, "refs/heads/a"}, {"abcdef0", "refs/heads/c"}}));
}

TEST(PushedRefs, CountShortLines) {
  struct Case {
    std::string text;
    std::size_t count;
  };
  const Case cases[] = {
      {"", 0},
      {"\n \n\t\r\n\u2028\n", 0},
      {"a b c d\n", 0},
      {"a b c d e\n", 0},
      {"a b c\n", 1},
      {"a\nb c\na b c d\n a b c", 3},
      // A deletion with a field missing is still short.
      {"(delete) " + kZero + " refs/heads/x", 1},
      {"a b c\r\n", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(count_short_ref_lines(c.text), c.count) << c.text;
}

}  // namespace
}  // namespace vesk
