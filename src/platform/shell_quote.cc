#include "platform/shell_quote.h"

namespace vesk {
namespace {

bool stays_bare(std::string_view word, std::string_view bare_punctuation) {
  if (word.empty()) return false;
  for (char c : word) {
    bool alphanumeric = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!alphanumeric && bare_punctuation.find(c) == std::string_view::npos) return false;
  }
  return true;
}

}  // namespace

std::string shell_quote(std::string_view word, std::string_view bare_punctuation) {
  if (stays_bare(word, bare_punctuation)) return std::string(word);
  std::string out = "'";
  for (char c : word) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

}  // namespace vesk
