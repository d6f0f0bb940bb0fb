// A guard's tool pattern is always tested against the whole tool name.
#pragma once

#include <string>
#include <string_view>

#include "platform/regex.h"

namespace vesk {

// "^(?:{})$" around the pattern, so that `Bash` matches only the tool named exactly Bash.
std::string wrap_tool_pattern(std::string_view tool);

Result<Regex> compile_tool_pattern(std::string_view tool);

// Whether the wrapped pattern matches the whole tool name; one that does not compile
// matches nothing. A pattern of plain names joined by "|" (the usual case) is compared
// without compiling anything.
SearchOutcome tool_pattern_matches(std::string_view tool, std::string_view name);

}  // namespace vesk
