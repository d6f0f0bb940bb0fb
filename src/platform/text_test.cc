#include "platform/text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

namespace vesk {
namespace {

TEST(SplitLines, EachLineEnding) {
  struct Case {
    std::string text;
    std::vector<std::string_view> text_file;
    std::vector<std::string_view> line_feed;
  };
  const Case cases[] = {
      {"", {}, {""}},
      {"a", {"a"}, {"a"}},
      {"a\n", {"a"}, {"a", ""}},
      {"a\r\nb\n", {"a", "b"}, {"a\r", "b", ""}},
      {"a\r\r\nb", {"a\r", "b"}, {"a\r\r", "b"}},  // only one carriage return goes
      {"a\n\nb\r", {"a", "", "b\r"}, {"a", "", "b\r"}},
      {"\n", {""}, {"", ""}},
      {"\r", {"\r"}, {"\r"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(split_lines(c.text, LineEnding::TextFile), c.text_file) << c.text;
    EXPECT_EQ(split_lines(c.text, LineEnding::LineFeed), c.line_feed) << c.text;
  }
}

TEST(TrimEndWhiteSpace, Cases) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"", ""},
      {"abc", "abc"},
      {"abc \t\n\r\v\f", "abc"},
      {"  lead", "  lead"},
      {"abc\xC2\xA0", "abc"},                  // no-break space
      {"abc\xE3\x80\x80\xE2\x80\xA8 ", "abc"},  // ideographic space, line separator
      {"abc\xE2\x80\x8B", "abc\xE2\x80\x8B"},   // zero-width space is not white space
      {"caf\xC3\xA9\n", "caf\xC3\xA9"},
      {" \n ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_end_white_space(c.in), c.out) << c.in;
  // Every character after a letter goes exactly when it is white space.
  for (char32_t c = 1; c < 0x110000; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    std::string text = "a";
    append_utf8(text, c);
    ASSERT_EQ(trim_end_white_space(text), is_white_space(c) ? "a" : text) << std::hex << static_cast<unsigned>(c);
  }
}

TEST(Utf8CutPoint, NeverSplitsACharacter) {
  const std::string text = "a\xC3\xA9\xE2\x82\xAC";  // a, é (2 bytes), € (3 bytes)
  const std::size_t expected[] = {0, 1, 1, 3, 3, 3, 6, 6};
  for (std::size_t limit = 0; limit < 8; ++limit) EXPECT_EQ(utf8_cut_point(text, limit), expected[limit]) << limit;
  EXPECT_EQ(utf8_cut_point("\xC3\xA9", 1), 0u);
}

TEST(ToUnicodeLower, FullMappingsAndFinalSigma) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"", ""},
      {"HOOK hook", "hook hook"},
      {"\xC3\x89" "COLE", "\xC3\xA9" "cole"},                                      // É: Latin-1
      {"\xD0\x94\xD0\x9E\xD0\x9A", "\xD0\xB4\xD0\xBE\xD0\xBA"},                    // Cyrillic
      {"\xC7\x85", "\xC7\x86"},                                                    // title-case digraph
      {"\xE2\x92\xB6", "\xE2\x93\x90"},                                            // circled A (a symbol)
      {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},                                    // Deseret, four bytes
      {"\xC4\xB0st", "i\xCC\x87st"},                                               // dotted I lowers to two characters
      {"\xCE\x9F\xCE\xA3", "\xCE\xBF\xCF\x82"},                                    // sigma ending a word
      {"\xCE\xA3", "\xCF\x83"},                                                    // sigma alone
      {"\xCE\xA3\xCE\x91", "\xCF\x83\xCE\xB1"},                                    // sigma starting a word
      {"\xCE\x91\xCE\xA3 \xCE\xA3\xCE\x91", "\xCE\xB1\xCF\x82 \xCF\x83\xCE\xB1"},  // word end, then word start
      {"\xCE\x91\xCE\xA3'", "\xCE\xB1\xCF\x82'"},                                  // apostrophe is case-ignorable
      {"\xCE\x91\xCE\xA3'\xCE\x91", "\xCE\xB1\xCF\x83'\xCE\xB1"},                  // ...so a letter after it counts
      {"a\xFF" "B", "a\xEF\xBF\xBD" "b"},                                          // invalid byte
  };
  for (const auto& c : cases) EXPECT_EQ(to_unicode_lower(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace vesk

namespace vesk {
namespace {

TEST(Utf8CodePoints, RoundTripAndLossyDecode) {
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  std::u32string points = decode_utf8(text);
  EXPECT_EQ(points, (std::u32string{U'a', 0xE9, 0x20AC, 0x1F600}));
  std::string back;
  for (char32_t c : points) append_utf8(back, c);
  EXPECT_EQ(back, text);
  EXPECT_EQ(decode_utf8("a\xFF" "b"), (std::u32string{U'a', 0xFFFD, U'b'}));
}

// Category Cf, checked at the edges of its ranges: the characters just outside render.
TEST(IsFormatCharacter, EdgesOfTheCategory) {
  const std::pair<char32_t, bool> cases[] = {
      {0x0000, false},  {U'a', false},    {0x00AC, false},  {0x00AD, true},   {0x00AE, false},  {0x05FF, false},
      {0x0600, true},   {0x0605, true},   {0x0606, false},  {0x061C, true},   {0x180E, true},   {0x200A, false},
      {0x200B, true},   {0x200D, true},   {0x200F, true},   {0x2010, false},  {0x2029, false},  {0x202A, true},
      {0x202E, true},   {0x202F, false},  {0x205F, false},  {0x2060, true},   {0x2064, true},   {0x2065, false},
      {0x2066, true},   {0x206F, true},   {0x2070, false},  {0xFE0F, false},  {0xFEFF, true},   {0xFFF8, false},
      {0xFFF9, true},   {0xFFFB, true},   {0xFFFC, false},  {0x110BD, true},  {0x1342F, false}, {0x13430, true},
      {0x1343F, true},  {0x13440, false}, {0x1D173, true},  {0x1D17A, true},  {0x1D17B, false}, {0xE0000, false},
      {0xE0001, true},  {0xE0002, false}, {0xE001F, false}, {0xE0020, true},  {0xE007F, true},  {0xE0080, false},
      {0xE0100, false}, {0x10FFFF, false},
  };
  for (const auto& [c, format] : cases) EXPECT_EQ(is_format_character(c), format) << std::hex << static_cast<std::uint32_t>(c);
}

TEST(TrimWhiteSpace, BothEnds) {
  EXPECT_EQ(trim_white_space("\xE3\x80\x80 \tab c\n\xC2\xA0"), "ab c");
  EXPECT_EQ(trim_start_white_space(" \xC2\xA0x "), "x ");
  EXPECT_EQ(trim_white_space(" \n"), "");
}

TEST(EscapeControlCharacters, EveryControlShowsOnOneLine) {
  // A terminal reads ESC and the C1 CSI as the start of a command; neither may reach it raw.
  EXPECT_EQ(escape_control_characters("\x1b[2K\rok\n\tx\x7f\xC2\x9B" "1m"), "\\u{1b}[2K\\rok\\n\\tx\\u{7f}\\u{9b}1m");
  // Printable text beyond ASCII stays, the no-break space (U+00A0) included.
  EXPECT_EQ(escape_control_characters("caf\xC3\xA9\xC2\xA0" "a\\b\""), "caf\xC3\xA9\xC2\xA0" "a\\b\"");
  EXPECT_EQ(escape_control_characters("a\\b\"", true), "a\\\\b\\\"");
  // The separators that some readers break lines at, beside their neighbours U+2027 and U+202A.
  EXPECT_EQ(escape_control_characters("a\xE2\x80\xA8" "b\xE2\x80\xA9" "c\xE2\x80\xA7\xE2\x80\xAA\xE2\x80"),
            "a\\u{2028}b\\u{2029}c\xE2\x80\xA7\xE2\x80\xAA\xE2\x80");
  for (std::string_view name : {"\x1b[2K", "a\xC2\x85" "b", "a\xE2\x80\xA8" "b", "a\xE2\x80\xA9", "\t", "x\x7f"}) {
    EXPECT_FALSE(is_printable_line(name)) << name;
    EXPECT_TRUE(is_printable_line(escape_control_characters(name))) << name;
  }
}

// The standard alphabet with padding, every length of the last group, and every byte
// value; decoding refuses what encoding never gives.
TEST(Base64, RoundTripAndRefusals) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xff\xfe/", "//4v"},
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(encode_base64(bytes), text);
    EXPECT_EQ(decode_base64(text), bytes);
  }
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  EXPECT_EQ(decode_base64(encode_base64(all)), all);
  for (const char* bad : {"Zg=", "Zg", "Z===", "Zg==Zg==", "Zm9v!A==", "Zg=a", "=Zg="}) {
    EXPECT_EQ(decode_base64(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace vesk
