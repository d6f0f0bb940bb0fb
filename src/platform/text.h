// Small text helpers shared by every subsystem.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

bool is_valid_utf8(std::string_view bytes);

// Converts bytes to UTF-8, replacing each invalid sequence with U+FFFD.
std::string to_utf8_lossy(std::string_view bytes);

// Base64 with the standard alphabet and '=' padding (RFC 4648), for bytes that a text
// format must carry but cannot hold as they are. Decoding refuses anything else.
std::string encode_base64(std::string_view bytes);
std::optional<std::string> decode_base64(std::string_view text);

// The Unicode scalar values of UTF-8 text; each invalid sequence becomes U+FFFD.
std::u32string decode_utf8(std::string_view text);

// Appends the UTF-8 encoding of one Unicode scalar value.
void append_utf8(std::string& out, char32_t c);

// The Unicode White_Space property (blank, tab, line ends, no-break and wide spaces).
bool is_white_space(char32_t c);

// The Unicode general category Cf (Format): characters that render as nothing themselves
// and steer how others are shown, such as the soft hyphen, the zero-width joiners,
// bidirectional marks, overrides and isolates, the byte-order mark and the tag characters.
bool is_format_character(char32_t c);

// The text without its leading, or leading and trailing, Unicode white space.
std::string_view trim_start_white_space(std::string_view text);
std::string_view trim_white_space(std::string_view text);

// True when the text is one line of printable text: no control character (C0, DEL or
// C1) and no line or paragraph separator.
bool is_printable_line(std::string_view text);

// Replaces the first "{}" with each argument in turn.
std::string format_text(std::string_view pattern, const std::vector<std::string_view>& args);

// The text without its trailing Unicode white space (the White_Space property).
std::string_view trim_end_white_space(std::string_view text);

// The largest k <= limit at which a UTF-8 text may be cut without splitting a
// character (the byte at k does not continue a sequence); 0 when there is none.
std::size_t utf8_cut_point(std::string_view text, std::size_t limit);

// The words of a text split at Unicode white space (the White_Space property), in order.
std::vector<std::string_view> split_whitespace_words(std::string_view text);

// The text with ASCII capitals lowered; other bytes unchanged.
std::string to_ascii_lower(std::string_view text);

// Full Unicode lower-casing: each character's lower-case mapping, those that lower to
// several characters (U+0130) included, and a capital sigma lowered to the final form
// at the end of a word. Each invalid sequence becomes U+FFFD.
std::string to_unicode_lower(std::string_view text);

// How split_lines reads a line feed and what stands next to it.
enum class LineEnding {
  // Each line feed ends a piece and no byte is dropped: every piece counts, the last one
  // too when it is empty ("a\n" gives "a" and ""; the empty text gives one empty piece).
  LineFeed,
  // A text file's lines: a line feed ends a line together with one carriage return just
  // before it; a final line feed ends the last line ("a\r\n" gives "a"; the empty text
  // gives no line). A carriage return elsewhere, at the very end included, stays.
  TextFile,
};

// The text cut into lines at its line feeds, by the given rule.
std::vector<std::string_view> split_lines(std::string_view text, LineEnding ending);

// The text on one line with its control characters shown: line feed, carriage return
// and tab as a backslash and n, r or t, every other C0 control, DEL and C1 control as
// "\u{xx}" (two lower-case hexadecimal digits), and the line and paragraph separators
// as "\u{2028}" and "\u{2029}". With `escape_quotes`, a '"' and a backslash get a
// backslash before them too. Everything else is copied.
std::string escape_control_characters(std::string_view text, bool escape_quotes = false);

// Joins the parts with the separator.
std::string join_text(const std::vector<std::string>& parts, std::string_view separator);

// Moves every text of `more` to the end of `out`, in order.
void append_all(std::vector<std::string>& out, std::vector<std::string> more);

}  // namespace vesk
