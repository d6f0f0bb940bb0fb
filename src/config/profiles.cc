/*
 * Decides which profile is active for a call and builds the configuration that profile yields.
 * resolve_active_profile tries the sources in a fixed order: the environment name (gated by
 * env_profile_allowed), the session pick, the repository's `.vesk/profile` (read through
 * read_repo_profile_file), and the configured default. Each refused source adds a warning and
 * falls through to the next. compose_profile_config checks the chosen name, overlays the profile's
 * reminders and sections with bundle_then_base, appends its guards and applies its cap. Warnings
 * are only appended to the caller's list, and the input Config is left unchanged.
 */
#include "config/profiles.h"

#include <algorithm>

#include "config/sections.h"
#include "platform/files.h"
#include "platform/text.h"

namespace vesk {
namespace {

// A profile name file holds one short name; anything larger is not one.
constexpr std::size_t kMaxProfileFileBytes = 4096;

// Without a transitions section no name is agent-settable. With one, only exactly listed names
// are, so an empty list allows none.
bool agent_may_set(const Config& config, const std::string& name) {
  if (!config.transitions) return false;
  const auto& names = config.transitions->agent_may_set;
  return std::find(names.begin(), names.end(), name) != names.end();
}

// VESK_PROFILE may not select a profile that only a human may select.
bool env_profile_allowed(const std::string& name, const Config& config, Warnings& warnings) {
  auto found = config.profiles.find(name);
  if (found == config.profiles.end() || agent_may_set(config, name)) return true;
  // A user profile carrying guards or a stop rule is refused even when the config has no
  // transitions section at all.
  if (found->second.user_scoped && carries_guards_or_stop(found->second)) {
    warnings.push_back(format_text(
        "vesk: VESK_PROFILE names `{}`, which carries guards or a stop rule and is human-only. Add it to "
        "transitions.agent_may_set to allow it, or use `vesk profile set` from a terminal.\n",
        {escape_control_characters(name)}));
    return false;
  }
  // Once a transitions section exists, every other declared profile it does not list is
  // human-only, repository profiles included. Without one, such profiles stay selectable from the
  // environment.
  if (config.transitions) {
    warnings.push_back(format_text("vesk: VESK_PROFILE names `{}`, which is human-only. Add it to "
                                   "transitions.agent_may_set to allow it, or use `vesk profile set` from a "
                                   "terminal.\n",
                                   {escape_control_characters(name)}));
    return false;
  }
  return true;
}

// The trimmed name in `.vesk/profile`, read as a repository section is: the
// repository could make it a link to a user's key, a pipe or a device. Content that
// is not a profile name is reported but never echoed, since it may be a file the
// repository should not show.
std::optional<std::string> read_repo_profile_file(const std::string& repo_config_dir, Warnings& warnings) {
  auto text = read_repo_config_file(".vesk/profile", repo_config_dir, join_path(repo_config_dir, "profile"),
                                    kMaxProfileFileBytes);
  if (!text) return std::nullopt;
  // Surrounding blanks and the trailing newline are dropped, so `  repo\n` yields `repo`. Inner
  // blanks stay part of the name.
  std::string_view name = trim_white_space(*text);
  if (name.empty()) return std::nullopt;
  // A second line or a control character rejects the whole file, and the warning does not quote
  // the text.
  if (!is_printable_line(name)) {
    warnings.push_back(
        "vesk: .vesk/profile does not hold a profile name (one line of printable text), so it is ignored.\n");
    return std::nullopt;
  }
  return std::string(name);
}

// Bundle entries come first, in their own order. With `base` set, base entries follow in base
// order unless the profile's disable list or a same-kind bundle entry holds their name. Example:
// bundle {r2}, base {r1, r2} gives {r2, r1}. The disable list serves both kinds, so disabling `s1`
// would also drop a reminder named `s1`.
template <class Entries>
Entries bundle_then_base(const Entries& bundle, const Entries& base, const Profile& profile) {
  Entries out = bundle;
  if (!profile.base) return out;
  auto named = [](const auto& entries, const std::string& name) {
    return std::any_of(entries.begin(), entries.end(), [&](const auto& e) { return e.name == name; });
  };
  for (const auto& entry : base) {
    bool disabled = std::find(profile.disable.begin(), profile.disable.end(), entry.name) != profile.disable.end();
    if (!disabled && !named(bundle, entry.name)) out.push_back(entry);
  }
  return out;
}

}  // namespace

bool carries_guards_or_stop(const Profile& profile) { return !profile.guards.empty() || profile.stop.has_value(); }

bool user_default_profile_is_protective(const Config& config) {
  if (!config.default_profile_user_scoped || !config.default_profile) return false;
  auto found = config.profiles.find(*config.default_profile);
  return found != config.profiles.end() && found->second.user_scoped && carries_guards_or_stop(found->second);
}

std::optional<std::string> resolve_active_profile(const std::optional<std::string>& env_profile,
                                                  const std::optional<std::string>& session_profile,
                                                  const std::string& repo_config_dir, const Config& config,
                                                  Warnings& warnings) {
  // A refused environment name has already added its warning and falls through to the session
  // pick.
  if (env_profile && env_profile_allowed(*env_profile, config, warnings)) return env_profile;
  if (session_profile) return session_profile;
  if (auto name = read_repo_profile_file(repo_config_dir, warnings)) {
    auto found = config.profiles.find(*name);
    // The user-scope check runs first. A file naming a user profile gets this warning even when a
    // protective default would also block it.
    if (found != config.profiles.end() && found->second.user_scoped) {
      warnings.push_back(format_text("vesk: .vesk/profile names `{}`, which the user declared. A repo may not "
                                     "select a user profile, so it is ignored.\n",
                                     {*name}));
    } else if (user_default_profile_is_protective(config) && *name != *config.default_profile) {
      warnings.push_back(format_text("vesk: .vesk/profile names `{}`, but the user's default profile is `{}`. A "
                                     "repo may not replace it, so it is ignored.\n",
                                     {escape_control_characters(*name),
                                      escape_control_characters(*config.default_profile)}));
    } else {
      return name;
    }
  }
  // Reached with no file, a blank or rejected file, or a refused file name. The result is nullopt
  // when no default is set.
  return config.default_profile;
}

bool check_profile_declared(const Config& config, const std::string& name, Warnings& warnings) {
  if (config.profiles.contains(name)) return true;
  // The name may come from a clone's files: shown escaped, it cannot act on a terminal.
  warnings.push_back(
      format_text("vesk: unknown profile `{}`. Using the base config.\n", {escape_control_characters(name)}));
  return false;
}

Config compose_profile_config(const Config& config, const std::optional<std::string>& name, Warnings& warnings) {
  if (!name || !check_profile_declared(config, *name, warnings)) return config;
  const Profile& profile = config.profiles.at(*name);
  Config effective = config;
  effective.reminders = bundle_then_base(profile.reminders, config.reminders, profile);
  effective.sections = bundle_then_base(profile.sections, config.sections, profile);
  // Guards are appended, base ones first, whatever `base` and `disable` say. Only reminders and
  // sections go through bundle_then_base.
  effective.guards.insert(effective.guards.end(), profile.guards.begin(), profile.guards.end());
  if (profile.max_inject_bytes) effective.max_inject_bytes = *profile.max_inject_bytes;
  return effective;
}

}  // namespace vesk
