#include "githook/git_hooks.h"

#include <algorithm>
#include <cerrno>

#include "githook/hooks_path.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/git_dir.h"
#include "platform/shell_quote.h"
#include "platform/text.h"

namespace vesk {

namespace {

constexpr std::string_view kGitPrefix = "git:";

bool path_exists(const std::string& path, bool follow_links) {
  return file_status(path, follow_links).has_value();
}

std::string kept_hook_path(const std::string& hooks_dir, std::string_view hook) {
  return join_path(hooks_dir, std::string(hook) + ".local");
}

// git skips a hook file it may not execute (as access() judges it: no execute bit for
// this user, or a noexec mount), with no more than a hint.
bool is_executable(const std::string& path) { return !execute_denial(path); }

// What a file in a hook's place is. Read as bytes: the executable's path in a script is
// written as the file system holds it, which need not be UTF-8.
enum class HookFileKind {
  Foreign,
  Vesk,        // the marker is the second line
  EditedVesk,  // the marker is elsewhere: a script of this program that someone edited
};

HookFileKind classify_hook_file(const std::string& path) {
  auto bytes = read_regular_file(path);
  if (!bytes) return HookFileKind::Foreign;
  const std::vector<std::string_view> lines = split_lines(*bytes, LineEnding::TextFile);
  if (lines.size() >= 2 && lines[1] == kHookScriptMarker) return HookFileKind::Vesk;
  if (bytes->find(kHookScriptMarker) != std::string::npos) return HookFileKind::EditedVesk;
  return HookFileKind::Foreign;
}

// The first sentence of a refusal to touch edited scripts of this program.
std::string edited_scripts_text(const std::vector<std::string>& hooks) {
  if (hooks.size() == 1) {
    return hooks.front() + " is a vesk script with edits: it holds vesk's marker line, but not as its second line.";
  }
  return join_text(hooks, ", ") +
         " are vesk scripts with edits: they hold vesk's marker line, but not as their second line.";
}

// An edited script still calls "<hook>.local" from its own directory: kept aside under
// that name, it would call itself without end. Installing touches no hook while one is there.
std::string refuse_to_keep_edited_scripts(const std::vector<std::string>& hooks) {
  const bool one = hooks.size() == 1;
  std::vector<std::string> kept;
  for (const auto& hook : hooks) kept.push_back(hook + ".local");
  return edited_scripts_text(hooks) + format_text(
      " vesk installed nothing, because kept as {} {} without end. Remove {}, or move the marker line back to line "
      "2, then run this again.",
      {join_text(kept, ", "), one ? "it would call itself" : "they would call themselves", join_text(hooks, ", ")});
}

// Removing an edited script would lose the edits; uninstalling touches no hook while one is there.
std::string refuse_to_remove_edited_scripts(const std::vector<std::string>& hooks) {
  const bool one = hooks.size() == 1;
  return edited_scripts_text(hooks) + format_text(
      " vesk removed nothing, because removing {} loses those edits. Remove {} yourself, or move the marker line "
      "back to line 2, then run this again.",
      {one ? "it" : "them", join_text(hooks, ", ")});
}

// What stands in the place of a hook the entries name.
enum class DeclaredHookState {
  Installed,      // a script of this program that git runs
  NotInstalled,   // absent or unreadable
  Foreign,        // another program's executable script, which git runs instead of the entries
  NotExecutable,  // a script of this program without an execute bit
  Edited,         // a script of this program that someone edited
  NotWhole,       // the marker where `init --git` puts it, but not the text it writes: cut short or changed
  VeskGone,       // the text `init --git` writes, calling an executable that is no longer there to run
};

struct DeclaredHook {
  std::string name;
  DeclaredHookState state;
  std::string executable;  // for VeskGone: the path the script calls
};

// The executable that a script calls when its text is exactly what `init --git` writes
// for the hook, with that executable's path in the invocation; none for any other text.
// Any executable counts: a second vesk that ran `init --git` wrote a script as whole.
std::optional<std::string> whole_script_executable(std::string_view hook, std::string_view text) {
  constexpr std::string_view kSlot = "\x01";
  const std::string model = git_hook_script_text(hook, kSlot);
  const std::size_t slot = model.find(kSlot);
  const std::string_view before = std::string_view(model).substr(0, slot);
  const std::string_view after = std::string_view(model).substr(slot + kSlot.size());
  if (text.size() < before.size() + after.size() || !text.starts_with(before) || !text.ends_with(after)) {
    return std::nullopt;
  }
  const std::string_view invocation = text.substr(before.size(), text.size() - before.size() - after.size());
  constexpr std::string_view kCommand = " githook";
  if (!invocation.ends_with(kCommand)) return std::nullopt;
  std::optional<std::string> executable = shell_unquote(invocation.substr(0, invocation.size() - kCommand.size()));
  // Only the one form `init --git` writes that path in.
  if (!executable || git_hook_invocation_with(kDefaultGitHookInvocation, *executable) != invocation) {
    return std::nullopt;
  }
  return executable;
}

// True when the file holds exactly the text `init --git` writes for the hook.
bool is_whole_vesk_script(std::string_view hook, const std::string& path) {
  auto bytes = read_regular_file(path);
  return bytes && whole_script_executable(hook, *bytes).has_value();
}

// The state of a script of this program that git may execute.
DeclaredHookState inspect_vesk_script(std::string_view hook, const std::string& path, std::string& executable) {
  auto bytes = read_regular_file(path);
  if (!bytes) return DeclaredHookState::NotWhole;
  std::optional<std::string> called = whole_script_executable(hook, *bytes);
  if (!called) return DeclaredHookState::NotWhole;
  // A bare name is looked up on git's PATH, which is not this process's to know.
  if (called->find('/') == std::string::npos) return DeclaredHookState::Installed;
  auto status = file_status(*called, /*follow_links=*/true);
  if (status && status->kind == FileKind::Regular && is_executable(*called)) return DeclaredHookState::Installed;
  executable = std::move(*called);
  return DeclaredHookState::VeskGone;
}

// The hooks the entries name, in order of first appearance; none without a hooks directory.
std::vector<DeclaredHook> inspect_declared_git_hooks(const std::string& start, const std::vector<GitHook>& entries) {
  std::vector<DeclaredHook> declared;
  auto hooks_dir = find_git_hooks_dir(start);
  if (!hooks_dir) return declared;
  for (auto& hook : list_git_entry_hooks(entries)) {
    const std::string path = join_path(*hooks_dir, hook);
    DeclaredHookState state = DeclaredHookState::NotInstalled;
    std::string executable;
    switch (classify_hook_file(path)) {
      case HookFileKind::Vesk:
        state = is_executable(path) ? inspect_vesk_script(hook, path, executable) : DeclaredHookState::NotExecutable;
        break;
      case HookFileKind::EditedVesk:
        state = DeclaredHookState::Edited;
        break;
      case HookFileKind::Foreign:
        // git runs a regular file that it may execute, and skips anything else.
        if (is_executable(path) && read_regular_file(path)) state = DeclaredHookState::Foreign;
        break;
    }
    declared.push_back({std::move(hook), state, std::move(executable)});
  }
  return declared;
}

std::vector<std::string> declared_hooks_in(const std::vector<DeclaredHook>& declared, DeclaredHookState state) {
  std::vector<std::string> hooks;
  for (const DeclaredHook& hook : declared) {
    if (hook.state == state) hooks.push_back(hook.name);
  }
  return hooks;
}

// Declared hooks whose script is an edited one of this program: it may run anything,
// and `init --git` refuses to touch it.
std::string edited_declared_scripts_text(const std::vector<std::string>& hooks) {
  const bool one = hooks.size() == 1;
  return edited_scripts_text(hooks) +
         format_text(" vesk cannot tell whether {} the declared checks, and `vesk init --git` installs nothing while "
                     "{} there. Remove {}, or move the marker line back to line 2, then run `vesk init --git`.",
                     {one ? "it runs" : "they run", one ? "it is" : "they are", one ? "it" : "them"});
}

// Declared hooks whose script of this program is not what `init --git` writes.
std::string unwhole_scripts_text(const std::vector<std::string>& hooks) {
  const bool one = hooks.size() == 1;
  return format_text(
      "vesk's {} for the {} {} {} not the {} `vesk init --git` writes: {} cut short or changed below {} marker "
      "line, so {} may run none of the declared checks.",
      {one ? "script" : "scripts", one ? "hook" : "hooks", join_text(hooks, ", "), one ? "is" : "are",
       one ? "one" : "ones", one ? "it was" : "they were", one ? "its" : "their", one ? "it" : "they"});
}

// A declared hook's script that calls a vesk that is no longer there, or that this
// account may not run: the shell says "not found" or "Permission denied" and the hook
// fails, on every run, before any check.
std::string vesk_gone_text(const std::string& hooks_dir, const DeclaredHook& hook) {
  auto status = read_file_status(hook.executable, /*follow_links=*/true);
  std::string what = "does not exist";
  if (!status && status.error().kind == FileErrorKind::Io && status.error().error_number == EACCES) {
    what = "this account cannot run: a directory on its path does not let this account in";
  } else if (status && status->kind == FileKind::Regular &&
             execute_denial(hook.executable) == ExecuteDenial::NotForThisUser) {
    what = "this account cannot run: its execute bits leave this account out";
  } else if (status) {
    what = "is not an executable file";
  }
  return format_text("{} calls {}, which {}, so the {} hook fails before any check runs.",
                     {escape_control_characters(join_path(hooks_dir, hook.name)),
                      escape_control_characters(hook.executable), what, hook.name});
}

// The declared hooks whose script of this program git skips, or runs without the
// declared checks, as sentences; `vesk init --git` mends each.
std::vector<UnworkingGitHookScript> unworking_scripts(const std::string& start,
                                                      const std::vector<DeclaredHook>& declared) {
  std::vector<UnworkingGitHookScript> found;
  const std::vector<std::string> unexecutable = declared_hooks_in(declared, DeclaredHookState::NotExecutable);
  if (!unexecutable.empty()) found.push_back({"NOT RUN", unexecutable_git_hooks_text(unexecutable) + "."});
  const std::vector<std::string> unwhole = declared_hooks_in(declared, DeclaredHookState::NotWhole);
  if (!unwhole.empty()) found.push_back({"DAMAGED", unwhole_scripts_text(unwhole)});
  auto hooks_dir = find_git_hooks_dir(start);
  for (const DeclaredHook& hook : declared) {
    if (hook.state == DeclaredHookState::VeskGone && hooks_dir) {
      found.push_back({"NOT RUN", vesk_gone_text(*hooks_dir, hook)});
    }
  }
  return found;
}

}  // namespace

bool is_known_git_hook(std::string_view name) {
  return std::find(kKnownGitHooks.begin(), kKnownGitHooks.end(), name) != kKnownGitHooks.end();
}

std::string known_git_hooks_text() {
  std::string out;
  for (auto hook : kKnownGitHooks) {
    if (!out.empty()) out += ", ";
    out += hook;
  }
  return out;
}

std::string_view strip_git_hook_prefix(std::string_view item) {
  if (item.starts_with(kGitPrefix)) item.remove_prefix(kGitPrefix.size());
  return item;
}

std::vector<std::string> validate_git_entry(const GitHook& entry) {
  std::vector<std::string> problems;
  // The name is printed in the lines of `githook`, `ci` and `check`: shown escaped here,
  // and refused, so that it can never act on the terminal that shows those lines.
  const std::string name = escape_control_characters(entry.name);
  if (entry.name.empty()) problems.push_back("a git entry has no name");
  if (!is_printable_line(entry.name)) {
    problems.push_back(format_text("git entry `{}`: the name holds a control character or a line break, which a "
                                   "terminal would act on. Use one line of printable text.",
                                   {name}));
  }
  if (entry.command.empty()) problems.push_back(format_text("git entry `{}`: the command is empty", {name}));
  if (entry.on.empty()) {
    problems.push_back(format_text("git entry `{}`: no hooks", {name}));
  } else {
    const std::string known = known_git_hooks_text();
    for (const auto& item : entry.on) {
      auto hook = strip_git_hook_prefix(item);
      if (!is_known_git_hook(hook)) {
        problems.push_back(format_text("git entry `{}`: vesk does not install `{}`. The known hooks are {}.",
                                       {name, escape_control_characters(hook), known}));
      }
    }
  }
  return problems;
}

std::vector<std::string> list_git_entry_hooks(const std::vector<GitHook>& entries) {
  std::vector<std::string> hooks;
  for (const auto& entry : entries) {
    for (const auto& item : entry.on) {
      auto hook = strip_git_hook_prefix(item);
      if (is_known_git_hook(hook) && std::find(hooks.begin(), hooks.end(), hook) == hooks.end()) {
        hooks.emplace_back(hook);
      }
    }
  }
  return hooks;
}

Result<std::string> find_git_hooks_dir(const std::string& start) {
  auto repo = find_git_repository(start);
  if (repo) return join_path(repo->common_dir, "hooks");
  if (!repo.error().at_dot_git_file) return fail("this is not a git repository");
  // git refuses such a checkout; a hooks directory made there would hold scripts no git runs.
  return fail(escape_control_characters(repo.error().text) +
              ", so git sees no repository here. vesk installed nothing. Make the .git file name the repository's "
              "git directory (`git worktree repair` does that for a moved work tree), then run this again.");
}

bool is_vesk_hook_script(const std::string& path) { return classify_hook_file(path) == HookFileKind::Vesk; }

std::string resolve_git_hook_invocation(std::string_view invocation) {
  auto executable = current_executable_path();
  if (!executable) return std::string(invocation);
  return git_hook_invocation_with(invocation, *executable);
}

std::string git_hook_invocation_with(std::string_view invocation, std::string_view executable) {
  constexpr std::string_view kVesk = "vesk ";
  if (!invocation.starts_with(kVesk)) return std::string(invocation);
  return format_text("{} {}", {shell_quote_path(executable), invocation.substr(kVesk.size())});
}

std::string git_hook_script_text(std::string_view hook, std::string_view invocation) {
  const std::vector<std::string_view> args = {hook};
  std::string text = "#!/bin/sh\n";
  text += kHookScriptMarker;
  text += "\n";
  text += format_text("# vesk keeps a hook it did not write as {}.local and calls it first.\n", args);
  const std::string h(hook);
  const std::string inv(invocation);
  if (hook == "pre-push") {
    text +=
        "# git sends this hook its work on stdin, and a stream is spent by\n"
        "# the first reader. Capture it once and feed both from the copy.\n"
        "vesk_stdin=$(mktemp) || exit 1\n"
        "cat >\"$vesk_stdin\"\n"
        "if [ -x \"$(dirname \"$0\")/" + h + ".local\" ]; then\n"
        "\t\"$(dirname \"$0\")/" + h + ".local\" \"$@\" <\"$vesk_stdin\"\n"
        "\tvesk_kept=$?\n"
        "\tif [ $vesk_kept -ne 0 ]; then\n"
        "\t\trm -f \"$vesk_stdin\"\n"
        "\t\texit $vesk_kept\n"
        "\tfi\n"
        "fi\n" +
        inv + " " + h + " \"$@\" <\"$vesk_stdin\"\n"
        "vesk_status=$?\n"
        "rm -f \"$vesk_stdin\"\n"
        "exit $vesk_status\n";
  } else {
    text +=
        "if [ -x \"$(dirname \"$0\")/" + h + ".local\" ]; then\n"
        "\t\"$(dirname \"$0\")/" + h + ".local\" \"$@\" || exit $?\n"
        "fi\n"
        "exec " + inv + " " + h + " \"$@\"\n";
  }
  return text;
}

Result<std::vector<std::string>> install_git_hooks(const std::string& start,
                                                   const std::vector<GitHook>& entries,
                                                   std::string_view invocation, Warnings& warnings) {
  const std::string resolved = resolve_git_hook_invocation(invocation);
  auto hooks_dir = find_git_hooks_dir(start);
  if (!hooks_dir) return fail(hooks_dir.error());
  // Written through a link, a script would land in a folder that the repository tracks
  // or that other clones share, holding this machine's path to vesk.
  if (const std::optional<LinkedHooksFolder> linked = find_linked_hooks_folder(*hooks_dir)) {
    return fail(linked_hooks_situation(*linked) + " vesk installed nothing. " + linked_hooks_ways_out(*linked));
  }
  if (auto made = make_directories(*hooks_dir); !made) return fail(made.error());
  const std::vector<std::string> hooks = list_git_entry_hooks(entries);

  // Nothing is written while any foreign hook has nowhere to go, or while a hook holds
  // an edited script of this program, which no name can keep.
  std::vector<bool> foreign(hooks.size(), false);
  std::vector<std::string> edited;
  std::vector<std::string> conflicts;
  std::vector<std::string> taken;
  for (std::size_t i = 0; i < hooks.size(); ++i) {
    const std::string& hook = hooks[i];
    const std::string path = join_path(*hooks_dir, hook);
    if (!path_exists(path, false)) continue;
    const HookFileKind kind = classify_hook_file(path);
    if (kind == HookFileKind::EditedVesk) edited.push_back(hook);
    if (kind != HookFileKind::Foreign) continue;
    foreign[i] = true;
    if (path_exists(kept_hook_path(*hooks_dir, hook), false)) {
      conflicts.push_back(hook);
      taken.push_back(hook + ".local");
    }
  }
  if (!edited.empty()) return fail(refuse_to_keep_edited_scripts(edited));
  if (!conflicts.empty()) {
    const std::string kept = join_text(taken, ", ");
    return fail(join_text(conflicts, ", ") + " was written by another tool, and " + kept +
                " is already taken. vesk installed nothing, because an overwrite loses that file. Move or merge " +
                kept + ", then run this again.");
  }

  std::vector<std::string> written;
  for (std::size_t i = 0; i < hooks.size(); ++i) {
    const std::string& hook = hooks[i];
    const std::string path = join_path(*hooks_dir, hook);
    if (foreign[i]) {
      const std::string kept = kept_hook_path(*hooks_dir, hook);
      if (auto moved = rename_file(path, kept); !moved) return fail(moved.error());
      warnings.push_back(format_text("vesk: kept the existing {} as {}.local, and calls it first.\n", {hook, hook}));
      if (!is_executable(kept)) {
        warnings.push_back(format_text(
            "vesk: {}.local is not executable, so it does not run. Run `chmod +x` on it. git did not run it either.\n",
            {hook}));
      }
    }
    // Beside it, then renamed over it: a write cut short (a full disk) leaves the old
    // script or none, never a part of one that git runs as a gate that passes.
    if (auto wrote = replace_file(path, git_hook_script_text(hook, resolved), *hooks_dir, 0755); !wrote) {
      return fail(wrote.error());
    }
    written.push_back(hook);
  }
  return written;
}

Result<std::vector<std::string>> uninstall_git_hooks(const std::string& start) {
  std::vector<std::string> removed;
  auto hooks_dir = find_git_hooks_dir(start);
  if (!hooks_dir) return removed;
  std::vector<std::string> edited;
  for (auto hook : kKnownGitHooks) {
    const std::string path = join_path(*hooks_dir, hook);
    if (path_exists(path, true) && classify_hook_file(path) == HookFileKind::EditedVesk) edited.emplace_back(hook);
  }
  if (!edited.empty()) return fail(refuse_to_remove_edited_scripts(edited));
  // Through a link, only what `init --git` wrote byte for byte is this program's to take
  // back; everything else there belongs to the folder's owners.
  const bool linked = find_linked_hooks_folder(*hooks_dir).has_value();
  for (auto hook_view : kKnownGitHooks) {
    const std::string hook(hook_view);
    const std::string path = join_path(*hooks_dir, hook);
    const std::string kept = kept_hook_path(*hooks_dir, hook);
    const bool has_kept = path_exists(kept, false);
    if (path_exists(path, true)) {
      if (!is_vesk_hook_script(path)) continue;
      if (linked && !is_whole_vesk_script(hook, path)) continue;
      if (auto removed = remove_file(path); !removed) return fail(removed.error());
      if (has_kept) {
        if (auto moved = rename_file(kept, path); !moved) return fail(moved.error());
      }
      removed.push_back(hook);
    } else if (!linked && !path_exists(path, false) && has_kept) {
      if (auto moved = rename_file(kept, path); !moved) return fail(moved.error());
      removed.push_back(hook + " (restored a kept hook)");
    }
  }
  return removed;
}

std::vector<std::string> list_stale_git_hooks(const std::string& start, const std::vector<GitHook>& entries) {
  std::vector<std::string> stale;
  auto hooks_dir = find_git_hooks_dir(start);
  if (!hooks_dir) return stale;
  const std::vector<std::string> named = list_git_entry_hooks(entries);
  for (auto hook : kKnownGitHooks) {
    if (std::find(named.begin(), named.end(), hook) != named.end()) continue;
    const std::string path = join_path(*hooks_dir, hook);
    if (path_exists(path, true) && is_vesk_hook_script(path)) stale.emplace_back(hook);
  }
  return stale;
}

std::vector<std::string> list_installed_git_hooks(const std::string& start) { return list_stale_git_hooks(start, {}); }

std::vector<std::string> list_missing_git_hooks(const std::string& start, const std::vector<GitHook>& entries) {
  std::vector<std::string> missing;
  for (DeclaredHook& hook : inspect_declared_git_hooks(start, entries)) {
    if (hook.state != DeclaredHookState::Installed) missing.push_back(std::move(hook.name));
  }
  return missing;
}

std::vector<UnworkingGitHookScript> list_unworking_git_hook_scripts(const std::string& start,
                                                                    const std::vector<GitHook>& entries) {
  return unworking_scripts(start, inspect_declared_git_hooks(start, entries));
}

std::string unexecutable_git_hooks_text(const std::vector<std::string>& hooks) {
  const bool one = hooks.size() == 1;
  return format_text("vesk's {} for the {} {} {} not executable, so git skips {} and nothing runs on {}",
                     {one ? "script" : "scripts", one ? "hook" : "hooks", join_text(hooks, ", "), one ? "is" : "are",
                      one ? "it" : "them", one ? "it" : "them"});
}

std::vector<std::string> check_git_entries(const std::vector<GitHook>& entries) {
  std::vector<std::string> problems;
  for (const GitHook& entry : entries) append_all(problems, validate_git_entry(entry));
  return problems;
}

std::vector<std::string> check_installed_git_hooks(const std::string& start, const std::vector<GitHook>& entries,
                                                   bool all_entries_read) {
  std::vector<std::string> problems;
  const std::vector<DeclaredHook> declared = inspect_declared_git_hooks(start, entries);
  const std::optional<UnrunHooksFinding> unrun = check_installed_hooks_run(start, list_git_entry_hooks(entries));
  // While git runs another directory's scripts, what stands in the directory `init --git`
  // writes to runs nothing: only the scripts there count.
  if (unrun && unrun->ways_out) {
    // One problem: the scripts that call no vesk, with the ways out, and those that call
    // it but that git skips, each with its own fix.
    std::vector<std::string> sentences;
    const std::vector<std::string> uncalled = unrun->hooks_in(HooksPathScriptState::NotCalling);
    if (!uncalled.empty()) sentences.insert(sentences.end(), {uncalled_hooks_text(uncalled), *unrun->ways_out});
    for (const HooksPathScript& script : unrun->scripts) {
      const bool own_fix =
          script.state == HooksPathScriptState::Skipped || script.state == HooksPathScriptState::Unreadable;
      if (own_fix) sentences.push_back(script.text);
    }
    if (unrun->scripts.empty()) sentences.push_back(*unrun->ways_out);
    if (!sentences.empty()) problems.push_back(unrun->situation + " " + join_text(sentences, " "));
    return problems;
  }
  const std::vector<std::string> missing = declared_hooks_in(declared, DeclaredHookState::NotInstalled);
  const std::vector<std::string> foreign = declared_hooks_in(declared, DeclaredHookState::Foreign);
  const std::vector<std::string> edited = declared_hooks_in(declared, DeclaredHookState::Edited);
  const std::string advice = "Run `vesk init --git`.";
  if (!missing.empty()) {
    const bool one = missing.size() == 1;
    problems.push_back(format_text("the config declares the {} {}, which {} not installed, so nothing runs on {}. {}",
                                   {one ? "hook" : "hooks", join_text(missing, ", "), one ? "is" : "are",
                                    one ? "it" : "them", advice}));
  }
  if (!foreign.empty()) {
    const bool one = foreign.size() == 1;
    std::vector<std::string> kept;
    for (const std::string& hook : foreign) kept.push_back(hook + ".local");
    problems.push_back(format_text(
        "the config declares the {} {}, where another program's {} {}, so git runs {} and none of the entries. {} "
        "It keeps {} as {} and calls {} first.",
        {one ? "hook" : "hooks", join_text(foreign, ", "), one ? "script" : "scripts", one ? "stands" : "stand",
         one ? "it" : "them", advice, one ? "that script" : "those scripts", join_text(kept, ", "),
         one ? "it" : "them"}));
  }
  for (const UnworkingGitHookScript& script : unworking_scripts(start, declared)) {
    problems.push_back(script.text + " " + advice);
  }
  if (!edited.empty()) problems.push_back(edited_declared_scripts_text(edited));
  // `githook` refuses to run a script whose hook no entry names; `init --git` leaves it in place.
  const std::vector<std::string> stale = all_entries_read ? list_stale_git_hooks(start, entries)
                                                          : std::vector<std::string>{};
  if (!stale.empty()) {
    const bool one = stale.size() == 1;
    problems.push_back(format_text(
        "vesk's {} {} installed, but the config declares no entry for {}, so {} every run. Restore the {}, or remove "
        "vesk's hooks with `vesk init --git --uninstall` and install the declared ones again with `vesk init --git`.",
        {join_text(stale, ", "), one ? "hook is" : "hooks are", one ? "it" : "them", one ? "it refuses" : "they refuse",
         one ? "entry" : "entries"}));
  }
  if (unrun) problems.push_back(unrun->situation);
  return problems;
}

}  // namespace vesk
