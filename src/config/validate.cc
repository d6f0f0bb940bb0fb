/*
 * Checks a parsed Config and gathers every problem as a message instead of stopping at the first
 * one. The base's reminders and sections share one set of names, which is passed from
 * check_reminders to check_sections, so a reminder and a section with the same name count as a
 * duplicate. A profile's entries go through the same helpers without that set.
 * check_profile_entries then finds names that are used for both kinds, first within the profile
 * and, when the profile sets `base`, against the base's entries. Section checks read each body
 * through the caller's SectionReader, stat its resolved path and compare its framed length against
 * the cap that applies.
 */
#include "config/validate.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string_view>

#include "config/sections.h"
#include "platform/files.h"
#include "platform/text.h"

namespace vesk {
namespace {

// A name that would break the file names of its state markers.
bool is_unusable_entry_name(std::string_view name) {
  // A name is refused if it is empty or contains either slash: "a/b" and "a\b" fail, while "a.b"
  // passes.
  return name.empty() || name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos;
}

// Only a unit that is set to 0 counts here; a unit that is absent is never zero.
bool has_zero_unit(const Every& every) {
  return (every.tool_calls && *every.tool_calls == 0) || (every.prompts && *every.prompts == 0);
}

bool has_no_unit(const Every& every) { return !every.tool_calls && !every.prompts; }

template <class Entry>
bool names_entry(const std::vector<Entry>& entries, std::string_view name) {
  for (const Entry& entry : entries)
    if (entry.name == name) return true;
  return false;
}

// Reminders and sections share one name space; `names` carries it from one to the other.
// A profile's entries pass no `names`: its own check says when a name is both kinds.
void check_reminders(const std::vector<Reminder>& reminders, std::set<std::string>* names,
                     std::vector<std::string>& problems) {
  for (const Reminder& reminder : reminders) {
    // insert's second is false when the name is already in the set. When `names` is null, as it is
    // for a profile, duplicates are not looked for at all.
    if (names && !names->insert(reminder.name).second) {
      problems.push_back(format_text("duplicate name `{}`", {reminder.name}));
    }
    if (is_unusable_entry_name(reminder.name)) {
      problems.push_back(format_text("reminder name `{}` must not be empty or hold / or \\", {reminder.name}));
    }
    // The else means a reminder with no unit is reported only as having no cadence, never also as
    // having a zero one.
    if (has_no_unit(reminder.every)) {
      problems.push_back(format_text("reminder `{}` has no cadence", {reminder.name}));
    } else if (has_zero_unit(reminder.every)) {
      problems.push_back(format_text("reminder `{}` has a zero cadence", {reminder.name}));
    }
    if (!has_reminder_text(reminder)) problems.push_back(format_text("reminder `{}` has no text", {reminder.name}));
  }
}

// Each section's file is read where its layer keeps it, and measured against `cap`.
void check_sections(const std::vector<Section>& sections, std::uint64_t cap, const std::string& repo_config_dir,
                    SectionReader& reader, std::set<std::string>* names, std::vector<std::string>& problems) {
  for (const Section& section : sections) {
    if (names && !names->insert(section.name).second) {
      problems.push_back(format_text("duplicate name `{}`", {section.name}));
    }
    if (is_unusable_entry_name(section.name)) {
      problems.push_back(format_text("section name `{}` must not be empty or hold / or \\", {section.name}));
    }
    // Unlike a reminder, a section without any refresh unit is not reported; only a unit of 0 is.
    if (has_zero_unit(section.refresh)) problems.push_back(format_text("section `{}` has a zero cadence", {section.name}));
    const Result<SectionText> body = reader.read(section);
    // A body that cannot be read is reported, but the checks below still run, and the size then
    // falls back to the file's stat size.
    if (!body) problems.push_back(body.error());
    auto path = resolve_section_path(section, repo_config_dir);
    if (!path) {
      problems.push_back(path.error());
      continue;
    }
    const std::optional<FileStatus> status = file_status(*path, true);
    // A missing path and a path that is not a regular file, such as a directory or a pipe, both
    // give "not found". The continue skips the cap check because there is no size to measure.
    if (!status || status->kind != FileKind::Regular) {
      problems.push_back(format_text("section `{}`: {} not found", {section.name, *path}));
      continue;
    }
    // What a flush delivers: the tag line, then the body without its trailing white
    // space. A file that cannot be read as a body counts whole.
    const std::uint64_t size = framed_section_length(section.name, body ? body->size : status->size);
    // A length equal to the cap passes. With a cap of 100, a framed length of 120 is reported.
    if (size > cap) {
      problems.push_back(format_text("section `{}`: the body plus its header is {} bytes, over the {}-byte cap",
                                     {section.name, std::to_string(size), std::to_string(cap)}));
    }
  }
}

std::vector<std::string> inject_cap_problems(std::uint64_t cap) {
  // A cap of 0 is the only cap problem reported; any other value passes.
  if (cap == 0) return {"max_inject_bytes is 0, so every flush is empty"};
  return {};
}

// What a profile brings to the flush and the stop under it, judged as the base's own
// entries are: its cap, its reminders and its sections, and its stop rule.
std::vector<std::string> check_profile_own_entries(const Profile& profile, const Config& config,
                                                   const std::string& repo_config_dir, SectionReader& sections) {
  std::vector<std::string> problems;
  // A profile's cap is checked only when the profile sets one. Its sections are measured against
  // that cap, or against the base cap when it sets none.
  if (profile.max_inject_bytes) problems = inject_cap_problems(*profile.max_inject_bytes);
  check_reminders(profile.reminders, nullptr, problems);
  check_sections(profile.sections, profile.max_inject_bytes.value_or(config.max_inject_bytes), repo_config_dir,
                 sections, nullptr, problems);
  if (profile.stop) {
    if (trim_white_space(profile.stop->hold).empty()) problems.emplace_back("the stop rule has no hold text");
    if (profile.stop->times == 0u) problems.emplace_back("the stop rule's times is 0, so it never holds a stop");
  }
  return problems;
}

template <class Entry>
void check_names_once(const std::vector<Entry>& entries, std::string_view kind, std::vector<std::string>& problems) {
  // The views point into the entries' own names, and those names outlive the set within this call.
  std::set<std::string_view> seen;
  for (const Entry& entry : entries) {
    // Every repeat after the first is reported, so three entries that share one name give two
    // problems.
    if (!seen.insert(entry.name).second) problems.push_back(format_text("duplicate {} name `{}`", {kind, entry.name}));
  }
}

}  // namespace

bool has_reminder_text(const Reminder& reminder) { return !trim_white_space(reminder.text).empty(); }

std::vector<std::string> check_inject_cap(const Config& config) { return inject_cap_problems(config.max_inject_bytes); }

std::vector<std::string> check_reminders_and_sections(const Config& config, const std::string& repo_config_dir,
                                                      SectionReader& sections) {
  std::vector<std::string> problems;
  std::set<std::string> names;
  check_reminders(config.reminders, &names, problems);
  check_sections(config.sections, config.max_inject_bytes, repo_config_dir, sections, &names, problems);
  return problems;
}

std::vector<std::string> check_profile_entries(const std::string& name, const Profile& profile, const Config& config,
                                               const std::string& repo_config_dir, SectionReader& sections) {
  std::vector<std::string> problems;
  for (const std::string& problem : check_profile_own_entries(profile, config, repo_config_dir, sections)) {
    problems.push_back(format_text("profile `{}`: {}", {name, problem}));
  }
  for (const std::string& disabled : profile.disable) {
    // A disabled name passes if it matches either a base reminder or a base section.
    if (!names_entry(config.reminders, disabled) && !names_entry(config.sections, disabled)) {
      problems.push_back(format_text("profile `{}`: disable `{}` names no base reminder or section", {name, disabled}));
    }
  }
  // This map keeps the kind under which each name first appears. Only a later appearance under the
  // other kind is reported; the same kind seen twice is not reported here.
  std::map<std::string, std::string_view> first_kind;
  auto meet = [&](const std::string& entry, std::string_view kind) {
    auto [it, inserted] = first_kind.emplace(entry, kind);
    if (!inserted && it->second != kind) {
      problems.push_back(
          format_text("profile `{}`: `{}` is both a {} and a {}; names are one keyspace", {name, entry, it->second, kind}));
    }
  };
  for (const Reminder& reminder : profile.reminders) meet(reminder.name, "reminder");
  for (const Section& section : profile.sections) meet(section.name, "section");
  // Collisions with base entries are looked for only when the profile sets `base`, and only across
  // kinds: a profile reminder named like a base reminder is not reported.
  if (!profile.base) return problems;
  for (const Reminder& reminder : profile.reminders) {
    if (names_entry(config.sections, reminder.name)) {
      problems.push_back(format_text("profile `{}`: reminder `{}` collides with a base section; names are one keyspace",
                                     {name, reminder.name}));
    }
  }
  for (const Section& section : profile.sections) {
    if (names_entry(config.reminders, section.name)) {
      problems.push_back(format_text("profile `{}`: section `{}` collides with a base reminder; names are one keyspace",
                                     {name, section.name}));
    }
  }
  return problems;
}

std::vector<std::string> check_profile_references(const Config& config) {
  std::vector<std::string> problems;
  // default_profile is checked only when it is set, and it must be a key in the profiles map.
  if (config.default_profile && !config.profiles.contains(*config.default_profile)) {
    problems.push_back(format_text("default_profile `{}` names no profile", {*config.default_profile}));
  }
  // Without a transitions block there is nothing more to check.
  if (!config.transitions) return problems;
  for (const std::string& name : config.transitions->agent_may_set) {
    if (!config.profiles.contains(name)) {
      problems.push_back(format_text("transitions.agent_may_set `{}` names no profile", {name}));
    }
  }
  return problems;
}

std::vector<std::string> check_duplicate_names(const Config& config) {
  std::vector<std::string> problems;
  // Each list is checked on its own, so a guard and a workflow that share a name are not reported.
  check_names_once(config.guards, "guard", problems);
  check_names_once(config.git, "git entry", problems);
  check_names_once(config.github, "workflow", problems);
  return problems;
}

}  // namespace vesk
