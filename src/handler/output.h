// Cleaning of a child's output before it is injected: text from a command is untrusted.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vesk {

// Ends a cleaned output that was cut at its byte cap.
inline constexpr std::string_view kHandlerOutputTruncated = "\n(vesk:handler-output-truncated)";

// Drops the characters that render as nothing (C0 and C1 controls, tab included, and
// every format character: zero-width characters and joiners, bidirectional controls,
// the soft hyphen, the byte-order mark, tag characters and the rest of category Cf)
// from each line, then defuses "[vesk:" into "(vesk:" so that output cannot pose as an
// entry, drops leading empty lines and trailing white space, and cuts the result at a
// character boundary not above `cap` bytes, marking the cut. The text must be valid UTF-8.
std::string sanitize_handler_output(std::string_view text, std::size_t cap);

}  // namespace vesk
