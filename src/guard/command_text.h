// The text that guard patterns see for a shell command.
#pragma once

#include <string>
#include <string_view>

namespace vesk {

// Every line of the command, after the white space that ends it, followed by a line feed, with its heredoc bodies left out
// when they can only be data (a commit message, a file written with `cat`). A body
// starts where the shell starts it, after the whole command line that holds its
// operator. The bodies stay when any word of the command outside them names a shell, an
// interpreter that may run one, or a compound command fed a heredoc, since output can
// reach a program many ways; a body in which the shell runs a command substitution stays
// too; and where the shell's reading cannot be followed with certainty, every line stays.
std::string normalize_command_text(std::string_view text);

}  // namespace vesk
