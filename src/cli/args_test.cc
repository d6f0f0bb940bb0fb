/*
 * Tests ArgReader's word-by-word reading and read_session_option against a table of argument
 * lists, checking either the value read or the exact error text.
 */
#include "cli/args.h"

#include <gtest/gtest.h>

#include "cli/session_option.h"

namespace vesk {
namespace {

TEST(ArgReader, ValuesAreTheNextWordWhateverItLooksLike) {
  // A value is simply the next word, so the `--session` after the first `--id` becomes its value.
  const Args args = {"--id", "--session", "--id"};
  ArgReader reader(args);
  std::optional<std::string> id;
  ASSERT_EQ(reader.take(), "--id");
  ASSERT_TRUE(reader.value_into("--id", id));
  EXPECT_EQ(id, "--session");
  ASSERT_EQ(reader.take(), "--id");
  auto missing = reader.value_into("--id", id);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "--id requires a value");
  EXPECT_EQ(id, "--session") << "a failed read leaves the earlier value";
  EXPECT_FALSE(reader.more());
  EXPECT_EQ(reader.value_if_any(), std::nullopt);
}

TEST(ArgReader, SessionOptionTable) {
  struct Case {
    Args args;
    std::optional<std::string> session;
    std::string error;  // empty when the reading succeeds
  };
  // A repeated --session keeps its last value, an empty word is an accepted value, and any other
  // word is refused.
  const Case cases[] = {
      {{}, std::nullopt, ""},
      {{"--session", "a"}, "a", ""},
      {{"--session", "a", "--session", "b"}, "b", ""},
      {{"--session", ""}, "", ""},
      {{"--session"}, std::nullopt, "--session requires a value"},
      {{"--session", "a", "b"}, std::nullopt, "unexpected argument `b`"},
      {{"-s"}, std::nullopt, "unexpected argument `-s`"},
  };
  for (const Case& c : cases) {
    auto read = read_session_option(c.args, unexpected_argument);
    if (c.error.empty()) {
      ASSERT_TRUE(read) << read.error();
      EXPECT_EQ(*read, c.session);
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error(), c.error);
    }
  }
  // The wording function passed in sets the error text, so the same kind of word reads as an
  // unknown option here.
  EXPECT_EQ(read_session_option({"--all"}, unknown_option).error(), "unknown option `--all`");
}

}  // namespace
}  // namespace vesk
