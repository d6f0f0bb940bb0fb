// Small text helpers shared by every subsystem.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vesk {

bool is_valid_utf8(std::string_view bytes);

// Converts bytes to UTF-8, replacing each invalid sequence with U+FFFD.
std::string to_utf8_lossy(std::string_view bytes);

// Replaces the first "{}" with each argument in turn.
std::string format_text(std::string_view pattern, const std::vector<std::string_view>& args);

// Joins the parts with the separator.
std::string join_text(const std::vector<std::string>& parts, std::string_view separator);

}  // namespace vesk
