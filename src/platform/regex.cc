#include "platform/regex.h"

#include <pcre2.h>

#include <optional>

#include "platform/text.h"

namespace vesk {
namespace {

constexpr uint32_t kCompileOptions = PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY;

// Bounds on one search, so that no pattern (nested quantifiers over a long
// command) can hold the hook road: about a million backtracking steps.
constexpr uint32_t kMatchLimit = 1000000;
constexpr uint32_t kDepthLimit = 10000;

std::string error_text(int code) {
  PCRE2_UCHAR buffer[256];
  int n = pcre2_get_error_message(code, buffer, sizeof buffer);
  if (n < 0) return "unknown regular expression error";
  return std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
}

struct MatchContext {
  pcre2_match_context* context = nullptr;
  MatchContext() {
    context = pcre2_match_context_create(nullptr);
    if (context != nullptr) {
      pcre2_set_match_limit(context, kMatchLimit);
      pcre2_set_depth_limit(context, kDepthLimit);
    }
  }
  ~MatchContext() { pcre2_match_context_free(context); }
};

pcre2_match_context* match_context() {
  static MatchContext shared;
  return shared.context;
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

Result<Regex> Regex::compile(std::string_view pattern) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), kCompileOptions,
                                   &error, &offset, nullptr);
  if (code == nullptr) return fail(error_text(error));
  auto owned = std::make_unique<Code>();
  owned->code = code;
  return Regex(std::move(owned));
}

bool Regex::search(std::string_view text) const {
  pcre2_match_data* data = pcre2_match_data_create(1, nullptr);
  if (data == nullptr) return false;
  int rc = pcre2_match(code_->code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0, data,
                       match_context());
  pcre2_match_data_free(data);
  return rc >= 0;
}

bool is_unicode_alphanumeric(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
  static const std::optional<Regex> alphanumeric = [] {
    auto r = Regex::compile("\\A[\\p{Alphabetic}\\p{N}]\\z");
    return r ? std::optional<Regex>(std::move(*r)) : std::nullopt;
  }();
  if (!alphanumeric) return false;
  std::string encoded;
  append_utf8(encoded, c);
  return alphanumeric->search(encoded);
}

}  // namespace vesk
