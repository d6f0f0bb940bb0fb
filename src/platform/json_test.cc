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

// JavaScript writes a lone surrogate as its escape; the character reaches a program as
// U+FFFD, so the reader takes it so instead of refusing the whole value.
TEST(ParseJson, LoneSurrogatesReadAsReplacementCharacter) {
  const std::string fffd = "\xEF\xBF\xBD";
  const std::string pair = "\xF0\x9F\x98\x80";  // U+1F600
  struct Case {
    std::string json;
    std::string text;
  } cases[] = {
      {R"("a\ud800b")", "a" + fffd + "b"},
      {R"("\uDC00")", fffd},
      {R"("\ud800")", fffd},
      {R"("\ud83d\ude00")", pair},
      {R"("\ud83d\ud83d\ude00x")", fffd + pair + "x"},
      {R"("\ude00\ud83d")", fffd + fffd},
      {R"("\ud800\n")", fffd + "\n"},
      {R"("\\ud800")", "\\ud800"},  // an escaped backslash, then plain letters
      {R"("\"\ud800")", "\"" + fffd},
      {R"("\u00e9\u0041")", "\xC3\xA9" "A"},
  };
  for (const Case& c : cases) {
    auto value = parse_json("[" + c.json + "]");
    ASSERT_TRUE(value) << c.json;
    EXPECT_EQ((*value)[0].get<std::string>(), c.text) << c.json;
  }
  auto keyed = parse_json(R"({"k\udbff":1,"v":"\udfff"})");
  ASSERT_TRUE(keyed);
  EXPECT_EQ(dump_compact(*keyed), "{\"k" + fffd + "\":1,\"v\":\"" + fffd + "\"}");
  // A broken escape stays broken.
  EXPECT_FALSE(parse_json(R"(["\ud80"])"));
  EXPECT_FALSE(parse_json(R"(["\ud800)"));
}

// A part nested past the bound is left out, and the rest is read as it stands.
TEST(ParseJsonDroppingDeepValues, LeavesOutOnlyWhatIsTooDeep) {
  const auto nest = [](std::size_t levels, const std::string& open, const std::string& close) {
    std::string text;
    for (std::size_t i = 0; i < levels; ++i) text += open;
    text += "1";
    for (std::size_t i = 0; i < levels; ++i) text += close;
    return text;
  };
  const std::string arrays = nest(kMaxJsonDepth + 100, "[", "]");
  const std::string objects = nest(kMaxJsonDepth + 100, "{\"k\":", "}");
  // Below a value at the top, the levels that fit: the innermost kept one is left empty.
  const std::string kept_arrays = std::string(kMaxJsonDepth - 1, '[') + std::string(kMaxJsonDepth - 1, ']');
  std::string kept_objects;
  for (std::size_t i = 0; i < kMaxJsonDepth - 2; ++i) kept_objects += "{\"k\":";
  kept_objects += "{}" + std::string(kMaxJsonDepth - 2, '}');
  struct Case {
    const char* name;
    std::string text;
    std::string kept;
  } cases[] = {
      {"deep arrays in a member", R"({"command":"ls","x":)" + arrays + R"(,"y":2})",
       R"({"command":"ls","x":)" + kept_arrays + R"(,"y":2})"},
      {"deep objects in a member", R"({"x":)" + objects + R"(,"command":"ls"})",
       R"({"x":)" + kept_objects + R"(,"command":"ls"})"},
      {"deep arrays in a list", "[0," + arrays + ",2," + objects + "]",
       "[0," + kept_arrays + ",2," + kept_objects + "]"},
      {"within the bound, as parse_json reads it", R"({"a":[[1]],"b":"\ud800"})",
       "{\"a\":[[1]],\"b\":\"\xEF\xBF\xBD\"}"},
  };
  for (const Case& c : cases) {
    auto value = parse_json_dropping_deep_values(c.text);
    ASSERT_TRUE(value) << c.name;
    EXPECT_EQ(dump_compact(*value), c.kept) << c.name;
  }
  // Exactly the bound is kept whole.
  auto whole = parse_json_dropping_deep_values(nest(kMaxJsonDepth, "[", "]"));
  ASSERT_TRUE(whole);
  EXPECT_EQ(*whole, *parse_json(nest(kMaxJsonDepth, "[", "]")));
  auto kept = parse_json_dropping_deep_values(nest(kMaxJsonDepth + 1, "[", "]"));
  ASSERT_TRUE(kept);
  EXPECT_EQ(dump_compact(*kept), std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']'));
  // Text that is not JSON stays refused, however deep.
  for (const std::string& text : {std::string(1000000, '['), arrays + "]", "[" + arrays + "\0]"s, "{\"a\":" + arrays}) {
    EXPECT_FALSE(parse_json_dropping_deep_values(text));
  }
}

TEST(DumpCompact, EscapesEveryControlAndTheSeparatorsAndNothingElse) {
  const struct {
    const char* name;
    std::string text;
    std::string written;
  } cases[] = {
      {"C0 controls", "a\x1b[2J\r\n\t\x01", R"("a\u001b[2J\r\n\t\u0001")"},
      {"C1 controls", "\xc2\x80\xc2\x85\xc2\x9b\xc2\x9f", R"("\u0080\u0085\u009b\u009f")"},
      {"separators", "a\xe2\x80\xa8" "b\xe2\x80\xa9", R"("a\u2028b\u2029")"},
      {"neighbours stay UTF-8", "\xc2\xa0\xe2\x80\xa7\xe2\x80\xaa\xc3\xa9\x7f/",
       "\"\xc2\xa0\xe2\x80\xa7\xe2\x80\xaa\xc3\xa9\x7f/\""},
  };
  for (const auto& c : cases) {
    const Json value = c.text;
    EXPECT_EQ(dump_compact(value), c.written) << c.name;
    EXPECT_EQ(parse_json(dump_compact(value)), value) << c.name;
    // A key is written by the same rule.
    EXPECT_EQ(dump_compact(Json{{c.text, 1}}), "{" + c.written + ":1}") << c.name;
  }
}

}  // namespace
}  // namespace vesk
