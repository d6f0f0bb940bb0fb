// Finding `vesk trust` or `vesk allow` where a shell would run it: the built-in
// guard's pattern, decided in one pass over the text.
#pragma once

#include <string_view>

#include "platform/regex.h"

namespace vesk {

// The built-in guard's `matches` pattern: the program's name at the start of a
// command (after a separator, a newline, a backquote or "$("), optionally behind a
// directory path, then `trust` or `allow`.
inline constexpr std::string_view kPrivilegedPattern =
    "(^|[;&|(\\n`]|\\$\\()[ \\t]*(\\S*/)?vesk[ \\t]+(trust|allow)\\b";

// What the engine answers for kPrivilegedPattern on the text, without its work limit,
// in time linear in the text's length: the engine backtracks over `(\S*/)?` once per
// separator, which is quadratic in a long word of separators. Text that is not UTF-8
// is an engine error, as it is for the engine.
SearchOutcome find_privileged_command(std::string_view text);

}  // namespace vesk
