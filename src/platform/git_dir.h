// Reading a repository's own files: discovery of the git directory, `commondir`,
// HEAD, and loose and packed references. Nothing here starts git, so the hook road
// and the git hooks may use all of it.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace vesk {

enum class GitRepoKind { WorkTree, LinkedWorkTree, Bare };

struct DiscoveredGitRepo {
  GitRepoKind kind = GitRepoKind::WorkTree;
  // A linked work tree's own git directory, an ordinary work tree's git directory
  // (its ".git", or the directory a ".git" file names), or a bare repository's path.
  // Absolute, without links or a trailing slash.
  std::string git_dir;
  // Where references, "packed-refs", "config", objects and hooks live: the directory
  // "commondir" names, else the git directory itself.
  std::string common_dir;
  // The top of the work tree, where git runs hooks; empty for a bare repository.
  std::string work_tree;
};

// Why no repository was found: what was looked for, or where the walk stopped.
struct GitDiscoveryError {
  std::string text;
  // The walk stopped at a ".git" file that names no git directory (git says "not a git
  // repository" there too): the text names the file and what it names.
  bool at_dot_git_file = false;
};

// Finds the repository that holds `start`, walking upward as git does: at each directory
// a ".git" directory or a ".git" file naming one, then the directory itself as a bare
// repository. A git directory is what git accepts as one: a HEAD that names a ref under
// "refs/" (as text, or as a symbolic link) or holds an object id, and "objects" and "refs"
// directories in its common directory. The walk stops at a file-system boundary, and at
// a ".git" file that names no git directory.
std::expected<DiscoveredGitRepo, GitDiscoveryError> discover_git_repository(const std::string& start);

// The repository git works on from `start`: the one the environment names when GIT_DIR
// is set (git hands it to its hooks when the repository was named so, and then looks
// nowhere else), else the one discover_git_repository finds.
std::expected<DiscoveredGitRepo, GitDiscoveryError> find_git_repository(const std::string& start);

// The repository a GIT_DIR value names (joined to `start` when relative), as git takes it:
// it must be a git directory, or there is none. Its work tree is the one a GIT_WORK_TREE
// value names (joined to `start` when relative), else `start` itself, as git takes the
// directory it runs in for the top of the work tree when only GIT_DIR is set.
std::expected<DiscoveredGitRepo, GitDiscoveryError> open_named_git_repository(
    const std::string& start, const std::string& git_dir, const std::optional<std::string>& work_tree);

// The entry ".git" of `dir` alone, unchecked: the entry itself when it is a directory
// (following links), or the directory that a ".git" file names after "gitdir:" (trimmed,
// a relative name joined to `dir`). Absent when neither holds.
struct DotGit {
  std::string git_dir;
  bool from_file = false;  // named by a ".git" file
};
std::optional<DotGit> read_dot_git(const std::string& dir);

// A git directory's common directory (shared by linked work trees): the git directory
// joined with the trimmed text of its "commondir" file (an absolute text stands as
// given), else the git directory itself. Not canonicalised.
std::string git_common_dir(const std::string& git_dir);

// True for a full object id as git writes one: 40 (SHA-1) or 64 (SHA-256) lower-case
// hexadecimal digits.
bool is_git_object_id(std::string_view text);

// True for a reference name that git accepts: no empty component, none that begins with
// "." or ends with ".lock", no "..", "@{", control character, blank or any of ~^:?*[\,
// not "@" alone, and no "/" or "." at the end.
bool is_valid_ref_name(std::string_view name);

// HEAD of a git directory as its bytes trimmed at both ends (a branch name need not be
// UTF-8), or why it cannot be read.
// A HEAD that is a symbolic link naming a ref under "refs/" (git's older form) reads as
// "ref: " and that name; a link to anything else is an error, as it is for git.
Result<std::string> read_git_head(const std::string& git_dir);

// The reference a HEAD text names after "ref:", trimmed; absent for a detached HEAD.
std::optional<std::string> head_symbolic_ref(std::string_view head);

// The sha that a "packed-refs" text gives the ref; none when no line names it.
std::optional<std::string> find_packed_ref(std::string_view packed_refs, std::string_view ref);

// A reference resolved to the object id it stands for.
struct ResolvedRef {
  std::string name;  // the ref that holds the id: the last of any symbolic refs on the way
  std::string object_id;
};

enum class RefFailure {
  Missing,  // neither a loose file nor a "packed-refs" line holds a ref on the way
  Broken,   // git cannot resolve it either: a damaged value, a bad name, too many symbolic refs
};

struct RefError {
  RefFailure kind = RefFailure::Missing;
  std::string reason;  // names the ref at fault
};

// Resolves HEAD (read from the git directory) or a ref under "refs/" (its loose file in
// the common directory, else its "packed-refs" line) as git does: a value "ref: <name>",
// or a loose file that is a symbolic link to "refs/...", names another ref under "refs/",
// read in turn, and git reads at most five refs to resolve one. The value that ends the
// chain must be a full object id (is_git_object_id). A loose file that holds anything
// else is broken, and "packed-refs" is not asked instead.
std::expected<ResolvedRef, RefError> resolve_git_ref(const std::string& git_dir, const std::string& common_dir,
                                                     std::string_view name);

}  // namespace vesk
