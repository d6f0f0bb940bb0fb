#include "platform/git_dir.h"

#include <vector>

#include "platform/files.h"
#include "platform/text.h"

namespace vesk {
namespace {

constexpr std::string_view kGitdirPrefix = "gitdir:";
constexpr std::string_view kRefPrefix = "ref:";
// A "packed-refs" of a large repository outgrows the usual cap on small files.
constexpr std::size_t kPackedRefsLimit = 64u << 20;

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

bool is_object_id(std::string_view text) {
  if (text.size() != 40 && text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// What git itself accepts as a git directory: a HEAD that names a reference or holds
// an object id, and "objects" and "refs" directories in the common directory.
bool is_git_directory(const std::string& path) {
  auto head = read_git_head(path);
  if (!head) return false;
  auto ref = head_symbolic_ref(*head);
  if (ref ? !ref->starts_with("refs/") : !is_object_id(*head)) return false;
  const std::string common = git_common_dir(path);
  return is_directory(join_path(common, "objects")) && is_directory(join_path(common, "refs"));
}

std::string_view final_name(std::string_view path) {
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The parent of a canonical path; none for the root.
std::optional<std::string> parent_of(const std::string& path) {
  if (path == "/") return std::nullopt;
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

DiscoveredGitRepo describe_repo(std::string git_dir, GitRepoKind kind, std::string work_tree) {
  if (auto canonical = canonical_path(git_dir)) git_dir = std::move(*canonical);
  std::string common = git_common_dir(git_dir);
  if (auto canonical = canonical_path(common)) common = std::move(*canonical);
  return DiscoveredGitRepo{kind, std::move(git_dir), std::move(common), std::move(work_tree)};
}

// The work tree of a linked work tree's own git directory, from its "gitdir" file
// (which names the work tree's ".git" file); empty when it cannot be read.
std::string linked_work_tree(const std::string& git_dir) {
  auto text = read_text_file(join_path(git_dir, "gitdir"));
  if (!text) return {};
  std::string_view dot_git = trim_white_space(*text);
  if (final_name(dot_git) != ".git") return {};
  auto parent = parent_of(std::string(dot_git));
  return parent ? *parent : std::string();
}

bool has_commondir(const std::string& git_dir) {
  auto status = file_status(join_path(git_dir, "commondir"), /*follow_links=*/true);
  return status && status->kind == FileKind::Regular;
}

// A reference name that stays inside the directory it is read from.
bool is_safe_ref_name(std::string_view ref) {
  if (ref.empty() || ref.starts_with('/') || ref.find('\0') != std::string_view::npos) return false;
  for (std::size_t pos = 0; pos <= ref.size();) {
    std::size_t next = ref.find('/', pos);
    if (next == std::string_view::npos) next = ref.size();
    std::string_view part = ref.substr(pos, next - pos);
    if (part.empty() || part == "." || part == "..") return false;
    pos = next + 1;
  }
  return true;
}

// A "[...]" header's inner text split into the section name and the subsection text
// (trimmed, quotes kept); the subsection is empty when there is none.
std::pair<std::string_view, std::string_view> split_header(std::string_view inner) {
  inner = trim_white_space(inner);
  std::size_t blank = 0;
  while (blank < inner.size() && !is_ascii_space(inner[blank])) ++blank;
  if (blank == inner.size()) return {inner, {}};
  return {inner.substr(0, blank), trim_white_space(inner.substr(blank + 1))};
}

}  // namespace

std::optional<DotGit> read_dot_git(const std::string& dir) {
  std::string dot_git = join_path(dir, ".git");
  if (is_directory(dot_git)) return DotGit{std::move(dot_git), false};
  auto text = read_text_file(dot_git);
  if (!text) return std::nullopt;
  std::string_view trimmed = trim_white_space(*text);
  if (!trimmed.starts_with(kGitdirPrefix)) return std::nullopt;
  return DotGit{join_path(dir, trim_white_space(trimmed.substr(kGitdirPrefix.size()))), true};
}

std::expected<DiscoveredGitRepo, GitDiscoveryError> discover_git_repository(const std::string& start) {
  auto not_found = [](std::string text, bool at_dot_git_file = false) {
    return std::unexpected(GitDiscoveryError{std::move(text), at_dot_git_file});
  };
  auto resolved = resolve_canonical_path(start);
  if (!resolved) return not_found(format_text("cannot look for a repository from {}: {}", {start, resolved.error()}));
  std::string dir = std::move(*resolved);
  auto status = file_status(dir, /*follow_links=*/true);
  if (!status) return not_found(format_text("cannot look for a repository from {}", {start}));
  const std::uint64_t device = status->device;
  while (true) {
    if (auto dot_git = read_dot_git(dir)) {
      if (is_git_directory(dot_git->git_dir)) {
        const bool linked = dot_git->from_file && has_commondir(dot_git->git_dir);
        return describe_repo(dot_git->git_dir, linked ? GitRepoKind::LinkedWorkTree : GitRepoKind::WorkTree, dir);
      }
      if (dot_git->from_file) {
        return not_found(format_text("{}/.git names {}, which is not a git directory", {dir, dot_git->git_dir}),
                         /*at_dot_git_file=*/true);
      }
    }
    if (is_git_directory(dir)) {
      // Inside a git directory: the ".git" of a work tree, a linked work tree's own
      // git directory, or a bare repository.
      if (final_name(dir) == ".git") return describe_repo(dir, GitRepoKind::WorkTree, parent_of(dir).value_or("/"));
      if (has_commondir(dir)) return describe_repo(dir, GitRepoKind::LinkedWorkTree, linked_work_tree(dir));
      return describe_repo(dir, GitRepoKind::Bare, "");
    }
    auto parent = parent_of(dir);
    if (!parent) break;
    auto parent_status = file_status(*parent, /*follow_links=*/true);
    if (!parent_status || parent_status->device != device) {
      return not_found(format_text("no git repository at {} or above it, up to the file-system boundary at {}",
                                   {start, dir}));
    }
    dir = std::move(*parent);
  }
  return not_found(format_text("no git repository at {} or any directory above it", {start}));
}

std::string git_common_dir(const std::string& git_dir) {
  auto text = read_text_file(join_path(git_dir, "commondir"));
  if (!text) return git_dir;
  return join_path(git_dir, trim_white_space(*text));
}

Result<std::string> read_git_head(const std::string& git_dir) {
  auto text = read_text_file(join_path(git_dir, "HEAD"));
  if (!text) return fail(text.error().describe());
  return std::string(trim_white_space(*text));
}

std::optional<std::string> head_symbolic_ref(std::string_view head) {
  head = trim_white_space(head);
  if (!head.starts_with(kRefPrefix)) return std::nullopt;
  return std::string(trim_white_space(head.substr(kRefPrefix.size())));
}

std::optional<std::string> find_packed_ref(std::string_view packed_refs, std::string_view ref) {
  for (auto line : split_lines(packed_refs, LineEnding::TextFile)) {
    auto blank = line.find(' ');
    if (blank == std::string_view::npos) continue;
    if (trim_white_space(line.substr(blank + 1)) == ref) return std::string(trim_white_space(line.substr(0, blank)));
  }
  return std::nullopt;
}

Result<std::string> read_git_ref(const std::string& common_dir, std::string_view ref) {
  if (!is_safe_ref_name(ref)) return fail(format_text("{} is not a reference name", {ref}));
  if (auto loose = read_text_file(join_path(common_dir, ref))) return std::string(trim_white_space(*loose));
  if (auto packed = read_text_file(join_path(common_dir, "packed-refs"), {kPackedRefsLimit})) {
    if (auto sha = find_packed_ref(*packed, ref)) return std::move(*sha);
  }
  return fail(format_text("neither a file nor a packed-refs line holds {}", {ref}));
}

std::optional<std::string> find_git_config_value(std::string_view config, std::string_view section,
                                                 std::string_view subsection, std::string_view key) {
  const std::string wanted_section = to_ascii_lower(section);
  std::string wanted_subsection;
  if (!subsection.empty()) wanted_subsection.append("\"").append(subsection).append("\"");
  const std::string wanted_key = to_ascii_lower(key);
  bool inside = false;
  std::optional<std::string> value;
  for (auto line : split_lines(config, LineEnding::TextFile)) {
    line = trim_white_space(line.substr(0, line.find_first_of(";#")));
    if (line.empty()) continue;
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      auto [name, sub] = split_header(line.substr(1, line.size() - 2));
      inside = to_ascii_lower(name) == wanted_section && sub == wanted_subsection;
      continue;
    }
    if (!inside) continue;
    auto equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    if (to_ascii_lower(trim_white_space(line.substr(0, equals))) == wanted_key) {
      value = std::string(trim_white_space(line.substr(equals + 1)));
    }
  }
  return value;
}

std::optional<std::string> read_git_config_file(const std::string& common_dir) {
  auto text = read_text_file(join_path(common_dir, "config"));
  if (!text) return std::nullopt;
  return std::move(*text);
}

}  // namespace vesk
