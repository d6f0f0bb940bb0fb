/*
 * Tests the sample walk on many small patterns, and checks its limits on nesting, sample count and
 * pattern length, along with how a negated class picks its characters.
 */
#include "guard/pattern_samples.h"

#include <gtest/gtest.h>

#include <chrono>

namespace vesk {
namespace {

using Samples = std::vector<std::string>;

TEST(DerivePatternSamples, Cases) {
  struct Case {
    const char* pattern;
    Samples samples;
  };
  // An empty list means the walk gave up. "[abcd][abcd][abcd]" would give 64 samples, more than
  // 32, so it also gives an empty list.
  const Case cases[] = {
      {"rm\\s+-rf", {"rm -rf"}},
      {"git\\s+add\\s+.*-A", {"git add -A", "git add x-A"}},
      {"(\\.env$|/\\.ssh/|id_rsa|\\.pem$)", {".env", "/.ssh/", "id_rsa", ".pem"}},
      {"a|b", {}},
      {"[ab]c?", {"a", "ac", "b", "bc"}},
      {"^x$", {"x"}},
      {"\\Ax\\b\\z", {"x"}},
      {"(?:ab|cd)e", {"abe", "cde"}},
      {"a{2}b", {"ab"}},
      {"a{0,2}b", {}},
      {"a{", {}},
      {"\\d\\w", {"0a"}},
      {"\\p", {}},
      {"\\", {}},
      {"\\.\\$", {".$"}},
      {"*a", {}},
      {"a+?", {}},
      {"a**", {}},
      {"(a", {}},
      {"[]a]", {}},
      {"[a-c]", {"a", "b", "c"}},
      {"[a-z]", {"a", "b", "c", "d"}},
      {"[z-a]", {}},
      {"[\\d]", {"0", "1", "2", "3"}},
      {"[\\s]", {" ", "\t"}},
      {"[\\S]", {}},
      {"[^a-c1]", {"d", "e", "f", "g"}},
      {"[^a-z0-8]", {"9"}},
      {"[^\\w]", {}},
      {"[x\\]", {}},
      {"x*", {"x"}},
      {"(a|)", {"a"}},
      {"a)b]c}", {"a)b]c}"}},
      {"\xC3\xA9.", {"\xC3\xA9x"}},
      {"\\\xC3\xA9", {}},
      {"\\-", {"-"}},
      {"[abcd][abcd][abcd]", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(derive_pattern_samples(c.pattern, 0), c.samples) << c.pattern;
}

TEST(DerivePatternSamples, DepthLimit) {
  // Thirty-two nested groups derive their innermost body at depth 32, which is still within the
  // limit. Thirty-four groups go past it.
  std::string shallow = std::string(32, '(') + "a" + std::string(32, ')');
  std::string deep = std::string(34, '(') + "a" + std::string(34, ')');
  EXPECT_EQ(derive_pattern_samples(shallow, 0), Samples{"a"});
  EXPECT_EQ(derive_pattern_samples(deep, 0), Samples{});
  // A starting depth above the limit fails before any item is read.
  EXPECT_EQ(derive_pattern_samples("a", 33), Samples{});
}

// A guard pattern can be as long as its configuration file. Every plain character
// must extend the samples in place: copying them per character takes minutes here.
TEST(DerivePatternSamples, LongPatternStaysLinear) {
  const std::string tail(200000, 'x');
  const auto started = std::chrono::steady_clock::now();
  // Five two-way classes give exactly 32 samples, the most allowed. Each of them then gets 200000
  // plain characters appended in place.
  Samples samples = derive_pattern_samples("[ab][ab][ab][ab][ab]" + tail, 0);
  const auto elapsed = std::chrono::steady_clock::now() - started;
  ASSERT_EQ(samples.size(), 32u);
  EXPECT_EQ(samples.front(), "aaaaa" + tail);
  EXPECT_EQ(samples.back(), "bbbbb" + tail);
  EXPECT_LT(elapsed, std::chrono::seconds(10));
}

TEST(NextClassChar, SkipsMembersAndStopsAtCount) {
  // Members a–y leave only z in the first range, so the walk moves on to 0 and 1.
  ClassMembers members{{{U'a', U'y'}}};
  EXPECT_EQ(next_class_char({U'a', U'z'}, {U'0', U'9'}, members, 3), (std::vector<char32_t>{U'z', U'0', U'1'}));
  ClassMembers surrogates{};
  // The surrogates between the two ends of the first range are skipped, so 0xD7FF is followed
  // directly by 0xE000.
  EXPECT_EQ(next_class_char({0xD7FF, 0xE000}, {U'0', U'0'}, surrogates, 3),
            (std::vector<char32_t>{0xD7FF, 0xE000, U'0'}));
}

}  // namespace
}  // namespace vesk
