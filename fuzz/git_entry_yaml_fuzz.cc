// The `git:` entries of a vesk.yml: an entry passes validation exactly when it has a
// printable one-line name, a command and hooks that are all known, and names it escaped; a hook runs every valid entry that
// names it and refuses when an invalid one does, so that a declared check never goes
// missing in silence; and every script written names a known hook.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/records.h"
#include "githook/gate_runner.h"
#include "githook/git_hooks.h"
#include "platform/text.h"
#include "require.h"

namespace {

bool names_hook(const vesk::GitHook& entry, std::string_view hook) {
  return std::any_of(entry.on.begin(), entry.on.end(), [&](const std::string& item) {
    return (item.starts_with("git:") ? std::string_view(item).substr(4) : std::string_view(item)) == hook;
  });
}

bool is_usable(const vesk::GitHook& entry) {
  if (entry.name.empty() || !vesk::is_printable_line(entry.name) || entry.command.empty() || entry.on.empty()) {
    return false;
  }
  return std::all_of(entry.on.begin(), entry.on.end(), [](const std::string& item) {
    std::string_view hook = item.starts_with("git:") ? std::string_view(item).substr(4) : std::string_view(item);
    return std::find(vesk::kKnownGitHooks.begin(), vesk::kKnownGitHooks.end(), hook) != vesk::kKnownGitHooks.end();
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!vesk::is_valid_utf8(text)) return 0;  // the loaders refuse such text before reading it
  auto config = vesk::read_config_yaml(text);
  if (!config) return 0;
  const std::vector<vesk::GitHook>& entries = config->git;

  for (const vesk::GitHook& entry : entries) {
    const std::vector<std::string> problems = vesk::validate_git_entry(entry);
    require(problems.empty() == is_usable(entry));
    // A problem shows the name escaped, so that it cannot act on the terminal.
    const std::string shown = vesk::escape_control_characters(entry.name);
    for (const std::string& problem : problems) {
      require(problem == "a git entry has no name" || problem.starts_with("git entry `" + shown + "`: "));
      require(vesk::is_printable_line(problem));
    }
  }

  const std::vector<std::string> hooks = vesk::list_git_entry_hooks(entries);
  for (std::size_t i = 0; i < hooks.size(); ++i) {
    require(vesk::is_known_git_hook(hooks[i]));
    require(std::find(hooks.begin(), hooks.begin() + static_cast<std::ptrdiff_t>(i), hooks[i]) ==
            hooks.begin() + static_cast<std::ptrdiff_t>(i));
    require(std::any_of(entries.begin(), entries.end(), [&](const auto& e) { return names_hook(e, hooks[i]); }));
  }

  for (std::string_view hook : vesk::kKnownGitHooks) {
    std::vector<std::string> problems;
    const std::vector<const vesk::GitHook*> selected = vesk::select_hook_entries(entries, hook, problems);
    std::vector<const vesk::GitHook*> expected;
    bool refused = false;
    for (const vesk::GitHook& entry : entries) {
      if (!names_hook(entry, hook)) continue;
      if (is_usable(entry)) {
        expected.push_back(&entry);
      } else {
        refused = true;
      }
    }
    require(selected == expected);
    require(problems.empty() == !refused);
    require((std::find(hooks.begin(), hooks.end(), hook) != hooks.end()) ==
            std::any_of(entries.begin(), entries.end(), [&](const auto& e) { return names_hook(e, hook); }));

    // The script calls the invocation with this hook's name, never anything an entry wrote.
    const std::string script = vesk::git_hook_script_text(hook, vesk::kDefaultGitHookInvocation);
    const std::vector<std::string_view> lines = vesk::split_lines(script, vesk::LineEnding::TextFile);
    require(lines.size() == (hook == "pre-push" ? 19u : 7u));
    require(lines[1] == vesk::kHookScriptMarker);
    require(script.find(std::string(vesk::kDefaultGitHookInvocation) + " " + std::string(hook) + " \"$@\"") !=
            std::string::npos);
  }
  return 0;
}
