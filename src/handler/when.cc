#include "handler/when.h"

#include "platform/env.h"
#include "platform/files.h"
#include "platform/text.h"

namespace vesk {
namespace {

// The text after `prefix`, trimmed, when the text begins with it.
std::optional<std::string> trimmed_after(std::string_view text, std::string_view prefix) {
  if (!text.starts_with(prefix)) return std::nullopt;
  return std::string(trim_white_space(text.substr(prefix.size())));
}

std::optional<std::string> read_text(const std::string& path) {
  auto text = read_small_file(path);
  if (!text || !is_valid_utf8(*text)) return std::nullopt;
  return text;
}

}  // namespace

std::optional<std::string> read_current_branch(const std::string& dir) {
  std::string git_dir = join_path(dir, ".git");
  auto status = file_status(git_dir, true);
  if (!status || status->kind != FileKind::Directory) {
    auto link = read_text(git_dir);
    if (!link) return std::nullopt;
    auto named = trimmed_after(trim_white_space(*link), "gitdir:");
    if (!named) return std::nullopt;
    git_dir = join_path(dir, *named);
  }
  auto head = read_text(join_path(git_dir, "HEAD"));
  if (!head) return std::nullopt;
  auto ref = trimmed_after(trim_white_space(*head), "ref:");
  if (!ref) return std::nullopt;
  constexpr std::string_view kHeads = "refs/heads/";
  if (ref->starts_with(kHeads)) ref->erase(0, kHeads.size());
  return ref;
}

bool when_matches(const std::optional<When>& when, const std::string& cwd) {
  if (!when) return true;
  if (when->file_exists && !file_status(join_path(cwd, *when->file_exists), false)) return false;
  if (when->cwd_prefix && !path_starts_with(cwd, *when->cwd_prefix)) return false;
  if (when->branch_prefix) {
    auto branch = read_current_branch(cwd);
    if (!branch || !branch->starts_with(*when->branch_prefix)) return false;
  }
  for (const auto& [name, value] : when->env) {
    if (name.find('\0') != std::string::npos) return false;
    auto actual = env_text(name.c_str());
    if (!actual || *actual != value) return false;
  }
  return true;
}

}  // namespace vesk
