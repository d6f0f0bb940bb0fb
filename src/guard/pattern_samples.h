// Sample texts that a guard pattern is meant to catch, derived from the pattern's own
// characters. Used by the lint to see whether an `unless` exempts everything.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesk {

// Texts the pattern should match, or an empty list when the walk meets anything it
// does not understand, nests deeper than 32 groups or would give more than 32 texts.
std::vector<std::string> derive_pattern_samples(std::string_view pattern, int depth);

// The members of a bracket class as inclusive ranges of characters, in written order.
struct ClassMembers {
  std::vector<std::pair<char32_t, char32_t>> ranges;
  bool contains(char32_t c) const;
};

// Walks `first` and then `second` (inclusive ranges, surrogates skipped) and returns,
// up to `count`, the characters that `members` does not contain.
std::vector<char32_t> next_class_char(std::pair<char32_t, char32_t> first, std::pair<char32_t, char32_t> second,
                                      const ClassMembers& members, std::size_t count);

}  // namespace vesk
