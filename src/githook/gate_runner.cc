/*
 * Runs the git-hook entries of a configuration for one hook. Entries are selected when their `on`
 * list names the hook, with or without the "git:" prefix, and each selected one is validated. Any
 * invalid selected entry makes the whole hook refuse before anything runs. Valid entries run one
 * after another, with the entry's command followed by git's arguments. A required failure stops
 * the run at once; otherwise the first failing code is returned. The githook path reads standard
 * input once for pre-push and warns about shared names; the ci path takes arguments and input from
 * its caller.
 */
#include "githook/gate_runner.h"

#include <algorithm>
#include <utility>

#include "githook/git_hooks.h"
#include "platform/process.h"
#include "platform/stdio.h"
#include "platform/text.h"

namespace vesk {

namespace {

// Stripping the prefix makes "git:pre-push" and "pre-push" name the same hook.
bool names_hook(const GitHook& entry, std::string_view hook) {
  return std::any_of(entry.on.begin(), entry.on.end(),
                     [&](const std::string& item) { return strip_git_hook_prefix(item) == hook; });
}

// Prints every problem first, then one refusal line; the fixed 1 makes the hook fail.
std::uint32_t refuse(std::string_view hook, const std::vector<std::string>& problems, const WarningSink& warn) {
  const std::string name(hook);
  for (const auto& problem : problems) warn(format_text("vesk: {}: {}\n", {name, problem}));
  warn(format_text("vesk: {}: refusing, because a declared check could not run.\n", {name}));
  return 1;
}

void warn_about_shared_names(std::string_view hook, const std::vector<const GitHook*>& selected,
                             const WarningSink& warn) {
  // A linear list keeps names in order of first appearance. For example, entries lint, test, lint
  // give lint=2 and test=1, so one warning names two `lint` entries. The views point into the
  // entries, which outlive this call.
  std::vector<std::pair<std::string_view, std::size_t>> counts;
  for (const GitHook* entry : selected) {
    auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == entry->name; });
    if (it == counts.end()) {
      counts.emplace_back(entry->name, 1);
    } else {
      ++it->second;
    }
  }
  for (const auto& [name, count] : counts) {
    if (count < 2) continue;
    warn(format_text(
        "vesk: {}: {} entries are named `{}`. All of them run, and their output cannot be told apart. Rename all "
        "but one.\n",
        {hook, std::to_string(count), name}));
  }
}

// Starts one entry's command and waits for it; the exit code it counts as.
std::uint32_t run_one_entry(const std::string& working_dir, const GitHook& entry, std::string_view hook,
                            const std::vector<std::string>& git_args, const std::optional<std::string>& input,
                            const WarningSink& warn) {
  // For a command ["make","check"] and pre-push args "origin" and "url", the child's argv is make
  // check origin url.
  ChildSpec launch;
  launch.argv = entry.command;
  launch.argv.insert(launch.argv.end(), git_args.begin(), git_args.end());
  launch.working_directory = working_dir;
  launch.input = input ? ChildStream::Pipe : ChildStream::Inherit;
  launch.output = ChildStream::Inherit;
  launch.errors = ChildStream::Inherit;
  // The child stays in the terminal's process group, so that an interrupt reaches it.
  launch.own_process_group = false;
  launch.search_path = true;

  // Failing to start, to feed input or to wait all count as exit code 1, so any doubt fails the
  // hook.
  auto not_started = [&](std::string_view error) -> std::uint32_t {
    warn(format_text("vesk: {}: `{}` did not start: {}\n", {hook, entry.name, error}));
    return 1;
  };
  auto child = Child::start(launch);
  if (!child) return not_started(child.error());
  if (input) {
    if (auto fed = child->feed_input(*input); !fed) {
      // Without its input the child could wait forever: end it instead.
      child->kill_and_reap();
      return not_started(fed.error());
    }
  }
  auto status = child->wait();
  if (!status) return not_started("the wait for the child failed");
  // A status carrying an exit code is returned as is, including 0; a status without one counts as
  // failure 1.
  if (status->code) return static_cast<std::uint32_t>(*status->code);
  return 1;
}

}  // namespace

// Entries that do not name the hook are never validated, so their problems cannot block this hook.
std::vector<const GitHook*> select_hook_entries(const std::vector<GitHook>& entries, std::string_view hook,
                                                std::vector<std::string>& problems) {
  std::vector<const GitHook*> selected;
  for (const auto& entry : entries) {
    if (!names_hook(entry, hook)) continue;
    auto entry_problems = validate_git_entry(entry);
    if (entry_problems.empty()) {
      selected.push_back(&entry);
    } else {
      append_all(problems, std::move(entry_problems));
    }
  }
  return selected;
}

std::uint32_t run_githook_entries(const std::string& working_dir, const std::vector<GitHook>& entries,
                                  std::string_view hook, const std::vector<std::string>& git_args,
                                  const WarningSink& warn) {
  std::vector<std::string> problems;
  auto selected = select_hook_entries(entries, hook, problems);
  // Shared-name warnings come before the refusal, so they are shown even when the hook refuses.
  warn_about_shared_names(hook, selected, warn);
  if (!problems.empty()) return refuse(hook, problems, warn);
  // Returning before stdin is read means a refused or empty hook never consumes git's input.
  if (selected.empty()) return 0;
  std::optional<std::string> input;
  // Read once, so every child gets its own full copy of the bytes git sent.
  if (hook == "pre-push") input = read_stdin_until_error();
  return run_git_entries(working_dir, selected, hook, git_args, input, warn);
}

std::uint32_t run_git_entries(const std::string& working_dir, const std::vector<const GitHook*>& selected,
                              std::string_view hook, const std::vector<std::string>& git_args,
                              const std::optional<std::string>& input, const WarningSink& warn) {
  // Optional A fails with 3, optional B fails with 5, C passes: the result is 3. If B were
  // required, the run would end with 5 and C would not run.
  std::uint32_t result = 0;
  for (const GitHook* entry : selected) {
    warn(format_text("vesk: {}: {}\n", {hook, entry->name}));
    std::uint32_t code = run_one_entry(working_dir, *entry, hook, git_args, input, warn);
    if (code == 0) continue;
    warn(format_text("vesk: {}: `{}` failed with {}\n", {hook, entry->name, std::to_string(code)}));
    if (entry->required) return code;
    if (result == 0) result = code;
  }
  return result;
}

// Unlike run_githook_entries, this path warns about no shared names, and an empty selection falls
// through the loop to 0.
std::uint32_t run_ci_hook_gates(const std::string& working_dir, const std::vector<GitHook>& entries,
                                std::string_view hook, const std::vector<std::string>& args,
                                const std::optional<std::string>& input, const WarningSink& warn) {
  std::vector<std::string> problems;
  auto selected = select_hook_entries(entries, hook, problems);
  if (!problems.empty()) return refuse(hook, problems, warn);
  return run_git_entries(working_dir, selected, hook, args, input, warn);
}

}  // namespace vesk
