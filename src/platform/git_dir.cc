#include "platform/git_dir.h"

#include <cerrno>
#include <vector>

#include "platform/env.h"
#include "platform/files.h"
#include "platform/text.h"

namespace vesk {
namespace {

// A ref name need not be UTF-8 (git takes a branch `wip-\xe9t\xe9` in Latin-1), so HEAD,
// loose refs and "packed-refs", which hold ref names, are read as bytes, never refused as text.
constexpr std::string_view kGitdirPrefix = "gitdir:";
constexpr std::string_view kRefPrefix = "ref:";
constexpr std::string_view kRefsPrefix = "refs/";
// A "packed-refs" of a large repository outgrows the usual cap on small files.
constexpr std::size_t kPackedRefsLimit = 64u << 20;
// git reads at most this many refs to resolve one: the name asked for and the symbolic
// refs it leads through.
constexpr int kMaxRefReads = 5;

// What git itself accepts as a git directory: a HEAD that names a reference or holds
// an object id, and "objects" and "refs" directories in the common directory.
bool is_git_directory(const std::string& path) {
  auto head = read_git_head(path);
  if (!head) return false;
  auto ref = head_symbolic_ref(*head);
  if (ref ? !ref->starts_with(kRefsPrefix) : !is_git_object_id(*head)) return false;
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

// What one loose reference file holds, trimmed: a symbolic link that names a ref under
// "refs/" reads as "ref: " and that name, as git takes it. None when there is no such
// file; an error when it cannot be read or is a link to anything else.
Result<std::optional<std::string>> read_loose_ref(const std::string& path) {
  if (auto target = read_link(path)) {
    if (!target->starts_with(kRefsPrefix)) return fail("it is a symbolic link to something outside refs/");
    return std::optional<std::string>("ref: " + *target);
  }
  auto text = read_regular_file(path, {.refuse_final_link = true});
  if (text) return std::optional<std::string>(std::string(trim_white_space(*text)));
  if (text.error().kind == FileErrorKind::NotFound) return std::optional<std::string>();
  return fail(text.error().describe());
}

std::unexpected<RefError> broken_ref(std::string reason) {
  return std::unexpected(RefError{RefFailure::Broken, std::move(reason)});
}

// The value of one ref: its loose file, else its "packed-refs" line.
std::expected<std::string, RefError> read_ref_value(const std::string& git_dir, const std::string& common_dir,
                                                    const std::string& name) {
  const bool head = name == "HEAD";
  const std::string path = join_path(head ? git_dir : common_dir, name);
  // A directory in a ref's place, left by refs below that name, counts as no file, as it does for git.
  auto status = file_status(path, /*follow_links=*/false);
  auto loose = status && status->kind == FileKind::Directory ? Result<std::optional<std::string>>()
                                                              : read_loose_ref(path);
  if (!loose) return broken_ref(format_text("cannot read {}: {}", {name, loose.error()}));
  if (*loose) return std::move(**loose);
  if (!head) {
    if (auto packed = read_regular_file(join_path(common_dir, "packed-refs"), {kPackedRefsLimit})) {
      if (auto sha = find_packed_ref(*packed, name)) {
        if (is_git_object_id(*sha)) return std::move(*sha);
        return broken_ref(format_text("the packed-refs line of {} holds no object id", {name}));
      }
    }
  }
  return std::unexpected(
      RefError{RefFailure::Missing, format_text("neither a file nor a packed-refs line holds {}", {name})});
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

std::expected<DiscoveredGitRepo, GitDiscoveryError> open_named_git_repository(
    const std::string& start, const std::string& git_dir, const std::optional<std::string>& work_tree) {
  auto from_start = [&](const std::string& path) { return path.starts_with('/') ? path : join_path(start, path); };
  const std::string named = from_start(git_dir);
  if (git_dir.empty() || !is_git_directory(named)) {
    return std::unexpected(GitDiscoveryError{format_text("GIT_DIR names {}, which is not a git directory", {named})});
  }
  const GitRepoKind kind = has_commondir(named) ? GitRepoKind::LinkedWorkTree : GitRepoKind::WorkTree;
  std::string top = work_tree ? from_start(*work_tree) : start;
  if (auto canonical = canonical_path(top)) top = std::move(*canonical);
  return describe_repo(named, kind, std::move(top));
}

std::expected<DiscoveredGitRepo, GitDiscoveryError> find_git_repository(const std::string& start) {
  if (auto git_dir = env_bytes("GIT_DIR")) return open_named_git_repository(start, *git_dir, env_bytes("GIT_WORK_TREE"));
  return discover_git_repository(start);
}

std::string git_common_dir(const std::string& git_dir) {
  auto text = read_text_file(join_path(git_dir, "commondir"));
  if (!text) return git_dir;
  return join_path(git_dir, trim_white_space(*text));
}

bool is_git_object_id(std::string_view text) {
  if (text.size() != 40 && text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool is_valid_ref_name(std::string_view name) {
  if (name.empty() || name == "@" || name.ends_with('/') || name.ends_with('.')) return false;
  for (std::size_t pos = 0; pos <= name.size();) {
    std::size_t next = name.find('/', pos);
    if (next == std::string_view::npos) next = name.size();
    std::string_view part = name.substr(pos, next - pos);
    if (part.empty() || part.starts_with('.') || part.ends_with(".lock")) return false;
    pos = next + 1;
  }
  constexpr std::string_view kRefused = " ~^:?*[\\";
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7f || kRefused.find(name[i]) != std::string_view::npos) return false;
    const char next = i + 1 < name.size() ? name[i + 1] : '\0';
    if ((name[i] == '.' && next == '.') || (name[i] == '@' && next == '{')) return false;
  }
  return true;
}

Result<std::string> read_git_head(const std::string& git_dir) {
  auto head = read_loose_ref(join_path(git_dir, "HEAD"));
  if (!head) return fail(head.error());
  if (!*head) return fail(FileError{FileErrorKind::NotFound, ENOENT}.describe());
  return std::move(**head);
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

std::expected<ResolvedRef, RefError> resolve_git_ref(const std::string& git_dir, const std::string& common_dir,
                                                     std::string_view name) {
  if (name != "HEAD" && !(name.starts_with(kRefsPrefix) && is_valid_ref_name(name))) {
    return broken_ref(format_text("{} is not a reference name", {name}));
  }
  std::string ref(name);
  for (int read = 0; read < kMaxRefReads; ++read) {
    auto value = read_ref_value(git_dir, common_dir, ref);
    if (!value) return std::unexpected(std::move(value.error()));
    auto target = head_symbolic_ref(*value);
    if (!target) {
      if (!is_git_object_id(*value)) return broken_ref(format_text("{} holds no object id", {ref}));
      return ResolvedRef{std::move(ref), std::move(*value)};
    }
    // The name is not repeated: a damaged file may hold anything.
    if (!target->starts_with(kRefsPrefix) || !is_valid_ref_name(*target)) {
      return broken_ref(format_text("{} is a symbolic ref to something that is no ref under refs/", {ref}));
    }
    ref = std::move(*target);
  }
  return broken_ref(format_text("{} leads through more symbolic refs than git follows", {name}));
}

}  // namespace vesk
