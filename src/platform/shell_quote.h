// One word as the shell reads it back.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vesk {

// The word unchanged when it is not empty and each of its bytes is an ASCII letter, an
// ASCII digit or one of `bare_punctuation`; otherwise in single quotes, each "'" inside
// written as '\''. Each caller names the punctuation its readers take literally.
std::string shell_quote(std::string_view word, std::string_view bare_punctuation);

// A path as one word of a command that a message or a script names: bare when it holds
// only letters, digits and "/._-+,:@%=", quoted otherwise, so that a blank or a "$" in it
// cannot split the command or run anything.
std::string shell_quote_path(std::string_view path);

// One word read back as the shell reads it: bare bytes, '...' and backslash escapes;
// none for an unfinished quote or escape. Reads every word shell_quote writes.
std::optional<std::string> shell_unquote(std::string_view word);

}  // namespace vesk
