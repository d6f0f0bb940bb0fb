#include "reviewnote/pushed_refs.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

const std::string kSha = "1111111111111111111111111111111111111111";
const std::string kSha256 = "2222222222222222222222222222222222222222222222222222222222222222";
const std::string kZero(40, '0');
const std::string kZero256(64, '0');

RefLine pushed(const std::string& sha, const std::string& remote_ref) {
  return {RefLineKind::Pushed, PushedRef{sha, remote_ref}};
}
const RefLine kBlank{RefLineKind::Blank, {}};
const RefLine kShort{RefLineKind::Short, {}};
const RefLine kMalformed{RefLineKind::Malformed, {}};
const RefLine kNothing{RefLineKind::NothingToReview, {}};

TEST(PushedRefs, ParseOneLine) {
  struct Case {
    std::string line;
    RefLine read;
  };
  const Case cases[] = {
      {"refs/heads/main " + kSha + " refs/heads/main " + kZero, pushed(kSha, "refs/heads/main")},
      {"  refs/heads/a\t" + kSha + "   refs/heads/b  " + kZero + " ", pushed(kSha, "refs/heads/b")},
      {"refs/heads/a ABCDEF" + kSha.substr(6) + " refs/heads/b " + kZero,
       pushed("ABCDEF" + kSha.substr(6), "refs/heads/b")},
      // SHA-256 names, and the 40 zeros `ci` writes after one.
      {"refs/heads/main " + kSha256 + " refs/heads/main " + kZero256, pushed(kSha256, "refs/heads/main")},
      {"refs/heads/main " + kSha256 + " refs/heads/main " + kZero, pushed(kSha256, "refs/heads/main")},
      // The source is written as typed: blanks, zeros, even a whole line of its own.
      {"HEAD@{1 minute ago} " + kSha + " refs/heads/t1 " + kZero, pushed(kSha, "refs/heads/t1")},
      {":/second " + kZero + " " + kSha + " refs/heads/t2 " + kZero, pushed(kSha, "refs/heads/t2")},
      {":/x " + kZero256 + " " + kSha256 + " refs/heads/t2 " + kZero256, pushed(kSha256, "refs/heads/t2")},
      {"(delete) " + kZero + " refs/heads/y " + kSha + " " + kSha + " refs/heads/z " + kZero,
       pushed(kSha, "refs/heads/z")},
      // Only ASCII blanks part the fields: other white space belongs to a ref name.
      {"main " + kSha + " refs/heads/a\u00a0" + kZero + "\u00a0refs/heads/b " + kZero,
       pushed(kSha, "refs/heads/a\u00a0" + kZero + "\u00a0refs/heads/b")},
      {"refs/heads/a\u3000" + kSha + "\u00a0refs/heads/b " + kZero, kShort},
      {"", kBlank},
      {"   ", kBlank},
      {"\u2028\t", kBlank},
      // Fewer than four fields: the stream was cut.
      {"refs/heads/a abc refs/heads/b", kShort},
      {"refs/heads/a " + kSha, kShort},
      {kSha + " refs/heads/b " + kZero, kShort},
      {"(delete) " + kZero + " refs/heads/x", kShort},
      // A deletion in either format, and a push of notes, carry nothing to review.
      {"(delete) " + kZero + " refs/heads/gone " + kSha, kNothing},
      {"(delete) " + kZero256 + " refs/heads/gone " + kSha256, kNothing},
      {"refs/notes/reviews " + kSha + " refs/notes/reviews " + kZero, kNothing},
      {"refs/heads/x " + kSha256 + " refs/notes/anything " + kZero256, kNothing},
      {"refs/heads/a " + kSha + " refs/notesx " + kZero, pushed(kSha, "refs/notesx")},
      {"refs/heads/a " + kSha + " refs/Notes/reviews " + kZero, pushed(kSha, "refs/Notes/reviews")},
      // An object name that is not 40 or 64 hex digits is not what git writes.
      {"refs/heads/a abc refs/heads/b " + kZero, kMalformed},
      {"refs/heads/a " + kZero + "0 refs/heads/b " + kZero, kMalformed},
      {"refs/heads/a " + kSha.substr(1) + " refs/heads/b " + kZero, kMalformed},
      {"refs/heads/a " + kSha256.substr(1) + " refs/heads/b " + kZero, kMalformed},
      {"refs/heads/a " + kSha256 + "2 refs/heads/b " + kZero, kMalformed},
      {"refs/heads/a g" + kSha.substr(1) + " refs/heads/b " + kZero, kMalformed},
      {"refs/heads/a " + kSha + " refs/heads/b x", kMalformed},
      {"a b c d", kMalformed},
      // A malformed line refuses even where a sound one would carry nothing to review.
      {"(delete) " + kZero + " refs/heads/gone x", kMalformed},
      {"refs/notes/reviews zz refs/notes/reviews " + kZero, kMalformed},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_pushed_ref_line(c.line), c.read) << c.line;
}

TEST(PushedRefs, ParseLinesKeepsOrderAndCountsWhatRefuses) {
  struct Case {
    std::string text;
    PushedRefLines lines;
  };
  const Case cases[] = {
      {"", {}},
      {"\n \n\t\r\n\u2028\n", {}},
      {"refs/heads/a " + kSha + " refs/heads/a " + kZero + "\r\n" +  //
           "(delete) " + kZero + " refs/heads/old " + kSha + "\n" +  //
           "\n" +                                                    //
           "refs/notes/reviews " + kSha + " refs/notes/reviews " + kZero + "\n" +
           "HEAD~1 " + kSha256 + " refs/heads/c " + kZero256,
       {{{kSha, "refs/heads/a"}, {kSha256, "refs/heads/c"}}, 0, 0}},
      {"a b c\r\n", {{}, 1, 0}},
      {"a\nb c\na b c d\n a b c", {{}, 3, 1}},
      {"refs/heads/a " + kSha + " refs/heads/a " + kZero + "\n" + "refs/heads/b abc refs/heads/b " + kZero + "\n" +
           "refs/heads/c " + kSha,
       {{{kSha, "refs/heads/a"}}, 1, 1}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_pushed_ref_lines(c.text), c.lines) << c.text;
}

}  // namespace
}  // namespace vesk
