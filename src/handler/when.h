// The `when` predicates of a handler, tested against the working directory.
#pragma once

#include <optional>
#include <string>

#include "config/records.h"

namespace vesk {

// True when every declared predicate passes; an absent `When` passes.
bool when_matches(const std::optional<When>& when, const std::string& cwd);

// The branch checked out in the directory, read from its `.git` (a directory, or a
// file naming one after "gitdir:") and HEAD; absent for a detached HEAD or when
// there is no `.git` in this very directory. Never runs git.
std::optional<std::string> read_current_branch(const std::string& dir);

}  // namespace vesk
