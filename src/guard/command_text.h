// The text that guard patterns see for a shell command.
#pragma once

#include <string>
#include <string_view>

namespace vesk {

// Every line of the command followed by a line feed, with the bodies of heredocs that
// the shell treats as data (a commit message, a file written with `cat`) left out.
// A body that a program runs stays: fed to a shell, to an interpreter given no program
// of its own, or through a pipe on the heredoc's line into either; and so does every
// body whose fate the words do not settle.
std::string normalize_command_text(std::string_view text);

}  // namespace vesk
