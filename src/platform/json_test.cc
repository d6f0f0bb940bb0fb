#include "platform/json.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

using namespace std::string_literals;

// The library stops at a NUL byte; the reader does not, so nothing hides behind one.
TEST(ParseJson, NulByteAnywhereIsInvalid) {
  const std::string texts[] = {
      "{}\0x"s, "{}\0"s, "\0{}"s, "[1,\0 2]"s, "\"a\0b\""s, "{\"a\":1}\n\0\n"s, "\0"s,
  };
  for (const std::string& text : texts) {
    EXPECT_FALSE(parse_json(text)) << testing::PrintToString(text);
    EXPECT_FALSE(parse_json_explained(text)) << testing::PrintToString(text);
  }
  EXPECT_EQ(parse_json_explained("{}\0x"s).error(), "a NUL byte at offset 2, which JSON does not allow");
  // An escaped NUL inside a string is a character like any other.
  auto escaped = parse_json(R"({"a":"x\u0000y"})");
  ASSERT_TRUE(escaped);
  EXPECT_EQ((*escaped)["a"].get<std::string>(), "x\0y"s);
}

TEST(ParseJson, OneValueAndWhitespaceOnly) {
  EXPECT_TRUE(parse_json("{}\n"));
  EXPECT_TRUE(parse_json(" [1] \t\r\n"));
  EXPECT_FALSE(parse_json("{} {}"));
  EXPECT_FALSE(parse_json(""));
  EXPECT_FALSE(parse_json(std::string(kMaxJsonDepth + 1, '[') + std::string(kMaxJsonDepth + 1, ']')));
  EXPECT_TRUE(parse_json(std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']')));
}

}  // namespace
}  // namespace vesk
