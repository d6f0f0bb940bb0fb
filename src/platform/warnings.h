// Warnings a library step collects for the command layer to print.
#pragma once

#include <string>
#include <vector>

namespace vesk {

// Whole lines, each with its newline, in the order they arose; the command layer
// writes them on standard error as they are.
using Warnings = std::vector<std::string>;

}  // namespace vesk
