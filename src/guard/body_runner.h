// What in a shell command's words may run the text of a heredoc body as code.
#pragma once

#include <string_view>

namespace vesk {

// Nothing, only shells, or something else: an interpreter, or a program that cannot be
// told. Ordered, so that a command's answer is the greatest of its stretches' answers.
enum class BodyRunner { None, Shell, Other };

// What in one stretch of a command's words (the text between two of its operators) may
// run a heredoc body as code: a shell, named by any word, behind wrappers, redirections
// or assignments; an interpreter whose program is not written out (read from standard
// input, or made by an expansion); a word the shell may expand into either; or, when
// `after_group` (the stretch follows a closed "( )" or "(( ))") or its first word closes
// a compound command, a compound command fed a heredoc.
BodyRunner find_body_runner(std::string_view stretch, bool after_group);

}  // namespace vesk
