// Cleaning of a child's output before it is injected: text from a command is untrusted.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vesk {

// Ends a cleaned output that was cut at its byte cap.
inline constexpr std::string_view kHandlerOutputTruncated = "\n(vesk:handler-output-truncated)";

// What becomes of a tab: dropped with the other controls, or a space that keeps the
// words of a one-line message apart.
enum class TabRule { Drop, Space };

// Drops from each line every terminal escape sequence whole (so no "[31m" is left of a
// colour) and the characters that render as nothing (C0 and C1 controls, tab included
// unless `tabs` makes it a space, and every format character: zero-width characters and
// joiners, bidirectional controls, the soft hyphen, the byte-order mark, tag characters
// and the rest of category Cf), then defuses "[vesk:" into "(vesk:" so that the text
// cannot pose as an entry, drops leading empty lines and trailing white space, and cuts
// the result at a character boundary not above `cap` bytes, marking the cut. The text
// must be valid UTF-8. Every text a child chose, its output and its standard error,
// is cleaned here before anyone reads it.
std::string sanitize_handler_output(std::string_view text, std::size_t cap, TabRule tabs = TabRule::Drop);

}  // namespace vesk
