#include "workflow/workflow.h"

#include <algorithm>

#include "platform/files.h"
#include "platform/shell_quote.h"
#include "platform/text.h"

namespace vesk {
namespace {

constexpr std::string_view kEventPrefix = "github:";
// What opens a GitHub expression; GitHub replaces it in a `run` block before any shell sees it.
constexpr std::string_view kExpressionOpening = "${{";
constexpr std::string_view kStepIndent = "          ";  // the ten blanks of a run block line

// A committed workflow file larger than this is not read (it counts as unreadable).
constexpr std::size_t kMaxWorkflowFileBytes = 16 * 1048576;

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// A character YAML cannot carry in a scalar. TAB and LINE FEED are decided per field.
// U+FFFE and U+FFFF are outside YAML's printable set: a reader refuses the whole file.
bool is_yaml_unsafe(char32_t c) {
  if (c == U'\t' || c == U'\n') return false;
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 || c == 0xFEFF || c == 0xFFFE ||
         c == 0xFFFF;
}

bool holds_yaml_unsafe(std::string_view text) {
  for (char32_t c : decode_utf8(text)) {
    if (is_yaml_unsafe(c)) return true;
  }
  return false;
}

bool holds_line_feed(std::string_view text) { return text.find('\n') != std::string_view::npos; }

// The text with the carriage return of every CR LF pair taken out, as git commits a file
// whose line endings it converts; a lone carriage return stays.
std::string drop_carriage_returns_before_line_feeds(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out.push_back(text[i]);
  }
  return out;
}

// A value that must stay on one line: a LINE FEED counts as unsafe, a TAB does not.
bool holds_line_break_or_unsafe(std::string_view text) { return holds_line_feed(text) || holds_yaml_unsafe(text); }

std::string_view event_name(std::string_view item) {
  if (item.starts_with(kEventPrefix)) item.remove_prefix(kEventPrefix.size());
  return item;
}

bool is_known_event(std::string_view event) {
  return std::find(kKnownWorkflowEvents.begin(), kKnownWorkflowEvents.end(), event) != kKnownWorkflowEvents.end();
}

bool takes_branch_filter(std::string_view event) { return event == "push" || event == "pull_request"; }

bool is_valid_workflow_name(std::string_view name) {
  if (name.empty() || !(is_ascii_letter(name.front()) || name.front() == '_')) return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return is_ascii_letter(c) || is_ascii_digit(c) || c == '-' || c == '_'; });
}

const char* layer_word(bool user_scoped) { return user_scoped ? "user-scoped" : "repo-scoped"; }

// Names and values from the configuration are shown escaped, so that a control character in
// one cannot act on the terminal that shows the line.
std::string problem(const Workflow& workflow, std::string_view pattern, const std::vector<std::string_view>& args = {}) {
  std::vector<std::string> escaped{escape_control_characters(workflow.name)};
  for (std::string_view arg : args) escaped.push_back(escape_control_characters(arg));
  return format_text(std::string("workflow `{}`: ").append(pattern),
                     std::vector<std::string_view>(escaped.begin(), escaped.end()));
}

// A name longer than kMaxWorkflowNameBytes, which no file name or job id may hold:
// validation refuses it, so no workflow that passes is refused when it is written.
std::optional<std::string> name_length_problem(const Workflow& workflow) {
  if (workflow.name.size() <= kMaxWorkflowNameBytes) return std::nullopt;
  return problem(workflow, "the name is {} bytes, over the {} bytes a workflow's filename and job id may hold. Shorten it.",
                 {std::to_string(workflow.name.size()), std::to_string(kMaxWorkflowNameBytes)});
}

// The words a reusing or command step runs.
const std::vector<std::string>& step_command(const Workflow& workflow, const Step& step,
                                             const std::vector<GitHook>& git) {
  static const std::vector<std::string> kNoCommand;
  if (step_kind(step) == StepKind::Command) return step.command;
  const GitHook* entry = find_reused_git_entry(workflow, *step.use_git, git);
  return entry ? entry->command : kNoCommand;
}

// `vesk <first> <second> ...`, by any path to vesk.
bool runs_vesk(const std::vector<std::string>& words, std::string_view first, std::string_view second) {
  if (words.size() < 3) return false;
  const std::string_view program = std::string_view(words[0]).substr(words[0].rfind('/') + 1);
  return program == "vesk" && words[1] == first && words[2] == second;
}

// The entry of the workflow's own layer that `vesk githook pre-push` runs as `vesk reviews
// check`: the runner has that layer's entries to run.
const GitHook* pre_push_review_check(const Workflow& workflow, const std::vector<GitHook>& git) {
  const auto on_pre_push = [](const GitHook& entry) {
    return std::any_of(entry.on.begin(), entry.on.end(),
                       [](const std::string& hook) { return hook == "pre-push" || hook == "git:pre-push"; });
  };
  const auto found = std::find_if(git.begin(), git.end(), [&](const GitHook& entry) {
    return entry.user_scoped == workflow.user_scoped && on_pre_push(entry) &&
           runs_vesk(entry.command, "reviews", "check");
  });
  return found == git.end() ? nullptr : &*found;
}

// `vesk reviews check` judges the ref lines git hands a pre-push hook. A runner hands it
// none, so run in a step, by itself or through `vesk githook pre-push`, it finds nothing
// to check and passes.
void refuse_review_check_step(std::vector<std::string>& problems, const Workflow& workflow, const Step& step,
                              const std::vector<GitHook>& git) {
  if (step_kind(step) == StepKind::Action) return;
  const std::vector<std::string>& words = step_command(workflow, step, git);
  const GitHook* entry = runs_vesk(words, "githook", "pre-push") ? pre_push_review_check(workflow, git) : nullptr;
  std::string what;
  if (runs_vesk(words, "reviews", "check")) {
    what = "`vesk reviews check`";
  } else if (entry != nullptr) {
    what = format_text("`vesk githook pre-push`, whose entry `{}` runs `vesk reviews check`", {entry->name});
  } else {
    return;
  }
  const std::string how = step_kind(step) == StepKind::ReuseGit
                              ? format_text("reuses the git entry `{}`, which runs", {*step.use_git})
                              : std::string("runs");
  problems.push_back(problem(workflow,
                             "the step `{}` {} {}, which judges the refs git hands a pre-push hook on standard "
                             "input. A runner hands it none, so it would pass every change. Run `vesk ci --hook "
                             "pre-push` instead: it hands the pre-push gates the ref of the checkout.",
                             {step_display_name(step), how, what}));
}

void render_step(std::string& out, const Workflow& workflow, const Step& step, const std::vector<GitHook>& git) {
  out += format_text("      - name: {}\n", {quote_yaml_scalar(step_display_name(step))});
  if (step_kind(step) == StepKind::Action) {
    out += format_text("        uses: {}\n", {quote_yaml_scalar(*step.uses)});
    if (!step.with.empty()) {
      out += "        with:\n";
      for (const auto& [key, value] : step.with) {
        out += format_text("          {}: {}\n", {quote_yaml_scalar(key), quote_yaml_scalar(value)});
      }
    }
    return;
  }
  out += "        run: |\n";
  // Every piece, the last included even when empty, gets its own indented line.
  std::string command = shell_command_text(step_command(workflow, step, git));
  for (std::string_view piece : split_lines(command, LineEnding::LineFeed)) {
    out.append(kStepIndent).append(piece).push_back('\n');
  }
}

void validate_events(std::vector<std::string>& problems, const Workflow& workflow) {
  if (workflow.on.empty()) {
    problems.push_back(problem(workflow, "no events"));
    return;
  }
  for (std::size_t i = 0; i < workflow.on.size(); ++i) {
    std::string_view event = event_name(workflow.on[i]);
    bool repeated = std::any_of(workflow.on.begin(), workflow.on.begin() + static_cast<std::ptrdiff_t>(i),
                                [&](const std::string& earlier) { return event_name(earlier) == event; });
    if (repeated) {
      problems.push_back(problem(workflow, "`{}` is named twice, which renders a duplicate YAML key", {event}));
    }
  }
  std::vector<std::string> known(kKnownWorkflowEvents.begin(), kKnownWorkflowEvents.end());
  std::string known_list = join_text(known, ", ");
  for (const std::string& item : workflow.on) {
    std::string_view event = event_name(item);
    if (!is_known_event(event)) {
      problems.push_back(problem(workflow, "vesk does not render `{}`. The known events are {}.", {event, known_list}));
    }
  }
  // GitHub refuses `schedule:` without cron lines, and a declaration has no place for them.
  if (std::any_of(workflow.on.begin(), workflow.on.end(),
                  [](const std::string& item) { return event_name(item) == "schedule"; })) {
    problems.push_back(problem(workflow,
                               "`schedule` needs cron lines, which a vesk declaration cannot give, so GitHub would "
                               "refuse the file. Remove `schedule` from `on`, and keep a timed run in a workflow "
                               "file you write by hand."));
  }
}

// The words of a command that YAML cannot carry, one problem per word (TAB and LINE
// FEED are fine inside the literal block).
void lint_command_words(std::vector<std::string>& problems, const std::vector<std::string>& words,
                        const std::string& text) {
  for (const std::string& word : words) {
    if (holds_yaml_unsafe(word)) problems.push_back(text);
  }
}

void validate_reuse(std::vector<std::string>& problems, const Workflow& workflow, const std::string& name,
                    const std::vector<GitHook>& git) {
  const GitHook* entry = find_reused_git_entry(workflow, name, git);
  if (entry == nullptr) {
    problems.push_back(problem(workflow, "no git entry named `{}` to reuse", {name}));
  } else if (entry->user_scoped != workflow.user_scoped) {
    problems.push_back(problem(workflow,
                               "it is {} and the git entry `{}` it reuses is {}. A workflow reuses an entry from its "
                               "own layer only.",
                               {layer_word(workflow.user_scoped), name, layer_word(entry->user_scoped)}));
  } else if (entry->command.empty()) {
    problems.push_back(
        problem(workflow, "the git entry `{}` it reuses has an empty command, so the step would run nothing", {name}));
  } else {
    lint_command_words(problems, entry->command,
                       problem(workflow,
                               "the git entry `{}` it reuses holds a control character, which cannot appear in YAML",
                               {name}));
  }
}

void validate_step_structure(std::vector<std::string>& problems, const Workflow& workflow, const Step& step,
                             const std::vector<GitHook>& git) {
  if (!step.uses) {
    if (!step.with.empty()) problems.push_back(problem(workflow, "`with` applies to a `uses` step only"));
    if (!step.use_git) {
      if (step.command.empty()) {
        problems.push_back(problem(workflow, "a step has none of `command`, `use_git` or `uses`"));
      }
    } else if (!step.command.empty()) {
      problems.push_back(problem(workflow, "a step sets both `command` and `use_git`"));
    } else {
      validate_reuse(problems, workflow, *step.use_git, git);
    }
    return;
  }
  if (step.use_git || !step.command.empty()) {
    problems.push_back(problem(workflow, "a step sets `uses` together with `command` or `use_git`"));
  }
  if (step.uses->empty() || holds_line_break_or_unsafe(*step.uses)) {
    problems.push_back(problem(workflow, "a `uses` value is empty or holds a control character"));
  }
  for (const auto& [key, value] : step.with) {
    if (key.empty() || holds_line_break_or_unsafe(key) || holds_line_break_or_unsafe(value)) {
      problems.push_back(problem(workflow, "a `with` key or value is empty or holds a control character"));
    }
  }
}

// A link at `.github`, at `.github/workflows` or at a workflow file would carry the
// write to wherever it points, outside the repository too. Every target is looked at
// before anything is created, so a refusal writes nothing.
Status refuse_linked_workflow_targets(const std::string& root, const std::vector<Workflow>& workflows) {
  for (const Workflow& workflow : workflows) {
    if (auto link = find_linked_workflow_path(workflow, root)) {
      return fail(format_text("{} is a symlink. vesk writes workflow files into real directories of the repo only, "
                              "because a link can point outside it. Remove the link, then run `vesk init --github` "
                              "again.",
                              {*link}));
    }
  }
  return {};
}

}  // namespace

std::string quote_yaml_scalar(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += '\'';
    out += c;
  }
  out += '\'';
  return out;
}

std::string quote_shell_word(std::string_view word) { return shell_quote(word, "-_./=:@+"); }

std::string shell_command_text(const std::vector<std::string>& words) {
  std::vector<std::string> quoted;
  quoted.reserve(words.size());
  for (const std::string& word : words) quoted.push_back(quote_shell_word(word));
  return join_text(quoted, " ");
}

StepKind step_kind(const Step& step) {
  if (step.uses) return StepKind::Action;
  if (step.use_git) return StepKind::ReuseGit;
  return StepKind::Command;
}

std::string step_display_name(const Step& step) {
  if (step.name) return *step.name;
  switch (step_kind(step)) {
    case StepKind::Action:
      return *step.uses;
    case StepKind::ReuseGit:
      return *step.use_git;
    case StepKind::Command:
      break;
  }
  return "run";
}

const GitHook* find_reused_git_entry(const Workflow& workflow, std::string_view name,
                                     const std::vector<GitHook>& git) {
  const GitHook* any_layer = nullptr;
  for (const GitHook& entry : git) {
    if (entry.name != name) continue;
    if (entry.user_scoped == workflow.user_scoped) return &entry;
    if (any_layer == nullptr) any_layer = &entry;
  }
  return any_layer;
}

std::string render_workflow(const Workflow& workflow, const std::vector<GitHook>& git) {
  std::string out(kGeneratedWorkflowHeader);
  out += format_text("name: {}\n\non:\n", {quote_yaml_scalar(workflow.name)});
  for (const std::string& item : workflow.on) {
    std::string_view event = event_name(item);
    if (!workflow.branches.empty() && takes_branch_filter(event)) {
      out += format_text("  {}:\n    branches:\n", {event});
      for (const std::string& branch : workflow.branches) {
        out += format_text("      - {}\n", {quote_yaml_scalar(branch)});
      }
    } else {
      out += format_text("  {}:\n", {event});
    }
  }
  out += format_text("\njobs:\n  {}:\n    runs-on: {}\n    steps:\n      - uses: actions/checkout@v4\n",
                     {workflow.name, quote_yaml_scalar(workflow.runs_on)});
  for (const Step& step : workflow.steps) render_step(out, workflow, step, git);
  return out;
}

void lint_yaml_value(std::vector<std::string>& problems, const Workflow& workflow, std::string_view label,
                     std::string_view value) {
  if (holds_yaml_unsafe(value)) {
    problems.push_back(problem(workflow, "the {} holds a control character, which cannot appear in YAML", {label}));
  }
  if (holds_line_feed(value)) {
    problems.push_back(problem(workflow, "the {} holds a newline. Only a step command may span lines.", {label}));
  }
}

std::vector<std::string> validate_workflow(const Workflow& workflow, const std::vector<GitHook>& git) {
  std::vector<std::string> problems;
  if (!is_valid_workflow_name(workflow.name)) {
    problems.push_back(problem(workflow,
                               "the name becomes a filename and a job id, so it must start with a letter or an "
                               "underscore and hold only letters, digits, a dash, or an underscore"));
  }
  if (auto too_long = name_length_problem(workflow)) problems.push_back(std::move(*too_long));
  validate_events(problems, workflow);
  if (workflow.steps.empty()) problems.push_back(problem(workflow, "no steps"));

  lint_yaml_value(problems, workflow, "name", workflow.name);
  lint_yaml_value(problems, workflow, "runner", workflow.runs_on);
  for (const std::string& branch : workflow.branches) {
    lint_yaml_value(problems, workflow, "branch", branch);
    // GitHub's workflow schema refuses an empty branch filter, so the file would be refused.
    if (branch.empty()) {
      problems.push_back(problem(workflow, "a branch is empty, and GitHub refuses an empty branch filter. Name the "
                                           "branch, or remove the empty item from `branches`."));
    }
  }
  const std::string command_problem =
      problem(workflow, "the {} holds a control character, which cannot appear in YAML", {"command"});
  for (const Step& step : workflow.steps) {
    // The name is written whatever its source; a `uses` text is checked with the step.
    if (step.name || step_kind(step) != StepKind::Action) {
      lint_yaml_value(problems, workflow, "step name", step_display_name(step));
    }
    lint_command_words(problems, step.command, command_problem);
  }

  for (const Step& step : workflow.steps) validate_step_structure(problems, workflow, step, git);
  for (const Step& step : workflow.steps) refuse_review_check_step(problems, workflow, step, git);
  return problems;
}

std::vector<std::string> warn_workflow_expressions(const Workflow& workflow, const std::vector<GitHook>& git) {
  std::vector<std::string> warnings;
  for (const Step& step : workflow.steps) {
    if (step_kind(step) == StepKind::Action) continue;
    const std::vector<std::string>& words = step_command(workflow, step, git);
    bool expands = std::any_of(words.begin(), words.end(), [](const std::string& word) {
      return word.find(kExpressionOpening) != std::string::npos;
    });
    if (!expands) continue;
    warnings.push_back(problem(workflow,
                               "the step `{}` holds `${{` in its command. GitHub expands that expression before the "
                               "shell runs, so vesk's quoting does not protect what it expands to. Move the command "
                               "into a script in the repo and run the script instead.",
                               {step_display_name(step)}));
  }
  return warnings;
}

std::string workflows_directory(const std::string& root) { return join_path(root, ".github/workflows"); }

std::string workflow_file_path(const Workflow& workflow, const std::string& root) {
  return join_path(workflows_directory(root), format_text("{}.yml", {workflow.name}));
}

Result<std::vector<std::string>> write_workflow_files(const std::string& root, const std::vector<Workflow>& workflows,
                                                      const std::vector<GitHook>& git) {
  for (const Workflow& workflow : workflows) {
    if (auto too_long = name_length_problem(workflow)) return fail(std::move(*too_long));
  }
  if (auto linked = refuse_linked_workflow_targets(root, workflows); !linked) return fail(linked.error());
  if (auto made = make_directories(workflows_directory(root)); !made) return fail(made.error());
  std::vector<std::string> written;
  for (const Workflow& workflow : workflows) {
    if (auto status = write_file(workflow_file_path(workflow, root), render_workflow(workflow, git)); !status) {
      return fail(status.error());
    }
    written.push_back(format_text(".github/workflows/{}.yml", {workflow.name}));
  }
  return written;
}

std::optional<std::string> find_linked_workflow_path(const Workflow& workflow, const std::string& root) {
  for (std::string target : {std::string(".github"), std::string(".github/workflows"),
                             format_text(".github/workflows/{}.yml", {workflow.name})}) {
    auto status = file_status(join_path(root, target), false);
    if (status && status->kind == FileKind::Link) return target;
  }
  return std::nullopt;
}

std::string linked_workflow_reason(const Workflow& workflow, const std::string& root) {
  // The link is looked for again: one that went meanwhile leaves the file's own path to name.
  const std::string link = find_linked_workflow_path(workflow, root)
                               .value_or(format_text(".github/workflows/{}.yml", {workflow.name}));
  return format_text("{} is a symlink, and GitHub runs no workflow through a link", {escape_control_characters(link)});
}

WorkflowDrift check_workflow_drift(const Workflow& workflow, const std::vector<GitHook>& git,
                                   const std::string& root) {
  // GitHub reads the repository's tree, where a link is only the text of its target.
  if (find_linked_workflow_path(workflow, root)) return WorkflowDrift::Linked;
  auto text = read_text_file(workflow_file_path(workflow, root), {kMaxWorkflowFileBytes});
  if (!text) return WorkflowDrift::Missing;
  const std::string rendered = render_workflow(workflow, git);
  if (*text == rendered) return WorkflowDrift::InSync;
  // A checkout that converts line endings (`eol=crlf` in .gitattributes, core.autocrlf)
  // writes a carriage return before each line feed, and git takes it out again when the
  // file is committed. A rendering holds no carriage return, so the file git would commit
  // is compared: the one without a carriage return before any line feed.
  return drop_carriage_returns_before_line_feeds(*text) == rendered ? WorkflowDrift::InSync : WorkflowDrift::Drifted;
}

std::optional<std::string> match_generated_workflow_file(const std::string& entry_name,
                                                         const std::set<std::string>& expected_names,
                                                         const std::string& workflows_dir) {
  std::string name = to_utf8_lossy(entry_name);
  if (expected_names.contains(name)) return std::nullopt;
  // The entry is read by the name the directory holds; the lossy, escaped form is only for
  // display, since a cloned repository chooses its file names.
  auto text = read_text_file(join_path(workflows_dir, entry_name), {kMaxWorkflowFileBytes});
  if (!text || !text->starts_with(kGeneratedWorkflowMark)) return std::nullopt;
  return escape_control_characters(name);
}

std::vector<std::string> list_orphan_workflow_files(const std::string& root, const std::vector<Workflow>& workflows) {
  std::set<std::string> expected;
  for (const Workflow& workflow : workflows) expected.insert(format_text("{}.yml", {workflow.name}));
  std::string dir = workflows_directory(root);
  auto entries = list_directory(dir);
  if (!entries) return {};
  std::vector<std::string> orphans;
  for (const std::string& entry : *entries) {
    if (auto orphan = match_generated_workflow_file(entry, expected, dir)) orphans.push_back(std::move(*orphan));
  }
  std::sort(orphans.begin(), orphans.end());
  return orphans;
}

std::vector<std::string> check_workflows(const std::vector<Workflow>& workflows, const std::vector<GitHook>& git) {
  std::vector<std::string> problems;
  for (const Workflow& workflow : workflows) append_all(problems, validate_workflow(workflow, git));
  return problems;
}

std::vector<std::string> check_workflow_files(const std::string& root, const std::vector<Workflow>& workflows,
                                              const std::vector<GitHook>& git, bool list_orphans) {
  std::vector<std::string> problems;
  for (const Workflow& workflow : workflows) {
    // `init --github` refuses a workflow with a problem, so no advice to run it is given;
    // the problem itself is the finding.
    if (!validate_workflow(workflow, git).empty()) continue;
    switch (check_workflow_drift(workflow, git, root)) {
      case WorkflowDrift::InSync:
        break;
      case WorkflowDrift::Missing:
        problems.push_back(
            format_text("the workflow `{}` is declared but not generated. Run `vesk init --github`.",
                        {escape_control_characters(workflow.name)}));
        break;
      case WorkflowDrift::Drifted:
        problems.push_back(
            format_text("the workflow `{}` differs from the config. Run `vesk init --github`.",
                        {escape_control_characters(workflow.name)}));
        break;
      case WorkflowDrift::Linked:
        problems.push_back(format_text("the workflow `{}` does not run: {}. Remove the link, then run `vesk init "
                                       "--github`.",
                                       {escape_control_characters(workflow.name),
                                        linked_workflow_reason(workflow, root)}));
        break;
    }
  }
  if (!list_orphans) return problems;
  for (const std::string& orphan : list_orphan_workflow_files(root, workflows)) {
    problems.push_back(
        format_text("{} was generated by vesk and the config declares nothing for it. Remove it, or declare it.", {orphan}));
  }
  return problems;
}

std::vector<std::string> warn_workflows_expressions(const std::vector<Workflow>& workflows,
                                                    const std::vector<GitHook>& git) {
  std::vector<std::string> warnings;
  for (const Workflow& workflow : workflows) append_all(warnings, warn_workflow_expressions(workflow, git));
  return warnings;
}

}  // namespace vesk
