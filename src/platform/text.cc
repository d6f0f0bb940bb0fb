#include "platform/text.h"

#include <cstdint>
#include <cstring>

#include <algorithm>
#include <iterator>

#include "platform/lower_case_table.h"

namespace vesk {
namespace {

// Checks the sequence starting at i. Returns its length when valid; otherwise 0 and
// sets `bad` to the length of the maximal invalid prefix (at least 1), which is
// what one U+FFFD replaces.
std::size_t utf8_sequence_length(std::string_view s, std::size_t i, std::size_t* bad = nullptr) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = byte(i);
  if (c < 0x80) return 1;
  std::size_t n;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    if (bad) *bad = 1;
    return 0;
  }
  for (std::size_t k = 1; k < n; ++k) {
    unsigned char min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
    if (i + k >= s.size() || byte(i + k) < min || byte(i + k) > max) {
      if (bad) *bad = k;
      return 0;
    }
  }
  return n;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    // Long texts (ledgers, logs) are mostly ASCII: skip eight such bytes at a time.
    if (i + 8 <= bytes.size()) {
      std::uint64_t word;
      std::memcpy(&word, bytes.data() + i, 8);
      if ((word & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    std::size_t n = utf8_sequence_length(bytes, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

namespace {

constexpr std::string_view kBase64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

std::string encode_base64(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 3; ++k) {
      group = (group << 8) | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
    }
    for (std::size_t k = 0; k < 4; ++k) {
      out.push_back(k <= n ? kBase64Alphabet[(group >> (18 - 6 * k)) & 0x3F] : '=');
    }
  }
  return out;
}

std::optional<std::string> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    std::uint32_t group = 0;
    std::size_t padding = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const char c = text[i + k];
      std::uint32_t value = 0;
      if (c == '=') {
        // Padding only at the very end, and at most two.
        if (i + 4 != text.size() || k < 2) return std::nullopt;
        ++padding;
      } else {
        if (padding != 0) return std::nullopt;
        const std::size_t at = kBase64Alphabet.find(c);
        if (at == std::string_view::npos) return std::nullopt;
        value = static_cast<std::uint32_t>(at);
      }
      group = (group << 6) | value;
    }
    for (std::size_t k = 0; k < 3 - padding; ++k) out.push_back(static_cast<char>((group >> (16 - 8 * k)) & 0xFF));
  }
  return out;
}

std::string to_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t bad = 1;
    std::size_t n = utf8_sequence_length(bytes, i, &bad);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      i += bad;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::u32string decode_utf8(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  for (std::size_t i = 0; i < text.size();) {
    std::size_t bad = 1;
    std::size_t n = utf8_sequence_length(text, i, &bad);
    if (n == 0) {
      out.push_back(U'\uFFFD');
      i += bad;
      continue;
    }
    char32_t c = n == 1 ? byte(i) : n == 2 ? byte(i) & 0x1F : n == 3 ? byte(i) & 0x0F : byte(i) & 0x07;
    for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (byte(i + k) & 0x3F);
    out.push_back(c);
    i += n;
  }
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

bool is_printable_line(std::string_view text) {
  for (char32_t c : decode_utf8(text)) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029) return false;
  }
  return true;
}

std::string format_text(std::string_view pattern, const std::vector<std::string_view>& args) {
  std::string out;
  out.reserve(pattern.size() + 64);
  std::size_t next = 0;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '{' && i + 1 < pattern.size() && pattern[i + 1] == '}' && next < args.size()) {
      out.append(args[next++]);
      ++i;
    } else {
      out.push_back(pattern[i]);
    }
  }
  return out;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

namespace {

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Byte length of the white space character that ends at `end`, or 0, matched on its
// bytes: ASCII, then U+0085 and U+00A0 (two bytes), then U+1680, U+2000 to U+200A,
// U+2028, U+2029, U+202F, U+205F and U+3000 (three bytes). Trimming a long run of
// white space costs a few comparisons per character.
std::size_t space_before(std::string_view text, std::size_t end) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char last = byte(end - 1);
  if (last < 0x80) return (last >= 0x09 && last <= 0x0D) || last == 0x20 ? 1 : 0;
  if (end < 2) return 0;
  const unsigned char middle = byte(end - 2);
  if (middle == 0xC2) return last == 0x85 || last == 0xA0 ? 2 : 0;
  if (end < 3) return 0;
  switch (byte(end - 3)) {
    case 0xE1:
      return middle == 0x9A && last == 0x80 ? 3 : 0;
    case 0xE2:
      if (middle == 0x80 && (last <= 0x8A || last == 0xA8 || last == 0xA9 || last == 0xAF)) return 3;
      return middle == 0x81 && last == 0x9F ? 3 : 0;
    case 0xE3:
      return middle == 0x80 && last == 0x80 ? 3 : 0;
    default:
      return 0;
  }
}

}  // namespace

std::string_view trim_end_white_space(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    const std::size_t n = space_before(text, end);
    if (n == 0) break;
    end -= n;
  }
  return text.substr(0, end);
}

namespace {

// Byte length of the white space character that starts at `begin`, or 0.
std::size_t space_at(std::string_view text, std::size_t begin) {
  unsigned char b = static_cast<unsigned char>(text[begin]);
  std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  if (begin + n > text.size()) return 0;
  std::u32string c = decode_utf8(text.substr(begin, n));
  return c.size() == 1 && is_white_space(c[0]) ? n : 0;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) { return trim_start_white_space(trim_end_white_space(text)); }

std::string_view trim_start_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t n = space_at(text, begin);
    if (n == 0) break;
    begin += n;
  }
  return text.substr(begin);
}

std::size_t utf8_cut_point(std::string_view text, std::size_t limit) {
  std::size_t k = std::min(limit, text.size());
  while (k > 0 && k < text.size() && is_continuation(static_cast<unsigned char>(text[k]))) --k;
  return k;
}

std::vector<std::string_view> split_whitespace_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t start = std::string_view::npos;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t blank = space_at(text, i);
    if (blank > 0) {
      if (start != std::string_view::npos) words.push_back(text.substr(start, i - start));
      start = std::string_view::npos;
      i += blank;
    } else {
      if (start == std::string_view::npos) start = i;
      ++i;
    }
  }
  if (start != std::string_view::npos) words.push_back(text.substr(start));
  return words;
}

std::string to_ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::vector<std::string_view> split_lines(std::string_view text, LineEnding ending) {
  std::vector<std::string_view> lines;
  if (ending == LineEnding::TextFile && text.empty()) return lines;
  while (true) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) {
      lines.push_back(text);
      return lines;
    }
    std::string_view line = text.substr(0, end);
    if (ending == LineEnding::TextFile && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    text.remove_prefix(end + 1);
    if (ending == LineEnding::TextFile && text.empty()) return lines;
  }
}

std::string escape_control_characters(std::string_view text, bool escape_quotes) {
  static constexpr char kHex[] = "0123456789abcdef";
  auto append_code = [](std::string& out, unsigned char code) {
    out += "\\u{";
    out += kHex[code >> 4];
    out += kHex[code & 0xf];
    out += '}';
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if ((c == '\\' || c == '"') && escape_quotes) {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte == 0x7f) {
      append_code(out, byte);
    } else if (byte == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      // A C1 control, U+0080 to U+009F, as UTF-8.
      append_code(out, static_cast<unsigned char>(text[++i]));
    } else if (byte == 0xe2 && i + 2 < text.size() && text[i + 1] == '\x80' &&
               (text[i + 2] == '\xa8' || text[i + 2] == '\xa9')) {
      // The line and paragraph separators, U+2028 and U+2029, which some readers take for line breaks.
      out += text[i + 2] == '\xa8' ? "\\u{2028}" : "\\u{2029}";
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::string join_text(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.append(separator);
    out.append(parts[i]);
  }
  return out;
}

void append_all(std::vector<std::string>& out, std::vector<std::string> more) {
  out.insert(out.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

namespace {

bool in_ranges(const CodeRange* ranges, std::size_t count, char32_t c) {
  const CodeRange* end = ranges + count;
  const CodeRange* it = std::upper_bound(ranges, end, c, [](char32_t v, const CodeRange& r) { return v < r.first; });
  return it != ranges && c <= (it - 1)->last;
}

// The general category Cf (Format) of Unicode 17.0, sorted: the characters that have no
// glyph of their own and steer how others are shown, joined, ordered or read.
constexpr CodeRange kFormatRanges[] = {
    {0x00AD, 0x00AD},    // soft hyphen
    {0x0600, 0x0605},    // Arabic number signs
    {0x061C, 0x061C},    // Arabic letter mark
    {0x06DD, 0x06DD},    // Arabic end of ayah
    {0x070F, 0x070F},    // Syriac abbreviation mark
    {0x0890, 0x0891},    // Arabic pound and piastre marks above
    {0x08E2, 0x08E2},    // Arabic disputed end of ayah
    {0x180E, 0x180E},    // Mongolian vowel separator
    {0x200B, 0x200F},    // zero-width space, non-joiner and joiner; left-to-right and right-to-left marks
    {0x202A, 0x202E},    // bidirectional embeddings and overrides
    {0x2060, 0x2064},    // word joiner, invisible operators
    {0x2066, 0x206F},    // bidirectional isolates, deprecated shaping controls
    {0xFEFF, 0xFEFF},    // zero-width no-break space (byte-order mark)
    {0xFFF9, 0xFFFB},    // interlinear annotation controls
    {0x110BD, 0x110BD},  // Kaithi number sign
    {0x110CD, 0x110CD},  // Kaithi number sign above
    {0x13430, 0x1343F},  // Egyptian hieroglyph format controls
    {0x1BCA0, 0x1BCA3},  // shorthand format controls
    {0x1D173, 0x1D17A},  // musical symbol beam, tie, slur and phrase controls
    {0xE0001, 0xE0001},  // language tag
    {0xE0020, 0xE007F},  // tag characters
};

bool is_case_ignorable(char32_t c) { return in_ranges(kCaseIgnorableRanges, kCaseIgnorableRangeCount, c); }
bool is_cased_letter(char32_t c) { return in_ranges(kCasedLetterRanges, kCasedLetterRangeCount, c); }

// A capital sigma at `i` ends a word when the nearest character before it that is not
// case-ignorable is cased, and no cased character follows past case-ignorable ones.
bool ends_word(const std::u32string& chars, std::size_t i) {
  std::size_t j = i;
  while (j > 0 && is_case_ignorable(chars[j - 1])) --j;
  if (j == 0 || !is_cased_letter(chars[j - 1])) return false;
  std::size_t k = i + 1;
  while (k < chars.size() && is_case_ignorable(chars[k])) ++k;
  return k == chars.size() || !is_cased_letter(chars[k]);
}

}  // namespace

bool is_format_character(char32_t c) { return in_ranges(kFormatRanges, std::size(kFormatRanges), c); }

std::string to_unicode_lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool ascii = true;
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) return to_ascii_lower(text);
  const std::u32string chars = decode_utf8(text);
  const LowerCasePair* pairs_end = kLowerCasePairs + kLowerCasePairCount;
  for (std::size_t i = 0; i < chars.size(); ++i) {
    char32_t c = chars[i];
    if (c == U'\u03A3') {
      append_utf8(out, ends_word(chars, i) ? U'\u03C2' : U'\u03C3');
      continue;
    }
    const LowerCasePair* pair = std::lower_bound(kLowerCasePairs, pairs_end, c,
                                                 [](const LowerCasePair& p, char32_t v) { return p.code < v; });
    if (pair != pairs_end && pair->code == c) {
      append_utf8(out, pair->lower);
      continue;
    }
    bool expanded = false;
    for (std::size_t e = 0; e < kLowerCaseExpansionCount; ++e) {
      if (kLowerCaseExpansions[e].code != c) continue;
      for (char32_t l : kLowerCaseExpansions[e].lower)
        if (l != 0) append_utf8(out, l);
      expanded = true;
      break;
    }
    if (!expanded) append_utf8(out, c);
  }
  return out;
}

}  // namespace vesk
