#include "githook/ci_facts.h"

#include <chrono>

#include "platform/files.h"
#include "platform/git.h"
#include "platform/json.h"
#include "platform/text.h"

namespace vesk {

namespace {

constexpr std::string_view kBranchPrefix = "refs/heads/";
constexpr std::chrono::seconds kRemoteUrlDeadline{10};
// The exit code of `git remote get-url` for a remote that is not configured.
constexpr int kNoSuchRemote = 2;

std::string not_a_branch(std::string_view ref) {
  return format_text(
      "HEAD names {}, which is not a branch. `vesk ci` builds its ref line from HEAD, and a line naming a notes "
      "ref is exempt from the review check, so the run would certify nothing.",
      {escape_control_characters(to_utf8_lossy(ref))});
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

Result<CiHead> read_ci_head(const std::string& git_dir, const std::string& common_dir) {
  auto head = read_git_head(git_dir);
  if (!head) return fail("cannot read HEAD: " + head.error());
  auto ref = head_symbolic_ref(*head);
  if (ref && !ref->starts_with(kBranchPrefix)) return fail(not_a_branch(*ref));
  auto resolved = resolve_git_ref(git_dir, common_dir, "HEAD");
  if (!resolved) {
    // A name git would refuse may hold anything, and is not repeated.
    const std::string name = ref && is_valid_ref_name(*ref) ? escape_control_characters(to_utf8_lossy(*ref)) : "HEAD";
    if (resolved.error().kind == RefFailure::Missing) {
      return fail(format_text("cannot resolve {}: the branch has no commit yet, or the ref is unreadable", {name}));
    }
    return fail(format_text("cannot resolve {}: {}", {name, resolved.error().reason}));
  }
  if (!ref) return CiHead{"refs/heads/detached", std::move(resolved->object_id)};
  // HEAD may lead to another ref through symbolic refs; a push of HEAD updates that one.
  if (!resolved->name.starts_with(kBranchPrefix)) return fail(not_a_branch(resolved->name));
  return CiHead{std::move(resolved->name), std::move(resolved->object_id)};
}

Result<CiRemote> read_ci_remote(const std::string& git_dir, const std::string& working_dir,
                                const std::string& branch_ref) {
  // Named by its git directory, git reads the repository ci read HEAD from.
  auto remote = find_push_remote(working_dir, git_dir, branch_ref, kRemoteUrlDeadline);
  if (!remote) return fail(format_text("cannot tell the remote of the push: {}", {remote.error()}));
  if (!*remote || (*remote)->empty()) return CiRemote{};
  CiRemote found{std::move(**remote), ""};
  // Reading configuration runs nothing; no pager starts on a pipe, and none is asked for.
  auto run = run_git({"--no-pager", "--git-dir=" + git_dir, "remote", "get-url", "--push", "--", found.name},
                     working_dir, kRemoteUrlDeadline);
  const auto cannot = [&](const std::string& why) {
    const std::string shown = escape_control_characters(to_utf8_lossy(found.name));
    return fail(format_text("cannot tell the push URL of {}: {}", {shown, why}));
  };
  if (!run) return cannot(run.error());
  if (run->exit_code == kNoSuchRemote) return found;
  if (run->exit_code != 0) return cannot(describe_git_exit("git remote get-url", *run));
  std::string_view url = run->output;
  if (url.ends_with('\n')) url.remove_suffix(1);
  found.url = std::string(url);
  return found;
}

std::optional<std::string> parse_pull_request_head_sha(std::string_view payload) {
  auto json = parse_json(payload);
  if (!json || !json->is_object()) return std::nullopt;
  auto pull_request = json->find("pull_request");
  if (pull_request == json->end() || !pull_request->is_object()) return std::nullopt;
  auto head = pull_request->find("head");
  if (head == pull_request->end() || !head->is_object()) return std::nullopt;
  auto sha = string_member(*head, "sha");
  if (!sha || sha->size() != 40) return std::nullopt;
  for (char c : *sha) {
    if (!is_hex_digit(c)) return std::nullopt;
  }
  return sha;
}

Result<std::optional<std::string>> read_pull_request_head_sha(const EnvLookup& lookup) {
  if (lookup("GITHUB_ACTIONS") != "true" || lookup("GITHUB_EVENT_NAME") != "pull_request") {
    return std::optional<std::string>();
  }
  auto path = lookup("GITHUB_EVENT_PATH");
  if (!path) return fail("GITHUB_EVENT_PATH is unset");
  // Event payloads of large pull requests can pass a mebibyte.
  auto text = read_text_file(*path, {256u << 20});
  if (!text) return fail(format_text("{} could not be read", {*path}));
  auto sha = parse_pull_request_head_sha(*text);
  if (!sha) return fail(format_text("{} names no pull request head sha", {*path}));
  return sha;
}

}  // namespace vesk
