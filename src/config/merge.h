// Laying the repository layer over the user layer. A clone is untrusted: it may add
// entries and settings, but never take a name the user used, narrow what the user
// declared, or select or open a user profile.
#pragma once

#include <string>
#include <vector>

#include "config/records.h"
#include "platform/warnings.h"

namespace vesk {

// The merged configuration, built from the user layer. Each refused repository
// entry adds a warning as the rules run; the merge never fails.
Config merge_repo_config(Config user, Config repo, Warnings& warnings);

// Drops, with a warning each, every repository reminder and section (a repository
// profile's too) named like one of the user's handlers: entries and handlers share
// their `pending-` markers, so such an entry would set the handler's cadence.
void drop_repo_entries_named_like_handlers(Config& config, const std::vector<std::string>& handler_names,
                                           Warnings& warnings);

// True when the configuration holds a repository reminder or section, a repository
// profile's included.
bool has_repo_entries(const Config& config);

}  // namespace vesk
