// The state tree is private: what vesk makes for a session belongs to the account that
// runs it and is closed to every other, and a session directory that another account
// made is never used (its grants and holds are not this user's).
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "state/state_dir.h"

namespace vesk {

enum class SessionDirectory { Missing, Present };

// Judges the session's directory before its state is read; the hook road asks once per
// event, and the session's writers judge every directory they make or find.
// - None there yet: Missing (its first writer makes it, closed to others).
// - A directory, or a link to one, that this account owns: Present. When others may read
//   or write it (made before the state was private, under a loose umask) it is closed to
//   0700 first, with its subdirectories and vesk's own directories above it, so that
//   a session keeps its holds and grants across the change.
// - Owned by another account (the link itself or the directory it names): fails with
//   the text "<directory> belongs to <account>, not to this account".
Result<SessionDirectory> open_session_directory(const StateDir& state, std::string_view session);

// Entries that another account made in a session directory of this account's (in a tree
// an older release left open to others): grants, claims, holds, released markers, the
// profile and the other markers. Every reader ignores them and nothing of vesk's removes
// them; a write of vesk's own under the same name replaces one. Each is noted once per
// process, for the command layer to name.
void note_foreign_entry(const std::string& path, uid_t owner);
// The lines naming what was noted since the last call, each ending in "\n".
std::vector<std::string> take_foreign_entry_notes();

}  // namespace vesk
