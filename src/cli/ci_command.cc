// `vesk ci`: runs the declared git gates in a CI job the way the developer's hooks run
// them, and certifies the result. A CI checkout has no hook scripts, so the input git
// would hand each hook is built here from the git directory's own files. Every phase
// fails the run: a configuration with problems, a workflow file that drifted or that
// nothing declares, a requested hook that no entry names, and a failing gate.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/args.h"
#include "cli/commands.h"
#include "cli/config_load.h"
#include "config/layered.h"
#include "githook/ci_facts.h"
#include "githook/gate_runner.h"
#include "githook/git_hooks.h"
#include "platform/env.h"
#include "platform/exit_code.h"
#include "platform/git_dir.h"
#include "platform/stdio.h"
#include "platform/text.h"
#include "workflow/workflow.h"

namespace vesk {
namespace {

constexpr std::string_view kBranchPrefix = "refs/heads/";

Result<std::vector<std::string>> parse_requested_hooks(const Args& args) {
  std::vector<std::string> hooks;
  ArgReader reader(args);
  while (reader.more()) {
    const std::string& word = reader.take();
    if (word != "--hook") return fail(unexpected_argument(word));
    auto hook = reader.value_of(word);
    if (!hook) return fail(hook.error());
    if (*hook != "pre-commit" && *hook != "pre-push") {
      return fail(format_text(
          "--hook takes pre-commit or pre-push, not `{}`; CI cannot synthesize another hook's input", {*hook}));
    }
    hooks.push_back(std::move(*hook));
  }
  if (args.empty()) hooks = {"pre-commit", "pre-push"};
  return hooks;
}

void print_ci_line(std::string_view text) { write_stderr(format_text("vesk: ci: {}\n", {text})); }

// The problems of every git entry, then of every workflow; true when there was any.
bool report_config_problems(const Config& config) {
  std::vector<std::string> problems = check_git_entries(config.git);
  append_all(problems, check_workflows(config.github, config.git));
  for (const std::string& problem : problems) print_ci_line(problem);
  return !problems.empty();
}

// Every drifted or missing workflow file and every orphan; true when there was any.
bool report_workflow_files(const Config& config, const std::string& root) {
  bool found = false;
  for (const Workflow& workflow : config.github) {
    switch (check_workflow_drift(workflow, config.git, root)) {
      case WorkflowDrift::InSync:
        continue;
      case WorkflowDrift::Missing:
        print_ci_line(format_text("workflow `{}` is declared and its file is missing. Run `vesk init --github`.",
                                  {workflow.name}));
        break;
      case WorkflowDrift::Drifted:
        print_ci_line(format_text(
            "workflow `{}` differs from its declaration. Run `vesk init --github`, or fix the declaration.",
            {workflow.name}));
        break;
      case WorkflowDrift::Linked:
        print_ci_line(format_text("workflow `{}` does not run: {}. Remove the link, then run `vesk init --github`.",
                                  {workflow.name, linked_workflow_reason(workflow, root)}));
        break;
    }
    found = true;
  }
  for (const std::string& orphan : list_orphan_workflow_files(root, config.github)) {
    print_ci_line(format_text("{} is a workflow vesk generated and no declaration names it. Declare it, or remove it.",
                              {orphan}));
    found = true;
  }
  return found;
}

// The requested hooks split by whether an entry names them, each in request order.
struct RequestedHooks {
  std::vector<std::string> with_entry;
  std::vector<std::string> without_entry;
};

RequestedHooks sort_requested_hooks(const std::vector<std::string>& requested, const std::vector<GitHook>& entries) {
  const std::vector<std::string> named = list_git_entry_hooks(entries);
  RequestedHooks hooks;
  for (const std::string& hook : requested) {
    const bool has_entry = std::find(named.begin(), named.end(), hook) != named.end();
    (has_entry ? hooks.with_entry : hooks.without_entry).push_back(hook);
  }
  return hooks;
}

// A run on a hook without entries would certify nothing. The way out names the run that
// is left without it, whether the hooks came from --hook or from the default list.
std::string describe_hook_without_entry(const RequestedHooks& hooks) {
  std::string text = format_text("no git entry runs on {}, so there is nothing to certify. Declare one",
                                 {hooks.without_entry.front()});
  if (hooks.with_entry.empty()) return text + ".";
  std::string run = "vesk ci";
  for (const std::string& hook : hooks.with_entry) run += " --hook " + hook;
  return format_text("{}, or run `{}`.", {text, run});
}

// What git would hand the hook: its arguments and, for "pre-push", one ref line.
struct GateInput {
  std::vector<std::string> args;
  std::optional<std::string> input;
};

// The remote's id in the ref line says the branch is new there: zeros, as many as the
// digits of the pushed id, as git writes them in a SHA-1 or a SHA-256 repository.
GateInput make_gate_input(std::string_view hook, const std::string& branch_ref, const std::string& gate_sha,
                          const CiRemote& remote) {
  if (hook != "pre-push") return {};
  const std::string zero_id(gate_sha.size(), '0');
  return GateInput{{remote.name, remote.url},
                   format_text("{} {} {} {}\n", {branch_ref, gate_sha, branch_ref, zero_id})};
}

}  // namespace

int run_ci_command(const Args& args) {
  auto requested = parse_requested_hooks(args);
  if (!requested) return fail_command(requested.error());
  const std::optional<std::string> cwd = current_directory();
  if (!cwd) return fail_command("cannot resolve the working directory");
  auto config = load_command_gate_config(*cwd, "a repo with no gates has nothing for ci to certify");
  if (!config) return fail_command(config.error());

  if (report_config_problems(*config)) return kExitFailed;
  if (report_workflow_files(*config, *cwd)) return kExitFailed;
  if (const RequestedHooks hooks = sort_requested_hooks(*requested, config->git); !hooks.without_entry.empty()) {
    print_ci_line(describe_hook_without_entry(hooks));
    return kExitFailed;
  }

  auto repo = find_git_repository(*cwd);
  if (!repo) return fail_command(format_text("not a git repository: {}", {repo.error().text}));
  auto head = read_ci_head(repo->git_dir, repo->common_dir);
  if (!head) return fail_command(head.error());
  if (auto github_ref = env_text("GITHUB_REF"); github_ref && github_ref->starts_with(kBranchPrefix)) {
    head->branch_ref = *github_ref;
  }
  // Only the pre-push gates get the remote and its URL, and only they need git to tell them.
  CiRemote remote;
  if (std::find(requested->begin(), requested->end(), "pre-push") != requested->end()) {
    auto read = read_ci_remote(repo->git_dir, *cwd, head->branch_ref);
    if (!read) return fail_command(read.error());
    remote = std::move(*read);
  }
  if (auto github_sha = env_text("GITHUB_SHA"); github_sha && !github_sha->empty() && *github_sha != head->head_sha) {
    print_ci_line(format_text("testing HEAD {} (the checkout), not GITHUB_SHA {}", {head->head_sha, *github_sha}));
  }
  auto pull_request_sha = read_pull_request_head_sha(env_text);
  if (!pull_request_sha) {
    return fail_command(format_text("this is a pull request event and {}", {pull_request_sha.error()}));
  }
  std::string gate_sha = head->head_sha;
  if (*pull_request_sha) {
    gate_sha = **pull_request_sha;
    write_stdout(format_text("vesk: ci: pull request. The gates see {}, the branch head.\n", {gate_sha}));
  }

  for (const std::string& hook : *requested) {
    const GateInput gate = make_gate_input(hook, head->branch_ref, gate_sha, remote);
    const std::uint32_t code = run_ci_hook_gates(*cwd, config->git, hook, gate.args, gate.input, write_stderr);
    if (code != 0) return code <= 255 ? static_cast<int>(code) : 1;
  }
  write_stdout("vesk ci: ok\n");
  return kExitOk;
}

}  // namespace vesk
