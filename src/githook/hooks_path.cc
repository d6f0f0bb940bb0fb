#include "githook/hooks_path.h"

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

std::string hooks_path_ways_out(const HooksPathDiversion& diversion) {
  const std::string unset = diversion.scope == "command"
                                ? std::string("drop that setting")
                                : format_text("unset it (`git config {}--unset core.hooksPath`)",
                                              {scope_option(diversion.scope)});
  return format_text("Either {}, or call `vesk githook <hook>` from the scripts in {}.",
                     {unset, escape_control_characters(diversion.directory)});
}

std::optional<UnrunHooksFinding> check_installed_hooks_run(const std::string& start, bool hooks_wanted) {
  if (!hooks_wanted && list_installed_git_hooks(start).empty()) return std::nullopt;
  auto diversion = find_hooks_path_diversion(start);
  if (!diversion) return UnrunHooksFinding{"cannot tell whether git runs vesk's hook scripts: " + diversion.error(), {}};
  if (!*diversion) return std::nullopt;
  return UnrunHooksFinding{hooks_path_situation(**diversion), hooks_path_ways_out(**diversion)};
}

std::string init_git_advice(const std::optional<UnrunHooksFinding>& unrun) {
  if (unrun && unrun->ways_out) return "Run `vesk init --git` once core.hooksPath is unset.";
  return "Run `vesk init --git`.";
}

}  // namespace vesk
