#include "platform/git.h"

#include <git2.h>

#include <string>

namespace vesk {
namespace {

void ensure_library() {
  static const bool ready = [] {
    git_libgit2_init();
    return true;
  }();
  (void)ready;
}

std::string last_error_text(const char* fallback) {
  const git_error* error = git_error_last();
  if (error != nullptr && error->message != nullptr && *error->message != '\0') {
    return error->message;
  }
  return fallback;
}

// Owns one libgit2 object and frees it with its own release function.
template <class T, void (*Free)(T*)>
struct Owned {
  T* ptr = nullptr;
  Owned() = default;
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() {
    if (ptr != nullptr) Free(ptr);
  }
};

using OwnedObject = Owned<git_object, git_object_free>;
using OwnedReference = Owned<git_reference, git_reference_free>;
using OwnedTree = Owned<git_tree, git_tree_free>;
using OwnedTreeEntry = Owned<git_tree_entry, git_tree_entry_free>;
using OwnedBlob = Owned<git_blob, git_blob_free>;
using OwnedRepository = Owned<git_repository, git_repository_free>;

std::string without_trailing_slash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

Result<std::string> discover_path(const std::string& start) {
  git_buf found = GIT_BUF_INIT;
  if (git_repository_discover(&found, start.c_str(), 0, nullptr) != 0) {
    git_buf_dispose(&found);
    return fail(last_error_text("could not find a repository"));
  }
  std::string path(found.ptr, found.size);
  git_buf_dispose(&found);
  return path;
}

std::string oid_text(const git_oid* id) {
  char text[GIT_OID_HEXSZ + 1];
  git_oid_tostr(text, sizeof text, id);
  return text;
}

}  // namespace

struct GitRepository::Handle {
  OwnedRepository repo;
};

GitRepository::GitRepository(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
GitRepository::GitRepository(GitRepository&&) noexcept = default;
GitRepository& GitRepository::operator=(GitRepository&&) noexcept = default;
GitRepository::~GitRepository() = default;

Result<DiscoveredGitRepo> discover_git_repository(const std::string& start) {
  ensure_library();
  auto path = discover_path(start);
  if (!path) return fail(path.error());
  OwnedRepository repo;
  if (git_repository_open(&repo.ptr, path->c_str()) != 0) {
    return fail(last_error_text("could not open the repository"));
  }
  if (git_repository_is_bare(repo.ptr)) {
    return DiscoveredGitRepo{GitRepoKind::Bare, without_trailing_slash(git_repository_path(repo.ptr))};
  }
  if (git_repository_is_worktree(repo.ptr)) {
    return DiscoveredGitRepo{GitRepoKind::LinkedWorkTree,
                             without_trailing_slash(git_repository_path(repo.ptr))};
  }
  const char* workdir = git_repository_workdir(repo.ptr);
  if (workdir == nullptr) {
    return DiscoveredGitRepo{GitRepoKind::Bare, without_trailing_slash(git_repository_path(repo.ptr))};
  }
  return DiscoveredGitRepo{GitRepoKind::WorkTree, without_trailing_slash(workdir) + "/.git"};
}

Result<GitRepository> GitRepository::open_discovered(const std::string& start) {
  ensure_library();
  auto path = discover_path(start);
  if (!path) return fail(path.error());
  auto handle = std::make_unique<Handle>();
  if (git_repository_open(&handle->repo.ptr, path->c_str()) != 0) {
    return fail(last_error_text("could not open the repository"));
  }
  return GitRepository(std::move(handle));
}

Result<std::string> GitRepository::resolve_commit_id(std::string_view revision) const {
  const std::string revision_text(revision);
  OwnedObject object;
  if (git_revparse_single(&object.ptr, handle_->repo.ptr, revision_text.c_str()) != 0) {
    return fail(last_error_text("unknown revision"));
  }
  OwnedObject commit;
  if (git_object_peel(&commit.ptr, object.ptr, GIT_OBJECT_COMMIT) != 0) {
    return fail(last_error_text("the revision is not a commit"));
  }
  return oid_text(git_object_id(commit.ptr));
}

Result<std::string> GitRepository::reference_tree_id(std::string_view reference) const {
  const std::string name(reference);
  OwnedReference ref;
  if (git_reference_lookup(&ref.ptr, handle_->repo.ptr, name.c_str()) != 0) {
    return fail(last_error_text("no such reference"));
  }
  OwnedObject commit;
  if (git_reference_peel(&commit.ptr, ref.ptr, GIT_OBJECT_COMMIT) != 0) {
    return fail(last_error_text("the reference does not lead to a commit"));
  }
  OwnedObject tree;
  if (git_object_peel(&tree.ptr, commit.ptr, GIT_OBJECT_TREE) != 0) {
    return fail(last_error_text("the commit has no tree"));
  }
  return oid_text(git_object_id(tree.ptr));
}

Result<std::optional<std::string>> GitRepository::read_tree_path(std::string_view tree_id,
                                                                  std::string_view path) const {
  const std::string id_text(tree_id);
  git_oid id;
  if (git_oid_fromstr(&id, id_text.c_str()) != 0) return fail("not an object id");
  OwnedTree tree;
  if (git_tree_lookup(&tree.ptr, handle_->repo.ptr, &id) != 0) {
    return fail(last_error_text("no such tree"));
  }
  const std::string entry_path(path);
  OwnedTreeEntry entry;
  const int found = git_tree_entry_bypath(&entry.ptr, tree.ptr, entry_path.c_str());
  if (found == GIT_ENOTFOUND) return std::optional<std::string>();
  if (found != 0) return fail(last_error_text("cannot look up the path"));
  OwnedBlob blob;
  if (git_blob_lookup(&blob.ptr, handle_->repo.ptr, git_tree_entry_id(entry.ptr)) != 0) {
    return fail(last_error_text("cannot read the object"));
  }
  const auto* bytes = static_cast<const char*>(git_blob_rawcontent(blob.ptr));
  return std::optional<std::string>(std::string(bytes, static_cast<std::size_t>(git_blob_rawsize(blob.ptr))));
}

}  // namespace vesk
