// The one regular-expression engine: case-sensitive, Unicode-aware patterns, an
// unanchored search, and a bounded amount of work per search.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace vesk {

// What one search found. An engine error (the work limit that stops a runaway pattern,
// or a text that is not UTF-8) is neither: the caller decides which side it falls on.
enum class SearchOutcome { NoMatch, Match, EngineError };

// Where `$` matches without the multi-line flag.
enum class DollarEnd {
  VeryEnd,             // only at the very end of the text, never before a final newline
  EndOrFinalLineFeed,  // at the very end, and before a line feed that ends the text
};

// A compiled pattern. `\b`, `\s` and `\w` follow Unicode; without the multi-line
// flag, `$` matches where `DollarEnd` says (by default only at the very end).
class Regex {
 public:
  // The error is the engine's own text, e.g. "missing closing parenthesis".
  static Result<Regex> compile(std::string_view pattern, DollarEnd dollar = DollarEnd::VeryEnd);

  // Whether the pattern matches anywhere in the text, within a bounded amount of work.
  SearchOutcome search(std::string_view text) const;

  // The same search with no bound on the work: only for short texts, where a test
  // compares another matcher with the engine's own answer.
  SearchOutcome search_without_limits(std::string_view text) const;

  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;
  ~Regex();

 private:
  struct Code;
  explicit Regex(std::unique_ptr<Code> code);
  std::unique_ptr<Code> code_;
};

// Unicode tables of the engine: a letter or other alphabetic character, or a numeric one.
bool is_unicode_alphanumeric(char32_t c);

// The characters of the engine's `\s` (white space) and `\w` (word characters, which
// decide `\b`), for a matcher that must agree with a pattern.
bool is_pattern_space(char32_t c);
bool is_pattern_word_char(char32_t c);

}  // namespace vesk
