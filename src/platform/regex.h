// The one regular-expression engine: case-sensitive, Unicode-aware patterns, an
// unanchored search, and a bounded amount of work per search.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace vesk {

// A compiled pattern. `\b`, `\s` and `\w` follow Unicode; without the multi-line
// flag, `$` matches only at the very end of the text (never before a final newline).
class Regex {
 public:
  // The error is the engine's own text, e.g. "missing closing parenthesis".
  static Result<Regex> compile(std::string_view pattern);

  // True when the pattern matches anywhere in the text. A search that exceeds the
  // work limit (a runaway pattern), or any other engine error, counts as no match.
  bool search(std::string_view text) const;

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

}  // namespace vesk
