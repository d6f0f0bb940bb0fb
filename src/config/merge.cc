#include "config/merge.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "config/profiles.h"
#include "platform/text.h"

namespace vesk {
namespace {

using NameSet = std::set<std::string, std::less<>>;

void warn(Warnings& warnings, std::string_view pattern, std::string_view name) {
  warnings.push_back(format_text(pattern, {escape_control_characters(name)}));
}

template <class Entries>
NameSet names_of(const Entries& entries) {
  NameSet names;
  for (const auto& entry : entries) names.insert(entry.name);
  return names;
}

template <class Entries>
void append_unless_taken(Entries& merged, Entries repo_entries, const NameSet& taken, std::string_view warning,
                         Warnings& warnings) {
  for (auto& entry : repo_entries) {
    if (taken.contains(entry.name)) {
      warn(warnings, warning, entry.name);
    } else {
      merged.push_back(std::move(entry));
    }
  }
}

// Removes repository entries that take a name of the user's other kind.
template <class Entries>
void drop_cross_kind(Entries& merged, const NameSet& other_kind, const NameSet& same_kind,
                     std::string_view warning, Warnings& warnings) {
  std::erase_if(merged, [&](const auto& entry) {
    if (!other_kind.contains(entry.name) || same_kind.contains(entry.name)) return false;
    warn(warnings, warning, entry.name);
    return true;
  });
}

template <class Entries>
bool any_repo_entry(const Entries& entries) {
  return std::any_of(entries.begin(), entries.end(), [](const auto& entry) { return !entry.user_scoped; });
}

// Removes the repository entries whose name is taken; `warning` takes the name last.
template <class Entries>
void drop_repo_entries_named(Entries& entries, const NameSet& taken, std::string_view warning, Warnings& warnings,
                             std::optional<std::string_view> profile = std::nullopt) {
  std::erase_if(entries, [&](const auto& entry) {
    if (entry.user_scoped || !taken.contains(entry.name)) return false;
    if (profile) {
      warnings.push_back(
          format_text(warning, {escape_control_characters(*profile), escape_control_characters(entry.name)}));
    } else {
      warn(warnings, warning, entry.name);
    }
    return true;
  });
}

}  // namespace

bool has_repo_entries(const Config& config) {
  if (any_repo_entry(config.reminders) || any_repo_entry(config.sections)) return true;
  return std::any_of(config.profiles.begin(), config.profiles.end(), [](const auto& named) {
    const Profile& profile = named.second;
    return !profile.user_scoped && (any_repo_entry(profile.reminders) || any_repo_entry(profile.sections));
  });
}

void drop_repo_entries_named_like_handlers(Config& config, const std::vector<std::string>& handler_names,
                                           Warnings& warnings) {
  const NameSet handlers(handler_names.begin(), handler_names.end());
  if (handlers.empty()) return;
  drop_repo_entries_named(config.reminders, handlers,
                          "vesk: the repo declares a reminder named `{}`, which is a user handler. Keeping the "
                          "handler.\n",
                          warnings);
  drop_repo_entries_named(config.sections, handlers,
                          "vesk: the repo declares a section named `{}`, which is a user handler. Keeping the "
                          "handler.\n",
                          warnings);
  for (auto& [name, profile] : config.profiles) {
    if (profile.user_scoped) continue;
    drop_repo_entries_named(profile.reminders, handlers,
                            "vesk: the repo profile `{}` declares a reminder named `{}`, which is a user handler. "
                            "Keeping the handler.\n",
                            warnings, name);
    drop_repo_entries_named(profile.sections, handlers,
                            "vesk: the repo profile `{}` declares a section named `{}`, which is a user handler. "
                            "Keeping the handler.\n",
                            warnings, name);
  }
}

namespace {

// What the rules need of the user layer, taken before it becomes the merged result.
struct UserLayer {
  NameSet profiles;
  NameSet reminders;
  NameSet sections;
  NameSet entries;  // reminders and sections: one name space
  bool declares_entries = false;  // a reminder or a section
  std::uint64_t cap = 0;
};

UserLayer describe_user_layer(const Config& user) {
  UserLayer layer;
  for (const auto& [name, profile] : user.profiles) layer.profiles.insert(name);
  layer.reminders = names_of(user.reminders);
  layer.sections = names_of(user.sections);
  layer.entries = layer.reminders;
  layer.entries.insert(layer.sections.begin(), layer.sections.end());
  layer.declares_entries = !user.reminders.empty() || !user.sections.empty();
  layer.cap = user.max_inject_bytes;
  return layer;
}

// Reminders and sections: the user's name stands.
void merge_reminders_and_sections(Config& merged, Config& repo, const UserLayer& user, Warnings& warnings) {
  append_unless_taken(merged.reminders, std::move(repo.reminders), user.reminders,
                      "vesk: the repo declares a reminder named `{}`, which the user declared. Keeping the user's.\n",
                      warnings);
  append_unless_taken(merged.sections, std::move(repo.sections), user.sections,
                      "vesk: the repo declares a section named `{}`, which the user declared. Keeping the user's.\n",
                      warnings);
}

// A repository profile can only reach the repository's own entries: it may not
// disable the user's, nor lower the cap below the user's while the user has entries.
void confine_repo_profile(Profile& profile, const UserLayer& user) {
  std::erase_if(profile.disable, [&](const std::string& entry) { return user.entries.contains(entry); });
  if (profile.max_inject_bytes && user.declares_entries) {
    profile.max_inject_bytes = std::max(*profile.max_inject_bytes, user.cap);
  }
}

// Profiles: the user's profile of a name stands. A profile's entry replaces the base
// entry of its name, so a repository profile's entries may not take a user's name either.
void merge_profiles(Config& merged, Config& repo, const UserLayer& user, Warnings& warnings) {
  for (auto& [name, profile] : repo.profiles) {
    confine_repo_profile(profile, user);
    if (user.profiles.contains(name)) {
      warn(warnings, "vesk: the repo redefines the profile `{}`, which the user declared. Keeping the user's.\n", name);
      continue;
    }
    drop_repo_entries_named(profile.reminders, user.entries,
                            "vesk: the repo profile `{}` declares a reminder named `{}`, which the user declared. "
                            "Keeping the user's.\n",
                            warnings, name);
    drop_repo_entries_named(profile.sections, user.entries,
                            "vesk: the repo profile `{}` declares a section named `{}`, which the user declared. "
                            "Keeping the user's.\n",
                            warnings, name);
    profile.user_scoped = false;
    merged.profiles.insert_or_assign(name, std::move(profile));
  }
}

// Reviews: only the repository sets the policy; the user's names come first.
void merge_reviews(Config& merged, Config& repo) {
  if (!repo.reviews) {
    merged.reviews.reset();
    return;
  }
  std::vector<std::string> reviews = merged.reviews.value_or(std::vector<std::string>{});
  // The repository's list may be long: the names taken so far are looked up in a set.
  NameSet taken(reviews.begin(), reviews.end());
  for (auto& name : *repo.reviews) {
    if (taken.insert(name).second) reviews.push_back(std::move(name));
  }
  merged.reviews = std::move(reviews);
}

// Git entries: both run; a shared name only makes the output ambiguous.
void merge_git_entries(Config& merged, Config& repo, Warnings& warnings) {
  const NameSet user_git = names_of(merged.git);
  for (auto& entry : repo.git) {
    if (user_git.contains(entry.name)) {
      warn(warnings,
           "vesk: the repo and the user both declare a git entry named `{}`. Both run. Rename one of them to tell "
           "them apart in the output.\n",
           entry.name);
    }
    merged.git.push_back(std::move(entry));
  }
}

// Workflows: the user's name stands.
void merge_workflows(Config& merged, Config& repo, Warnings& warnings) {
  const NameSet user_workflows = names_of(merged.github);
  append_unless_taken(merged.github, std::move(repo.github), user_workflows,
                      "vesk: the repo declares a workflow named `{}`, which the user declared. Keeping the user's.\n",
                      warnings);
}

// Sections and reminders share one name space: a repository entry may not take a name
// of the user's other kind.
void keep_user_names_across_kinds(Config& merged, const UserLayer& user, Warnings& warnings) {
  drop_cross_kind(merged.sections, user.reminders, user.sections,
                  "vesk: the repo declares a section named `{}`, which is a user reminder. Keeping the reminder.\n",
                  warnings);
  drop_cross_kind(merged.reminders, user.sections, user.reminders,
                  "vesk: the repo declares a reminder named `{}`, which is a user section. Keeping the section.\n",
                  warnings);
}

// The cap: the default counts as unset, and it never drops below the user's while the
// user has entries to deliver.
void merge_inject_cap(Config& merged, const Config& repo, const UserLayer& user) {
  if (repo.max_inject_bytes == kDefaultMaxInjectBytes) return;
  merged.max_inject_bytes = user.declares_entries ? std::max(user.cap, repo.max_inject_bytes) : repo.max_inject_bytes;
}

// The default profile: a repository may not select a user profile, nor replace a
// default of the user's whose guards or stop rule would go with it.
void merge_default_profile(Config& merged, Config& repo, const UserLayer& user, Warnings& warnings) {
  if (!repo.default_profile) return;
  if (user.profiles.contains(*repo.default_profile)) {
    warn(warnings,
         "vesk: the repo names `{}` as its default profile, which the user declared. A repo may not select a "
         "user profile, so it is ignored.\n",
         *repo.default_profile);
    return;
  }
  if (merged.default_profile == repo.default_profile) return;
  if (user_default_profile_is_protective(merged)) {
    warnings.push_back(format_text("vesk: the repo names `{}` as its default profile, but the user's default "
                                   "profile is `{}`. A repo may not replace it, so it is ignored.\n",
                                   {escape_control_characters(*repo.default_profile),
                                    escape_control_characters(*merged.default_profile)}));
    return;
  }
  merged.default_profile = std::move(repo.default_profile);
  merged.default_profile_user_scoped = false;
}

// Transitions: the user's stand whole; a repository's may not open a user profile.
void merge_transitions(Config& merged, Config& repo, const UserLayer& user, Warnings& warnings) {
  if (merged.transitions || !repo.transitions) return;
  std::erase_if(repo.transitions->agent_may_set, [&](const std::string& name) {
    if (!user.profiles.contains(name)) return false;
    warn(warnings,
         "vesk: the repo names `{}` as agent-settable, and the user declared it. A repo may not open a user "
         "profile to an agent, so it is ignored.\n",
         name);
    return true;
  });
  merged.transitions = std::move(repo.transitions);
}

}  // namespace

// Guards and agents are the user's alone: no rule takes them from the repository.
Config merge_repo_config(Config user, Config repo, Warnings& warnings) {
  const UserLayer user_layer = describe_user_layer(user);
  Config merged = std::move(user);
  merge_reminders_and_sections(merged, repo, user_layer, warnings);
  merge_profiles(merged, repo, user_layer, warnings);
  merge_reviews(merged, repo);
  merge_git_entries(merged, repo, warnings);
  merge_workflows(merged, repo, warnings);
  keep_user_names_across_kinds(merged, user_layer, warnings);
  merge_inject_cap(merged, repo, user_layer);
  merge_default_profile(merged, repo, user_layer, warnings);
  merge_transitions(merged, repo, user_layer, warnings);
  return merged;
}

}  // namespace vesk
