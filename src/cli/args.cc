/*
 * Defines ArgReader's option-value reads and the two error wordings for a word a command does not
 * take.
 */
#include "cli/args.h"

#include "platform/text.h"

namespace vesk {

Result<std::string> ArgReader::value_of(std::string_view option) {
  // When the option was the last word, nothing is taken and the error names the option.
  if (!more()) return fail(format_text("{} requires a value", {option}));
  return take();
}

Status ArgReader::value_into(std::string_view option, std::optional<std::string>& out) {
  auto value = value_of(option);
  // On failure `out` keeps its earlier value, so a repeated option stays as before.
  if (!value) return fail(std::move(value.error()));
  out = std::move(*value);
  return {};
}

std::optional<std::string> ArgReader::value_if_any() {
  if (!more()) return std::nullopt;
  return take();
}

std::string unexpected_argument(std::string_view word) { return format_text("unexpected argument `{}`", {word}); }

std::string unknown_option(std::string_view word) { return format_text("unknown option `{}`", {word}); }

}  // namespace vesk
