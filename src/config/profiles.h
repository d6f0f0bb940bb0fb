// Profiles: which one is active for a call, and the effective configuration under it.
#pragma once

#include <optional>
#include <string>

#include "config/records.h"
#include "platform/warnings.h"

namespace vesk {

// True when the profile carries guards or a stop rule.
bool carries_guards_or_stop(const Profile& profile);

// True when the user layer names `default_profile` and that is a profile of the user
// layer carrying guards or a stop rule: no repository source may displace it, since
// its guards and stop rule would go with it. A default that holds only reminders and
// sections gives way to the repository's choice.
bool user_default_profile_is_protective(const Config& config);

// The active profile's name from, in order: VESK_PROFILE (the agent's channel, refused
// for a profile that is human-only), the session's selected profile, the
// repository's `.vesk/profile` (never a user profile, and never in place of a
// protective user default, see above), and `default_profile`. A name no profile
// declares is still an answer. Each refusal adds a warning.
std::optional<std::string> resolve_active_profile(const std::optional<std::string>& env_profile,
                                                  const std::optional<std::string>& session_profile,
                                                  const std::string& repo_config_dir, const Config& config,
                                                  Warnings& warnings);

// True when the configuration declares a profile of that name; otherwise adds the
// warning that the base configuration is used in its place.
bool check_profile_declared(const Config& config, const std::string& name, Warnings& warnings);

// The configuration with the named profile laid over it: the profile's sections and
// reminders first, then the base entries its `base`, `disable` and own names leave;
// base guards then its guards; its cap when it sets one. An unknown name adds a
// warning and gives the base configuration unchanged.
Config compose_profile_config(const Config& config, const std::optional<std::string>& name, Warnings& warnings);

}  // namespace vesk
