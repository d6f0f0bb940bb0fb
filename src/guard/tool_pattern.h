// A guard's tool pattern is always tested against the whole tool name.
#pragma once

#include <string>
#include <string_view>

#include "platform/regex.h"

namespace vesk {

// "^(?:{})$" around the pattern, so that `Bash` matches only the tool named exactly Bash.
std::string wrap_tool_pattern(std::string_view tool);

Result<Regex> compile_tool_pattern(std::string_view tool);

}  // namespace vesk
