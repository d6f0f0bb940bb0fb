// Read-only access to git repositories. libgit2 is initialised on the first call
// here and never elsewhere, so commands that do not touch git never pay for it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace vesk {

enum class GitRepoKind { WorkTree, LinkedWorkTree, Bare };

struct DiscoveredGitRepo {
  GitRepoKind kind;
  // A linked work tree's own git directory, an ordinary work tree's "<work tree>/.git",
  // or a bare repository's path. No trailing slash.
  std::string git_dir;
};

// Finds the repository that holds `start`, walking upward with the library's default
// options. The error is the library's own description of the failure.
Result<DiscoveredGitRepo> discover_git_repository(const std::string& start);

// One repository opened for reading.
class GitRepository {
 public:
  // Opens the repository that holds `start`, discovered upward.
  static Result<GitRepository> open_discovered(const std::string& start);

  // Resolves a revision text (an object name, a ref, ...) and peels the object to a
  // commit (tags are followed). Answers its id as 40 lower-case hexadecimal digits.
  Result<std::string> resolve_commit_id(std::string_view revision) const;

  // Finds a reference by its full name (loose or packed), peels it to a commit and
  // answers the id of that commit's tree.
  Result<std::string> reference_tree_id(std::string_view reference) const;

  // The bytes of the object at a "/"-separated path in a tree; none when the tree
  // has no entry at that path. An entry that exists but cannot be read is an error.
  Result<std::optional<std::string>> read_tree_path(std::string_view tree_id,
                                                    std::string_view path) const;

  GitRepository(GitRepository&&) noexcept;
  GitRepository& operator=(GitRepository&&) noexcept;
  ~GitRepository();

 private:
  struct Handle;
  explicit GitRepository(std::unique_ptr<Handle> handle);
  std::unique_ptr<Handle> handle_;
};

}  // namespace vesk
