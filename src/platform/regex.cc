/*
 * Wraps PCRE2: patterns compile with UTF and Unicode-property options, and each search reports a
 * match, a miss or an engine error. Searches go through run_search with one of two process-wide
 * match contexts, one bounded and one with the largest limits. The character predicates answer
 * ASCII inline and ask cached one-character patterns for everything else.
 */
#include "platform/regex.h"

#include <pcre2.h>

#include <optional>

#include "platform/text.h"

namespace vesk {
namespace {

// UTF makes patterns and subjects UTF-8; UCP makes \b, \d, \s and \w use Unicode properties
// instead of ASCII only.
constexpr uint32_t kCompileOptions = PCRE2_UTF | PCRE2_UCP;

// Bounds on one search, so that no pattern (nested quantifiers over a long
// command) can hold the hook road: about a million backtracking steps.
constexpr uint32_t kMatchLimit = 1000000;
constexpr uint32_t kDepthLimit = 10000;

// A negative return means the code is unknown or the buffer was too small, so a fixed fallback
// text is used.
std::string error_text(int code) {
  PCRE2_UCHAR buffer[256];
  int n = pcre2_get_error_message(code, buffer, sizeof buffer);
  if (n < 0) return "unknown regular expression error";
  return std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
}

// If creation fails, context stays null and pcre2_match then runs with the engine's default
// limits.
struct MatchContext {
  pcre2_match_context* context = nullptr;
  MatchContext(uint32_t match_limit, uint32_t depth_limit, uint32_t heap_limit_kib) {
    context = pcre2_match_context_create(nullptr);
    if (context != nullptr) {
      pcre2_set_match_limit(context, match_limit);
      pcre2_set_depth_limit(context, depth_limit);
      pcre2_set_heap_limit(context, heap_limit_kib);
    }
  }
  ~MatchContext() { pcre2_match_context_free(context); }
};

pcre2_match_context* match_context() {
  // Built once on first call, so every bounded search shares this one context until exit.
  static MatchContext shared(kMatchLimit, kDepthLimit, 20000000);
  return shared.context;
}

pcre2_match_context* unlimited_match_context() {
  constexpr uint32_t kMost = UINT32_MAX;
  static MatchContext shared(kMost, kMost, kMost);
  return shared.context;
}

SearchOutcome run_search(const pcre2_code* code, std::string_view text, pcre2_match_context* context) {
  // One ovector pair is enough because only whether a match exists is reported.
  pcre2_match_data* data = pcre2_match_data_create(1, nullptr);
  if (data == nullptr) return SearchOutcome::EngineError;
  int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0, data, context);
  pcre2_match_data_free(data);
  // Zero also counts as a match; it means the ovector was too small. Any other negative code, such
  // as a hit limit or invalid UTF-8 in the text, becomes EngineError.
  if (rc >= 0) return SearchOutcome::Match;
  if (rc == PCRE2_ERROR_NOMATCH) return SearchOutcome::NoMatch;
  return SearchOutcome::EngineError;
}

}  // namespace

struct Regex::Code {
  pcre2_code* code = nullptr;
  ~Code() { pcre2_code_free(code); }
};

Regex::Regex(std::unique_ptr<Code> code) : code_(std::move(code)) {}
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;
Regex::~Regex() = default;

Result<Regex> Regex::compile(std::string_view pattern, DollarEnd dollar) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  // Without PCRE2_DOLLAR_ENDONLY the engine lets $ match before one line feed that ends the text,
  // which is the EndOrFinalLineFeed case.
  const uint32_t options = kCompileOptions | (dollar == DollarEnd::VeryEnd ? PCRE2_DOLLAR_ENDONLY : 0u);
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options, &error,
                                   &offset, nullptr);
  if (code == nullptr) return fail(error_text(error));
  auto owned = std::make_unique<Code>();
  owned->code = code;
  return Regex(std::move(owned));
}

SearchOutcome Regex::search(std::string_view text) const { return run_search(code_->code, text, match_context()); }

SearchOutcome Regex::search_without_limits(std::string_view text) const {
  return run_search(code_->code, text, unlimited_match_context());
}

namespace {

// One character class of the engine, compiled on first use, for characters outside ASCII.
class CharacterClass {
 public:
  explicit CharacterClass(const char* pattern) {
    if (auto compiled = Regex::compile(pattern)) regex_.emplace(std::move(*compiled));
  }
  bool contains(char32_t c) const {
    // Surrogates and values past U+10FFFF have no UTF-8 form, and a class that failed to compile
    // answers false for everything.
    if (!regex_ || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    std::string encoded;
    append_utf8(encoded, c);
    return regex_->search(encoded) == SearchOutcome::Match;
  }

 private:
  std::optional<Regex> regex_;
};

bool is_ascii_alphanumeric(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

bool is_unicode_alphanumeric(char32_t c) {
  if (c < 0x80) return is_ascii_alphanumeric(c);
  // Anchored with \A and \z, so the single encoded character must be the whole subject.
  static const CharacterClass alphanumeric("\\A[\\p{Alphabetic}\\p{N}]\\z");
  return alphanumeric.contains(c);
}

bool is_pattern_space(char32_t c) {
  // ASCII white space is the blank plus tab, line feed, vertical tab, form feed and carriage
  // return.
  if (c < 0x80) return c == U' ' || (c >= U'\t' && c <= U'\r');
  // The engine's horizontal and vertical spaces: the next-line control and the Mongolian
  // vowel separator count, unlike in the Unicode separator category.
  return c == 0x0085 || c == 0x00A0 || c == 0x1680 || c == 0x180E || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_pattern_word_char(char32_t c) {
  // Below 0x80 the engine's \w is letters, digits and underscore, so no pattern is run.
  if (c < 0x80) return c == U'_' || is_ascii_alphanumeric(c);
  static const CharacterClass word("\\A\\w\\z");
  return word.contains(c);
}

}  // namespace vesk
