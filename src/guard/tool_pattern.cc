#include "guard/tool_pattern.h"

#include "platform/text.h"

namespace vesk {

std::string wrap_tool_pattern(std::string_view tool) { return format_text("^(?:{})$", {tool}); }

Result<Regex> compile_tool_pattern(std::string_view tool) { return Regex::compile(wrap_tool_pattern(tool)); }

}  // namespace vesk
