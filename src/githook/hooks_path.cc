#include "githook/hooks_path.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>

#include "githook/git_hooks.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/git.h"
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

namespace {

// One directory git may run in: as the user's shell names it (links and all: git matches
// an include's `gitdir:` against that form too), and with its links resolved.
struct GitPlace {
  std::string shown;
  std::string resolved;
};

// Where git looks for hook scripts when it runs in one place, and the way up from there
// to the top of the work tree.
struct HooksAnswer {
  std::string directory;           // absolute
  std::optional<std::string> cdup;  // "../" once per level below the top; none outside a work tree
};

// Asks git itself, as the user's git would run there. A relative answer is relative to
// the directory git ran in.
Result<HooksAnswer> ask_where_git_looks(const GitPlace& place) {
  auto run = run_git({"rev-parse", "--git-path", "hooks/pre-commit", "--show-cdup"}, place.resolved,
                     kGitConfigDeadline, place.shown);
  if (!run) return fail(run.error());
  if (run->exit_code != 0) return fail(describe_git_exit("git rev-parse", *run));
  std::string_view output = run->output;
  if (!output.ends_with('\n')) return fail("git rev-parse answered in a form vesk does not read");
  output.remove_suffix(1);
  const std::vector<std::string_view> lines = split_lines(output, LineEnding::LineFeed);
  if (lines.size() > 2 || lines.front().empty()) return fail("git rev-parse answered in a form vesk does not read");
  HooksAnswer answer;
  const std::string script = std::filesystem::path(join_path(place.resolved, lines.front())).lexically_normal();
  answer.directory = containing_directory(script);
  if (lines.size() == 2) answer.cdup = std::string(lines[1]);
  return answer;
}

// The top of the work tree, `cdup` above `place`, reached the way the user's shell would
// go up: the last components dropped from the path it names. Where that path does not
// lead there (a link inside the work tree), the top as git resolved it.
GitPlace top_of_work_tree(const GitPlace& place, std::string_view cdup) {
  GitPlace top;
  top.resolved = std::filesystem::path(join_path(place.resolved, cdup)).lexically_normal().string();
  if (top.resolved.size() > 1 && top.resolved.ends_with('/')) top.resolved.pop_back();
  std::filesystem::path shown(place.shown);
  for (std::string_view rest = cdup; rest.starts_with("../"); rest.remove_prefix(3)) shown = shown.parent_path();
  top.shown = shown.string();
  if (!is_same_file(top.shown, top.resolved)) top.shown = top.resolved;
  return top;
}

bool names_directory(const std::string& path, const std::string& directory) {
  return comparable_path(path) == comparable_path(directory);
}

// core.hooksPath as git reads it in one place: where it comes from, and its value.
Status read_hooks_path_setting(const GitPlace& place, HooksPathDiversion& diversion) {
  auto run = run_git({"config", "-z", "--show-scope", "--show-origin", "--type=path", "--get-all", "core.hooksPath"},
                     place.resolved, kGitConfigDeadline, place.shown);
  if (!run) return fail(run.error());
  if (run->exit_code == 1 && run->output.empty()) {
    diversion.configured = false;
    return {};
  }
  if (run->exit_code != 0) return fail(describe_git_exit("git config", *run));
  std::optional<std::vector<OriginValue>> values = parse_origin_values(run->output, place.resolved);
  if (!values) return fail("git config answered in a form vesk does not read");
  // The last value git reads is the one it uses.
  diversion.scope = values->back().scope;
  diversion.value = values->back().value;
  diversion.origins = distinct_origins(*values);
  return {};
}

}  // namespace

Result<std::optional<HooksPathDiversion>> find_hooks_path_diversion(const std::string& start) {
  auto hooks_dir = find_git_hooks_dir(start);
  if (!hooks_dir) return std::optional<HooksPathDiversion>();
  GitPlace here{start, start};
  if (auto shell = shell_working_directory(); shell && is_same_file(*shell, start)) here.shown = *shell;
  auto answer_here = ask_where_git_looks(here);
  if (!answer_here) return fail(answer_here.error());
  // Below the top, a commit run at the top may meet another answer.
  std::optional<GitPlace> top;
  std::optional<HooksAnswer> answer_top;
  if (answer_here->cdup && !answer_here->cdup->empty()) {
    top = top_of_work_tree(here, *answer_here->cdup);
    auto answer = ask_where_git_looks(*top);
    if (!answer) return fail(answer.error());
    answer_top = std::move(*answer);
  }
  const bool diverted_here = !names_directory(answer_here->directory, *hooks_dir);
  const bool diverted_top = answer_top && !names_directory(answer_top->directory, *hooks_dir);
  if (!diverted_here && !diverted_top) return std::optional<HooksPathDiversion>();

  HooksPathDiversion diversion;
  diversion.hooks_dir = *hooks_dir;
  const GitPlace& diverted = diverted_here ? here : *top;
  diversion.directory = diverted_here ? answer_here->directory : answer_top->directory;
  if (auto read = read_hooks_path_setting(diverted, diversion); !read) return fail(read.error());
  if (answer_top && !names_directory(answer_here->directory, answer_top->directory)) {
    const GitPlace& other = diverted_here ? *top : here;
    const HooksAnswer& other_answer = diverted_here ? *answer_top : *answer_here;
    diversion.split = HooksPathDiversion::Split{diverted.shown, other.shown, other_answer.directory, !diverted_here};
  }
  return std::optional<HooksPathDiversion>(std::move(diversion));
}

std::string hooks_path_situation(const HooksPathDiversion& diversion) {
  const std::string directory = escape_control_characters(diversion.directory);
  const std::string hooks_dir = escape_control_characters(diversion.hooks_dir);
  std::string text;
  if (!diversion.configured) {
    text = format_text("git looks for the hooks in {} and never runs the scripts in {}.", {directory, hooks_dir});
  } else if (diversion.value.empty()) {
    text = format_text("core.hooksPath is set to an empty value in {}, so git looks for the hooks in {} and never "
                       "runs the scripts in {}.",
                       {scope_text(diversion.scope), directory, hooks_dir});
  } else {
    text = format_text("core.hooksPath is set to `{}` in {}, so git runs the hooks in {} and never the scripts in {}.",
                       {escape_control_characters(diversion.value), scope_text(diversion.scope), directory,
                        hooks_dir});
  }
  if (const auto& split = diversion.split) {
    const std::string diverted_in = escape_control_characters(split->diverted_in);
    const std::string other_in = escape_control_characters(split->other_in);
    const std::string other_directory = escape_control_characters(split->other_directory);
    text += split->diverted_at_top
                ? format_text(" That is so for git run at the top of the work tree ({}); run from {}, git runs the "
                              "hooks in {}.",
                              {diverted_in, other_in, other_directory})
                : format_text(" That is so for git run from {}; run at the top of the work tree ({}), git runs the "
                              "hooks in {}.",
                              {diverted_in, other_in, other_directory});
  }
  return text;
}

std::string hooks_path_ways_out(const HooksPathDiversion& diversion, bool then_install) {
  const std::string install = then_install ? " and run `vesk init --git`" : "";
  const std::string directory = escape_control_characters(diversion.directory);
  if (!diversion.configured) return format_text("Call `vesk githook <hook>` from the scripts in {}.", {directory});
  if (diversion.value.empty()) {
    // Scripts at the root of the file system are no way out.
    std::string unset = unset_advice(diversion);
    unset.front() = 'U';
    return unset + install + ".";
  }
  return format_text("Either {}{}, or call `vesk githook <hook>` from the scripts in {}.",
                     {unset_advice(diversion), install, directory});
}

std::optional<LinkedHooksFolder> find_linked_hooks_folder(const std::string& hooks_dir) {
  auto status = file_status(hooks_dir, /*follow_links=*/false);
  if (!status || status->kind != FileKind::Link) return std::nullopt;
  LinkedHooksFolder folder{hooks_dir, {}, false};
  if (auto target = canonical_path(hooks_dir); target && is_directory(*target)) {
    folder.target = std::move(*target);
  } else {
    folder.target = read_link(hooks_dir).value_or("");
    folder.leads_nowhere = true;
  }
  return folder;
}

std::string linked_hooks_situation(const LinkedHooksFolder& folder) {
  return format_text("{} is a symbolic link to {}, a folder that a repository may track or other clones may share, "
                     "so vesk writes no scripts through it.",
                     {escape_control_characters(folder.hooks_dir), escape_control_characters(folder.target)});
}

std::string linked_hooks_ways_out(const LinkedHooksFolder& folder) {
  const std::string link = shell_quote_path(folder.hooks_dir);
  if (folder.leads_nowhere) {
    return format_text("Replace the link with a folder of this clone's own (`rm {} && mkdir {}`) and run `vesk init "
                       "--git`.",
                       {escape_control_characters(link), escape_control_characters(link)});
  }
  return format_text("Either call `vesk githook <hook>` from the scripts in {}, or replace the link with a folder of "
                     "this clone's own, a copy of those scripts (`rm {} && cp -R {} {}`), and run `vesk init --git`.",
                     {escape_control_characters(folder.target), escape_control_characters(link),
                      escape_control_characters(shell_quote_path(folder.target)), escape_control_characters(link)});
}

namespace {

// The ways a script names the hook it runs for: its own name, or, in a dispatcher that
// every hook's name links to, the name it was run by.
bool names_the_hook(std::string_view rest, std::string_view hook) {
  constexpr std::string_view kOwnName[] = {"\"$(basename \"$0\")\"", "$(basename \"$0\")", "\"${0##*/}\"", "${0##*/}"};
  const auto word_at_start = [&](std::string_view word) {
    if (!rest.starts_with(word)) return false;
    return rest.size() == word.size() || std::string_view(" \t\r;").find(rest[word.size()]) != std::string_view::npos;
  };
  if (word_at_start(hook)) return true;
  return std::any_of(std::begin(kOwnName), std::end(kOwnName), word_at_start);
}

}  // namespace

bool script_calls_vesk_githook(std::string_view text, std::string_view hook) {
  constexpr std::string_view kBlanks = " \t\r";
  for (std::string_view line : split_lines(text, LineEnding::TextFile)) {
    // The words of the line, up to the first that begins a comment.
    std::vector<std::string_view> words;
    std::string_view rest = line;
    while (!rest.empty()) {
      const std::size_t start = rest.find_first_not_of(kBlanks);
      if (start == std::string_view::npos) break;
      rest.remove_prefix(start);
      if (rest.starts_with('#')) break;
      const std::size_t end = std::min(rest.find_first_of(kBlanks), rest.size());
      words.push_back(rest.substr(0, end));
      rest.remove_prefix(end);
    }
    const char* const line_end = rest.data();
    for (std::size_t i = 0; i + 2 < words.size(); ++i) {
      std::string_view program = words[i];
      // "$HOME/bin/vesk" is read as the shell reads it, without its quotes.
      if (program.size() >= 2 && (program.front() == '"' || program.front() == '\'') &&
          program.back() == program.front()) {
        program = program.substr(1, program.size() - 2);
      }
      const bool vesk = program == "vesk" || program.ends_with("/vesk");
      if (!vesk || words[i + 1] != "githook") continue;
      // The hook word may hold blanks ("$(basename "$0")"): read on to the comment.
      const std::string_view called(words[i + 2].data(), static_cast<std::size_t>(line_end - words[i + 2].data()));
      if (names_the_hook(called, hook)) return true;
    }
  }
  return false;
}

namespace {

// This account may not read the file, or reach it through the directories above it.
bool denied_access(const FileError& error) { return error.kind == FileErrorKind::Io && error.error_number == EACCES; }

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
  auto status = read_file_status(script.path, /*follow_links=*/true);
  bool unreadable = !status && denied_access(status.error());
  if (!status && !unreadable) {
    script.text = format_text("there is no {}, so none of the {} entries run.", {shown, hook});
    return script;
  }
  std::optional<std::string> text;
  if (status && status->kind == FileKind::Regular) {
    auto bytes = read_regular_file(script.path);
    if (bytes) text = std::move(*bytes);
    unreadable = !bytes && denied_access(bytes.error());
  }
  if (unreadable) {
    script.state = HooksPathScriptState::Unreadable;
    script.text = execute_denial(script.path)
                      ? format_text("{} cannot be read by this account, so git skips it for you, and none of the {} "
                                    "entries run when you use git. Ask its owner to let this account read and run it.",
                                    {shown, hook})
                      : format_text("{} cannot be read by this account, so vesk cannot tell whether it calls {}. Ask "
                                    "its owner to let this account read it.",
                                    {shown, call});
    return script;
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
  if (*diversion) {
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
  // git runs the scripts in the folder the link leads to, which `init --git` leaves alone.
  auto hooks_dir = find_git_hooks_dir(start);
  const std::optional<LinkedHooksFolder> linked = hooks_dir ? find_linked_hooks_folder(*hooks_dir) : std::nullopt;
  if (!linked) return std::nullopt;
  UnrunHooksFinding finding{linked_hooks_situation(*linked), linked_hooks_ways_out(*linked), {}};
  for (const std::string& hook : declared_hooks) {
    finding.scripts.push_back(inspect_hooks_path_script(linked->hooks_dir, hook));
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
