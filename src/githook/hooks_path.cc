#include "githook/hooks_path.h"

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "githook/git_hooks.h"
#include "platform/files.h"
#include "platform/git.h"
#include "platform/git_dir.h"
#include "platform/shell_quote.h"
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

std::string scope_text(std::string_view scope) {
  if (scope == "local") return "the repository's git configuration";
  if (scope == "global") return "your global git configuration";
  if (scope == "system") return "the system's git configuration";
  if (scope == "worktree") return "this work tree's git configuration";
  if (scope == "command") return "a `-c` option or GIT_CONFIG_PARAMETERS";
  return "git's configuration";
}

// "<scope>\0<origin type>:<name>\0<value>\0" per value, as `git config -z
// --show-scope --show-origin --get-all` writes them. A file is named as git opened it,
// which with an absolute git directory is absolute unless the environment named it
// relative to `start`.
struct OriginValue {
  std::string scope;
  HooksPathOrigin origin;
  std::string value;
};

std::optional<std::vector<OriginValue>> parse_origin_values(std::string_view output, const std::string& start) {
  std::vector<std::string_view> fields;
  while (!output.empty()) {
    const std::size_t end = output.find('\0');
    if (end == std::string_view::npos) return std::nullopt;
    fields.push_back(output.substr(0, end));
    output.remove_prefix(end + 1);
  }
  if (fields.empty() || fields.size() % 3 != 0) return std::nullopt;
  std::vector<OriginValue> values;
  for (std::size_t i = 0; i < fields.size(); i += 3) {
    const std::string_view origin = fields[i + 1];
    const std::size_t colon = origin.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    OriginValue value{std::string(fields[i]), {std::string(origin.substr(0, colon)), {}, {}},
                      std::string(fields[i + 2])};
    const std::string_view name = origin.substr(colon + 1);
    if (value.origin.kind == "file") {
      // As git names an included file: the including file's directory, then the
      // include's own path, "../" and all.
      value.origin.file = comparable_path(join_path(start, name));
    } else {
      value.origin.name = std::string(name);
    }
    values.push_back(std::move(value));
  }
  return values;
}

// Each file once, in the order git reads them; every other origin once.
std::vector<HooksPathOrigin> distinct_origins(const std::vector<OriginValue>& values) {
  std::vector<HooksPathOrigin> origins;
  for (const OriginValue& value : values) {
    const bool seen = std::any_of(origins.begin(), origins.end(), [&](const HooksPathOrigin& origin) {
      return origin.kind == value.origin.kind && origin.file == value.origin.file && origin.name == value.origin.name;
    });
    if (!seen) origins.push_back(value.origin);
  }
  return origins;
}

// Where a value that no file holds comes from.
std::string fileless_origin_text(const HooksPathOrigin& origin) {
  if (origin.kind == "command line") {
    return "the command line (a `-c` option, GIT_CONFIG_PARAMETERS or GIT_CONFIG_COUNT)";
  }
  if (origin.kind == "blob") return "the blob " + escape_control_characters(origin.name);
  return escape_control_characters(origin.kind);
}

// "unset it (`git config --file ... --unset-all core.hooksPath`)", one command for each
// file that sets it, and what no command can unset.
std::string unset_advice(const HooksPathDiversion& diversion) {
  std::vector<std::string> commands;
  std::vector<std::string> fileless;
  for (const HooksPathOrigin& origin : diversion.origins) {
    if (origin.kind == "file") {
      commands.push_back(format_text("`git config --file {} --unset-all core.hooksPath`",
                                     {escape_control_characters(shell_quote_path(origin.file))}));
    } else {
      fileless.push_back(fileless_origin_text(origin));
    }
  }
  std::string text;
  if (commands.size() == 1) text = "unset it (" + commands.front() + ")";
  if (commands.size() > 1) text = "unset it in each file that sets it (" + join_text(commands, ", ") + ")";
  if (!fileless.empty()) {
    text += format_text("{}drop the setting that {} gives, which no file holds, so there is none to edit",
                        {text.empty() ? "" : " and ", join_text(fileless, " and ")});
  }
  if (text.empty()) text = "unset it";
  return text;
}

}  // namespace

std::vector<std::string> UnrunHooksFinding::hooks_in(HooksPathScriptState state) const {
  std::vector<std::string> hooks;
  for (const HooksPathScript& script : scripts) {
    if (script.state == state) hooks.push_back(script.hook);
  }
  return hooks;
}

Result<std::optional<HooksPathDiversion>> find_hooks_path_diversion(const std::string& start) {
  auto repo = find_git_repository(start);
  auto hooks_dir = find_git_hooks_dir(start);
  if (!repo || !hooks_dir) return std::optional<HooksPathDiversion>();
  // Named by its absolute path, the git directory's config and the files it includes
  // are named absolute too, so that the commands printed work from any directory.
  auto run = run_git({"--git-dir=" + repo->git_dir, "config", "-z", "--show-scope", "--show-origin", "--type=path",
                      "--get-all", "core.hooksPath"},
                     start, kGitConfigDeadline);
  if (!run) return fail(run.error());
  if (run->exit_code == 1 && run->output.empty()) return std::optional<HooksPathDiversion>();
  if (run->exit_code != 0) return fail(describe_git_exit("git config", *run));
  std::optional<std::vector<OriginValue>> values = parse_origin_values(run->output, start);
  if (!values) return fail("git config answered in a form vesk does not read");
  HooksPathDiversion diversion;
  // The last value git reads is the one it uses.
  diversion.scope = values->back().scope;
  diversion.value = values->back().value;
  diversion.origins = distinct_origins(*values);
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
  return format_text("Either {}{}, or call `vesk githook <hook>` from the scripts in {}.",
                     {unset_advice(diversion), then_install ? " and run `vesk init --git`" : "",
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

namespace {

// Why git does not run a script there that calls vesk, and the fix; none when it runs it.
std::optional<std::string> skipped_script_reason(const std::string& path) {
  const std::optional<ExecuteDenial> denial = execute_denial(path);
  if (!denial) return std::nullopt;
  const std::string chmod = format_text("`chmod +x {}`", {escape_control_characters(shell_quote_path(path))});
  switch (*denial) {
    case ExecuteDenial::NoExecuteBit:
      return "it is not executable. Run " + chmod + ".";
    case ExecuteDenial::NotForThisUser:
      return "its execute bits leave you out. Run " + chmod + " as its owner.";
    case ExecuteDenial::NoexecMount:
      break;
  }
  const std::optional<std::string> mount = mount_point_of(path);
  const auto status = file_status(path, /*follow_links=*/true);
  const bool no_bit = !status || (status->mode & 0111) == 0;
  return format_text("the file system it is on{} is mounted noexec. Remount it without noexec{}, or set "
                     "core.hooksPath to a directory on another file system.",
                     {mount ? " (" + escape_control_characters(*mount) + ")" : std::string(),
                      no_bit ? " and run " + chmod : std::string()});
}

HooksPathScript inspect_hooks_path_script(const std::string& directory, const std::string& hook) {
  HooksPathScript script{hook, join_path(directory, hook), HooksPathScriptState::NotCalling, {}};
  const std::string shown = escape_control_characters(script.path);
  const std::string call = format_text("`vesk githook {}`", {hook});
  // git runs a regular file there that it may execute, and skips anything else.
  auto status = file_status(script.path, /*follow_links=*/true);
  if (!status) {
    script.text = format_text("there is no {}, so none of the {} entries run.", {shown, hook});
    return script;
  }
  std::optional<std::string> text;
  if (status->kind == FileKind::Regular) {
    if (auto bytes = read_regular_file(script.path)) text = std::move(*bytes);
  }
  if (!text || !script_calls_vesk_githook(*text, hook)) {
    script.text = format_text("{} does not call {}, so none of the {} entries run.", {shown, call, hook});
    return script;
  }
  if (std::optional<std::string> reason = skipped_script_reason(script.path)) {
    script.state = HooksPathScriptState::Skipped;
    script.text = format_text("{} calls {}, but git skips it and none of the {} entries run: {}",
                              {shown, call, hook, *reason});
    return script;
  }
  script.state = HooksPathScriptState::Reached;
  script.text = format_text("{} calls {}, and git runs it.", {shown, call});
  return script;
}

}  // namespace

std::optional<UnrunHooksFinding> check_installed_hooks_run(const std::string& start,
                                                           const std::vector<std::string>& declared_hooks) {
  if (declared_hooks.empty() && list_installed_git_hooks(start).empty()) return std::nullopt;
  auto diversion = find_hooks_path_diversion(start);
  if (!diversion) {
    return UnrunHooksFinding{"cannot tell whether git runs vesk's hook scripts: " + diversion.error(), {}, {}};
  }
  if (!*diversion) return std::nullopt;
  const HooksPathDiversion& found = **diversion;
  UnrunHooksFinding finding{hooks_path_situation(found), hooks_path_ways_out(found), {}};
  for (const std::string& hook : declared_hooks) {
    finding.scripts.push_back(inspect_hooks_path_script(found.directory, hook));
  }
  // Unset, git runs the scripts `init --git` writes, which it has yet to write.
  if (!finding.hooks_in(HooksPathScriptState::NotCalling).empty()) {
    finding.ways_out = hooks_path_ways_out(found, /*then_install=*/true);
  }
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
