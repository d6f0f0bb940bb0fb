#include "config/merge.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/text.h"

namespace vesk {
namespace {

using NameSet = std::set<std::string, std::less<>>;

void warn(Warnings& warnings, std::string_view pattern, std::string_view name) {
  warnings.push_back(format_text(pattern, {name}));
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
      warnings.push_back(format_text(warning, {*profile, entry.name}));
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

Config merge_repo_config(Config user, Config repo, Warnings& warnings) {
  const NameSet user_profiles = [&] {
    NameSet names;
    for (const auto& [name, profile] : user.profiles) names.insert(name);
    return names;
  }();
  const NameSet user_reminders = names_of(user.reminders);
  const NameSet user_sections = names_of(user.sections);
  const bool user_declares = !user.reminders.empty() || !user.sections.empty();
  const std::uint64_t user_cap = user.max_inject_bytes;
  Config merged = std::move(user);

  // 1, 2. Reminders and sections: the user's name stands.
  append_unless_taken(merged.reminders, std::move(repo.reminders), user_reminders,
                      "vesk: the repo declares a reminder named `{}`, which the user declared. Keeping the user's.\n",
                      warnings);
  append_unless_taken(merged.sections, std::move(repo.sections), user_sections,
                      "vesk: the repo declares a section named `{}`, which the user declared. Keeping the user's.\n",
                      warnings);

  // 3. Profiles: a repository profile can only reach the repository's own entries.
  for (auto& [name, profile] : repo.profiles) {
    std::erase_if(profile.disable, [&](const std::string& entry) {
      return user_reminders.contains(entry) || user_sections.contains(entry);
    });
    if (profile.max_inject_bytes && user_declares) {
      profile.max_inject_bytes = std::max(*profile.max_inject_bytes, user_cap);
    }
    if (user_profiles.contains(name)) {
      warn(warnings, "vesk: the repo redefines the profile `{}`, which the user declared. Keeping the user's.\n", name);
      continue;
    }
    profile.user_scoped = false;
    merged.profiles.insert_or_assign(name, std::move(profile));
  }

  // 4. Reviews: only the repository sets the policy; the user's names come first.
  if (!repo.reviews) {
    merged.reviews.reset();
  } else {
    std::vector<std::string> reviews = merged.reviews.value_or(std::vector<std::string>{});
    for (auto& name : *repo.reviews) {
      if (std::find(reviews.begin(), reviews.end(), name) == reviews.end()) reviews.push_back(std::move(name));
    }
    merged.reviews = std::move(reviews);
  }

  // 5. Git entries: both run.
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

  // 6. Workflows: the user's name stands.
  const NameSet user_workflows = names_of(merged.github);
  append_unless_taken(merged.github, std::move(repo.github), user_workflows,
                      "vesk: the repo declares a workflow named `{}`, which the user declared. Keeping the user's.\n",
                      warnings);

  // 7, 8. Sections and reminders share one name space.
  drop_cross_kind(merged.sections, user_reminders, user_sections,
                  "vesk: the repo declares a section named `{}`, which is a user reminder. Keeping the reminder.\n",
                  warnings);
  drop_cross_kind(merged.reminders, user_sections, user_reminders,
                  "vesk: the repo declares a reminder named `{}`, which is a user section. Keeping the section.\n",
                  warnings);

  // 9. The cap: the default counts as unset, and it never drops below the user's
  // while the user has entries to deliver.
  if (repo.max_inject_bytes != kDefaultMaxInjectBytes) {
    merged.max_inject_bytes = user_declares ? std::max(user_cap, repo.max_inject_bytes) : repo.max_inject_bytes;
  }

  // 10. The default profile.
  if (repo.default_profile) {
    if (user_profiles.contains(*repo.default_profile)) {
      warn(warnings,
           "vesk: the repo names `{}` as its default profile, which the user declared. A repo may not select a "
           "user profile, so it is ignored.\n",
           *repo.default_profile);
    } else {
      merged.default_profile = std::move(repo.default_profile);
    }
  }

  // 11. Transitions: the user's stand whole; a repository's may not open a user profile.
  if (!merged.transitions && repo.transitions) {
    std::erase_if(repo.transitions->agent_may_set, [&](const std::string& name) {
      if (!user_profiles.contains(name)) return false;
      warn(warnings,
           "vesk: the repo names `{}` as agent-settable, and the user declared it. A repo may not open a user "
           "profile to an agent, so it is ignored.\n",
           name);
      return true;
    });
    merged.transitions = std::move(repo.transitions);
  }

  // 12. Guards and agents are the user's alone.
  return merged;
}

}  // namespace vesk
