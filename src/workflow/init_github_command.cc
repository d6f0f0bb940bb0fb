// `vesk init --github`: writes the workflow files the configuration declares, after
// every git entry and workflow passed its checks.
#include <string>
#include <vector>

#include "cli/commands.h"
#include "config/layered.h"
#include "githook/git_hooks.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/stdio.h"
#include "platform/text.h"
#include "workflow/workflow.h"

namespace vesk {
namespace {

// A user-layer workflow writes a file that the repository alone cannot reproduce. Only
// said when the repository has a configuration of its own that could declare it instead.
void warn_user_scoped_workflows(const Config& config) {
  auto cwd = current_directory();
  if (!cwd || !file_status(join_path(*cwd, ".vesk/vesk.yml"), true)) return;
  for (const Workflow& workflow : config.github) {
    if (!workflow.user_scoped) continue;
    write_stderr(format_text(
        "vesk: the workflow `{}` comes from your user config, so the file it writes is not reproducible from this "
        "repo alone, and a teammate's `vesk check` will call it an orphan. Declare it in the repo's config "
        "instead.\n",
        {workflow.name}));
  }
}

// Prints each problem; true when there was any.
bool print_problems(const std::vector<std::string>& problems) {
  for (const std::string& problem : problems) print_error(problem);
  return !problems.empty();
}

}  // namespace

int run_init_github() {
  auto cwd = current_directory();
  if (!cwd) return fail_command("cannot resolve the working directory");

  ConfigLoad load = load_layered_config(*cwd);
  if (load.kind == ConfigLoad::Kind::Broken) return fail_command(load.message);
  const Config& config = load.config;

  warn_user_scoped_workflows(config);

  bool any_problem = false;
  for (const GitHook& entry : config.git) any_problem = print_problems(validate_git_entry(entry)) || any_problem;

  if (config.github.empty()) {
    if (any_problem) return 1;
    write_stdout("the config declares no workflows. Nothing to generate.\n");
    return 0;
  }

  for (const Workflow& workflow : config.github) {
    any_problem = print_problems(validate_workflow(workflow, config.git)) || any_problem;
    print_problems(warn_workflow_expressions(workflow, config.git));
  }
  if (any_problem) return 1;

  auto written = write_workflow_files(*cwd, config.github, config.git);
  if (!written) return fail_command(format_text("cannot write the workflows: {}", {written.error()}));
  write_stdout(format_text("generated: {}\n", {join_text(*written, ", ")}));
  return 0;
}

}  // namespace vesk
