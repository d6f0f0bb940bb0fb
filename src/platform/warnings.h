// Warnings a library step collects for the command layer to print.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

// Whole lines, each with its newline, in the order they arose; the command layer
// writes them on standard error as they are, each text once in a run of vesk.
using Warnings = std::vector<std::string>;

// Where a step that runs children hands each warning the moment it has it, so that the
// warning keeps its place among what the children write to the same stream.
using WarningSink = std::function<void(std::string_view line)>;

}  // namespace vesk
