/*
 * Quotes one word for a POSIX shell and reads such words back. shell_quote leaves a word bare only
 * when stays_bare accepts every byte, else wraps it in single quotes; shell_unquote joins bare
 * bytes, backslash-escaped bytes and single-quoted runs.
 */
#include "platform/shell_quote.h"

namespace vesk {
namespace {

bool stays_bare(std::string_view word, std::string_view bare_punctuation) {
  // An empty word is quoted as '' so it does not vanish from the command.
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
      // A quote cannot appear inside single quotes, so close, escape it, reopen: it's becomes
      // 'it'\''s'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

std::string shell_quote_path(std::string_view path) { return shell_quote(path, "/._-+,:@%="); }

std::optional<std::string> shell_unquote(std::string_view word) {
  std::string out;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (word[i] == '\\') {
      // A trailing backslash has nothing to escape.
      if (++i == word.size()) return std::nullopt;
      out += word[i];
    } else if (word[i] == '\'') {
      // Inside single quotes every byte, backslash included, is literal up to the next quote.
      const std::size_t end = word.find('\'', i + 1);
      if (end == std::string_view::npos) return std::nullopt;
      out += word.substr(i + 1, end - i - 1);
      i = end;
    } else {
      out += word[i];
    }
  }
  return out;
}

}  // namespace vesk
