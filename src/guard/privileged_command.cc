#include "guard/privileged_command.h"

#include "platform/text.h"

namespace vesk {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// A byte after which a command may start: `^`'s alternatives in the pattern ("$(" ends
// in "(", so it needs no case of its own).
bool starts_command_after(char c) { return c == ';' || c == '&' || c == '|' || c == '(' || c == '\n' || c == '`'; }

// The scalar value at i of valid UTF-8, and its length in bytes.
char32_t decode_at(std::string_view text, std::size_t i, std::size_t* length) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
  unsigned char lead = byte(0);
  if (lead < 0x80) {
    *length = 1;
    return lead;
  }
  if (lead < 0xE0) {
    *length = 2;
    return (char32_t{lead & 0x1Fu} << 6) | (byte(1) & 0x3Fu);
  }
  if (lead < 0xF0) {
    *length = 3;
    return (char32_t{lead & 0x0Fu} << 12) | ((byte(1) & 0x3Fu) << 6) | (byte(2) & 0x3Fu);
  }
  *length = 4;
  return (char32_t{lead & 0x07u} << 18) | ((byte(1) & 0x3Fu) << 12) | ((byte(2) & 0x3Fu) << 6) | (byte(3) & 0x3Fu);
}

// `vesk` at i followed by `[ \t]+(trust|allow)\b`.
bool privileged_words_at(std::string_view text, std::size_t i) {
  if (text.substr(i, 4) != "vesk") return false;
  std::size_t j = i + 4;
  if (j >= text.size() || !is_blank(text[j])) return false;
  while (j < text.size() && is_blank(text[j])) ++j;
  std::string_view word = text.substr(j, 5);
  if (word != "trust" && word != "allow") return false;
  j += 5;
  if (j == text.size()) return true;
  std::size_t length = 0;
  return !is_pattern_word_char(decode_at(text, j, &length));
}

}  // namespace

// One pass over the characters, carrying what the pattern can have read before each:
//   at_command: `(^|[;&|(\n`]|\$\()[ \t]*` can end here;
//   in_word:    that, then `\S*`, can end here;
//   after_path: the character before is "/" and `\S*` reached it, so `(\S*/)` ends here.
// `vesk` may begin where at_command or after_path holds. Each `vesk` that can begin
// looks ahead over its own blanks only, so the whole is linear in the text's length.
SearchOutcome find_privileged_command(std::string_view text) {
  if (!is_valid_utf8(text)) return SearchOutcome::EngineError;
  bool at_command = true;
  bool in_word = true;
  bool after_path = false;
  for (std::size_t i = 0; i < text.size();) {
    if ((at_command || after_path) && text[i] == 'v' && privileged_words_at(text, i)) return SearchOutcome::Match;
    std::size_t length = 1;
    char32_t c = decode_at(text, i, &length);
    const bool space = is_pattern_space(c);
    after_path = c == U'/' && in_word;
    if (c < 0x80 && starts_command_after(static_cast<char>(c))) {
      at_command = true;
    } else if (!(c == U' ' || c == U'\t')) {
      at_command = false;
    }
    in_word = at_command || (!space && in_word);
    i += length;
  }
  return SearchOutcome::NoMatch;
}

}  // namespace vesk
