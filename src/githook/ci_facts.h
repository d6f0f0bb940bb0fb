// The facts `ci` reads from a checkout and from a GitHub Actions job: the branch under
// test and its commit, the remote of its push and that remote's URL, and a pull
// request's head commit.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/git_dir.h"  // find_packed_ref, for the callers of this header
#include "platform/result.h"

namespace vesk {

// Reads one environment variable: its text, or none when unset or not UTF-8.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// The branch under test and the commit HEAD resolves to.
struct CiHead {
  std::string branch_ref;  // always under "refs/heads/"
  std::string head_sha;
};

// HEAD of the git directory and the commit it resolves to, as git resolves it (through
// symbolic refs, loose refs in the common directory and "packed-refs"). The branch is the
// ref at the end of the symbolic refs, the one `git push origin HEAD` updates on the
// remote; a detached HEAD is the branch "refs/heads/detached". A HEAD or branch that
// git cannot resolve to a full object id is refused.
Result<CiHead> read_ci_head(const std::string& git_dir, const std::string& common_dir);

// The remote a push of the branch goes to, and the URL git hands the pre-push hook of
// that push. The remote is the one find_push_remote picks; when it picks none (no remote,
// or several and nothing chooses), both are empty.
struct CiRemote {
  std::string name;
  std::string url;
};

// The remote of a push of `branch_ref`, and its URL as `git remote get-url --push`
// prints it, with git's insteadOf and pushInsteadOf rewrites from every configuration
// applied (empty when git knows no URL for the name). An error when git cannot be asked
// or does not answer.
Result<CiRemote> read_ci_remote(const std::string& git_dir, const std::string& working_dir,
                                const std::string& branch_ref);

// The head sha at pull_request.head.sha of an event payload, when it is 40 hex digits.
std::optional<std::string> parse_pull_request_head_sha(std::string_view payload);

// Not a pull request (none), the pull request's head sha, or an error text.
Result<std::optional<std::string>> read_pull_request_head_sha(const EnvLookup& lookup);

}  // namespace vesk
