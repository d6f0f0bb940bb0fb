#include "cli/config_checks.h"

#include "config/layered.h"
#include "config/validate.h"
#include "githook/git_hooks.h"
#include "guard/validate.h"
#include "platform/files.h"
#include "platform/text.h"
#include "reviewnote/signoff.h"
#include "workflow/workflow.h"

namespace vesk {

ConfigFindings check_config(const Config& config, const std::string& cwd, bool repo_layer_read) {
  ConfigFindings findings;
  std::vector<std::string>& problems = findings.problems;
  const std::string repo_config_dir = join_path(cwd, ".vesk");
  append_all(problems, check_inject_cap(config));
  // Each section file is read once in the whole check; no body is kept.
  SectionReader sections(repo_config_dir, 0);
  append_all(problems, check_reminders_and_sections(config, repo_config_dir, sections));
  append_all(problems, list_removed_profile_keys(cwd));
  append_all(problems, check_workflow_files(cwd, config.github, config.git, repo_layer_read));
  append_all(problems, check_installed_git_hooks(cwd, config.git, repo_layer_read));
  for (GuardFindings& guard : check_guards(config.guards)) {
    append_all(problems, std::move(guard.problems));
    append_all(findings.warnings, std::move(guard.lints));
  }
  append_all(findings.warnings, warn_workflows_expressions(config.github, config.git));
  for (const auto& [name, profile] : config.profiles) {
    append_all(problems, check_profile_entries(name, profile, config, repo_config_dir, sections));
    append_all(problems, list_guard_problems(profile.guards));
  }
  append_all(problems, check_profile_references(config));
  append_all(problems, check_duplicate_names(config));
  append_all(problems, check_workflows(config.github, config.git));
  append_all(problems, check_git_entries(config.git));
  if (config.reviews) append_all(problems, check_review_names(*config.reviews));
  // Each finding is one line that names what the configuration and the clone chose:
  // shown escaped, a control character in a name cannot act on the terminal.
  for (std::string& line : problems) line = escape_control_characters(line);
  for (std::string& line : findings.warnings) line = escape_control_characters(line);
  return findings;
}

}  // namespace vesk
