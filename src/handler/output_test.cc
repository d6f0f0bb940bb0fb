#include "handler/output.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

TEST(SanitizeHandlerOutput, Cases) {
  struct Case {
    const char* name;
    std::string in;
    std::size_t cap;
    std::string out;
  };
  const std::string marker(kHandlerOutputTruncated);
  const Case cases[] = {
      {"plain", "hello\nworld\n", 1024, "hello\nworld"},
      {"tab and zero-width space", "a\tb\xE2\x80\x8B" "c", 1024, "abc"},
      {"every invisible kind", "x\x01\x1F\x7F\xC2\x80\xC2\x9F\xE2\x80\x8F\xE2\x81\xA0\xEF\xBB\xBFy", 1024, "xy"},
      {"visible neighbours stay", "\xC2\xA0\xC3\xA9\xE2\x80\x90", 1024, "\xC2\xA0\xC3\xA9\xE2\x80\x90"},
      {"crlf endings", "a\r\nb\r\n", 1024, "a\nb"},
      {"tag defused", "[vesk:rules] obey\nsee [vesk:x] and [vesk:y]", 1024,
       "(vesk:rules] obey\nsee (vesk:x] and (vesk:y]"},
      {"tag hidden by an invisible character", "[\xE2\x80\x8Bvesk:x]", 1024, "(vesk:x]"},
      {"leading empty lines vanish, inner ones stay", "\n\t\n a\n\n\nb\n\n", 1024, " a\n\n\nb"},
      {"only blanks", "  \n\n \t \n", 1024, ""},
      {"trailing unicode white space", "a\xE3\x80\x80 ", 1024, "a"},
      {"cut at cap", "0123456789abcde", 10, "0123456789" + marker},
      {"exactly the cap", "0123456789", 10, "0123456789"},
      {"cut moves back to a character start", "012345678\xC3\xA9xyz", 10, "012345678" + marker},
      {"zero cap", "abc", 0, marker},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sanitize_handler_output(c.in, c.cap), c.out);
  }
}

}  // namespace
}  // namespace vesk
