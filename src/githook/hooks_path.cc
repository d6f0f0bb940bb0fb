#include "githook/hooks_path.h"

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "githook/git_hooks.h"
#include "platform/files.h"
#include "platform/git.h"
#include "platform/git_dir.h"
#include "platform/text.h"

namespace vesk {
namespace {

constexpr std::chrono::seconds kGitConfigDeadline{10};

// A path in the form to compare: all links resolved when it exists, else only its
// "." and ".." components.
std::string comparable_path(const std::string& path) {
  if (auto canonical = canonical_path(path)) return *canonical;
  return std::filesystem::path(path).lexically_normal().string();
}

// The option that names the scope in `git config`; empty for the repository's own.
std::string scope_option(std::string_view scope) {
  if (scope == "global" || scope == "system" || scope == "worktree") return "--" + std::string(scope) + " ";
  return "";
}

std::string scope_text(std::string_view scope) {
  if (scope == "local") return "the repository's git configuration";
  if (scope == "global") return "your global git configuration";
  if (scope == "system") return "the system's git configuration";
  if (scope == "worktree") return "this work tree's git configuration";
  if (scope == "command") return "a `-c` option or GIT_CONFIG_PARAMETERS";
  return "git's configuration";
}

}  // namespace

Result<std::optional<HooksPathDiversion>> find_hooks_path_diversion(const std::string& start) {
  auto repo = find_git_repository(start);
  auto hooks_dir = find_git_hooks_dir(start);
  if (!repo || !hooks_dir) return std::optional<HooksPathDiversion>();
  auto run = run_git({"config", "--show-scope", "--type=path", "--get", "core.hooksPath"}, start,
                     kGitConfigDeadline);
  if (!run) return fail(run.error());
  if (run->exit_code == 1 && run->output.empty()) return std::optional<HooksPathDiversion>();
  if (run->exit_code != 0) return fail(describe_git_exit("git config", *run));
  // "<scope>\t<value>\n"
  std::string_view line = run->output;
  if (line.ends_with('\n')) line.remove_suffix(1);
  auto tab = line.find('\t');
  HooksPathDiversion diversion;
  diversion.scope = tab == std::string_view::npos ? "" : std::string(line.substr(0, tab));
  diversion.value = std::string(tab == std::string_view::npos ? line : line.substr(tab + 1));
  // git runs hooks at the top of the work tree, or in a bare repository's directory.
  const std::string& base = repo->work_tree.empty() ? repo->git_dir : repo->work_tree;
  diversion.directory = join_path(base, diversion.value);
  diversion.hooks_dir = *hooks_dir;
  if (!diversion.value.empty() && comparable_path(diversion.directory) == comparable_path(*hooks_dir)) {
    return std::optional<HooksPathDiversion>();
  }
  return std::optional<HooksPathDiversion>(std::move(diversion));
}

std::string hooks_path_situation(const HooksPathDiversion& diversion) {
  return format_text("core.hooksPath is set to `{}` in {}, so git runs the hooks in {} and never the scripts in {}.",
                     {escape_control_characters(diversion.value), scope_text(diversion.scope),
                      escape_control_characters(diversion.directory), diversion.hooks_dir});
}

std::string hooks_path_ways_out(const HooksPathDiversion& diversion, bool then_install) {
  const std::string unset = diversion.scope == "command"
                                ? std::string("drop that setting")
                                : format_text("unset it (`git config {}--unset core.hooksPath`)",
                                              {scope_option(diversion.scope)});
  return format_text("Either {}{}, or call `vesk githook <hook>` from the scripts in {}.",
                     {unset, then_install ? " and run `vesk init --git`" : "",
                      escape_control_characters(diversion.directory)});
}

bool script_calls_vesk_githook(std::string_view text, std::string_view hook) {
  constexpr std::string_view kBlanks = " \t\r";
  for (std::string_view line : split_lines(text, LineEnding::TextFile)) {
    std::vector<std::string_view> words;
    while (!line.empty()) {
      const std::size_t start = line.find_first_not_of(kBlanks);
      if (start == std::string_view::npos) break;
      line.remove_prefix(start);
      const std::size_t end = std::min(line.find_first_of(kBlanks), line.size());
      words.push_back(line.substr(0, end));
      line.remove_prefix(end);
    }
    // The rest of a comment line is no command.
    if (!words.empty() && words.front().starts_with('#')) continue;
    for (std::size_t i = 0; i + 2 < words.size(); ++i) {
      std::string_view program = words[i];
      // "$HOME/bin/vesk" is read as the shell reads it, without its quotes.
      if (program.size() >= 2 && (program.front() == '"' || program.front() == '\'') &&
          program.back() == program.front()) {
        program = program.substr(1, program.size() - 2);
      }
      std::string_view called = words[i + 2];
      if (called.ends_with(';')) called.remove_suffix(1);
      const bool vesk = program == "vesk" || program.ends_with("/vesk");
      if (vesk && words[i + 1] == "githook" && called == hook) return true;
    }
  }
  return false;
}

std::optional<UnrunHooksFinding> check_installed_hooks_run(const std::string& start,
                                                           const std::vector<std::string>& declared_hooks) {
  if (declared_hooks.empty() && list_installed_git_hooks(start).empty()) return std::nullopt;
  auto diversion = find_hooks_path_diversion(start);
  if (!diversion) {
    return UnrunHooksFinding{"cannot tell whether git runs vesk's hook scripts: " + diversion.error(), {}, {}, {}};
  }
  if (!*diversion) return std::nullopt;
  const HooksPathDiversion& found = **diversion;
  UnrunHooksFinding finding{hooks_path_situation(found), hooks_path_ways_out(found), {}, {}};
  for (const std::string& hook : declared_hooks) {
    // git runs a regular file there that it may execute, and skips anything else.
    const std::string path = join_path(found.directory, hook);
    auto status = file_status(path, /*follow_links=*/true);
    auto text = read_regular_file(path);
    const bool calls = status && (status->mode & 0111) != 0 && text && script_calls_vesk_githook(*text, hook);
    (calls ? finding.called : finding.uncalled).push_back(hook);
  }
  // Unset, git runs the scripts `init --git` writes, which it has yet to write.
  if (!finding.uncalled.empty()) finding.ways_out = hooks_path_ways_out(found, /*then_install=*/true);
  return finding;
}

std::string uncalled_hooks_text(const std::vector<std::string>& hooks) {
  if (hooks.size() == 1) {
    return format_text(
        "The config declares the hook {}, and no script there calls `vesk githook {}`, so none of its entries run.",
        {hooks.front(), hooks.front()});
  }
  return format_text(
      "The config declares the hooks {}, and no script there calls `vesk githook` for them, so none of their entries "
      "run.",
      {join_text(hooks, ", ")});
}

}  // namespace vesk
