// The Unicode tables behind `to_unicode_lower` (generated: see tools/lower_case_table.py).
// Every table is sorted by code point.
#pragma once

#include <cstddef>

namespace vesk {

// A character whose lower case is one other character.
struct LowerCasePair {
  char32_t code;
  char32_t lower;
};

// A character whose lower case is several characters; unused places are 0.
struct LowerCaseExpansion {
  char32_t code;
  char32_t lower[3];
};

struct CodeRange {
  char32_t first;
  char32_t last;
};

extern const LowerCasePair kLowerCasePairs[];
extern const std::size_t kLowerCasePairCount;
extern const LowerCaseExpansion kLowerCaseExpansions[];
extern const std::size_t kLowerCaseExpansionCount;
// Case-ignorable characters (cased ones among them included), which the final-sigma rule skips.
extern const CodeRange kCaseIgnorableRanges[];
extern const std::size_t kCaseIgnorableRangeCount;
// Cased characters that are not case-ignorable.
extern const CodeRange kCasedLetterRanges[];
extern const std::size_t kCasedLetterRangeCount;

}  // namespace vesk
