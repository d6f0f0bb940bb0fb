// The text that guard patterns see for a shell command.
#pragma once

#include <string>
#include <string_view>

namespace vesk {

// Every line of the command followed by a line feed, with the bodies of heredocs that
// the shell treats as data (a commit message, a file written with `cat`) left out.
// A body fed to a shell, or to an interpreter that reads its program from "-", stays.
std::string normalize_command_text(std::string_view text);

}  // namespace vesk
