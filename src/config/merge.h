// Laying the repository layer over the user layer. A clone is untrusted: it may add
// entries and settings, but never take a name the user used, narrow what the user
// declared, or select or open a user profile.
#pragma once

#include "config/records.h"

namespace vesk {

// The merged configuration, built from the user layer. Each refused repository
// entry is reported on stderr as the rules run; the merge never fails.
Config merge_repo_config(Config user, Config repo);

}  // namespace vesk
