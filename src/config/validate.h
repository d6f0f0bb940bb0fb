// The checks of the configuration's own records: names, cadences, texts, section sizes,
// profiles, references between entries, and duplicate names. Each returns
// its problem texts in the order `check` prints them; empty when there is none.
#pragma once

#include <string>
#include <vector>

#include "config/records.h"
#include "config/sections.h"

namespace vesk {

// Whether a reminder has text to deliver: blanks alone are none, and the flush passes
// such a reminder over, since its tag alone says nothing.
bool has_reminder_text(const Reminder& reminder);

// A cap of 0 empties every flush.
std::vector<std::string> check_inject_cap(const Config& config);

// The reminders, then the sections, which share one name space. Each section's file is
// read under `repo_config_dir` (the repository's ".vesk") and measured against the cap.
// `sections` reads the files: one reader for a whole check reads each file once,
// however many sections and profiles name it.
std::vector<std::string> check_reminders_and_sections(const Config& config, const std::string& repo_config_dir,
                                                      SectionReader& sections);

// One profile's own cap, reminders, sections and stop rule, checked as the base's are
// (its sections read where their layer keeps them: a repository profile's under
// `repo_config_dir`), then its entries against each other and against the
// configuration's own. Its guards are the guard checks' to judge.
std::vector<std::string> check_profile_entries(const std::string& name, const Profile& profile, const Config& config,
                                               const std::string& repo_config_dir, SectionReader& sections);

// `default_profile` and `transitions.agent_may_set` against the declared profiles.
std::vector<std::string> check_profile_references(const Config& config);

// Names repeated within the guards, then the git entries, then the workflows.
std::vector<std::string> check_duplicate_names(const Config& config);

}  // namespace vesk
