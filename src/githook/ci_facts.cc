#include "githook/ci_facts.h"

#include <vector>

#include "platform/files.h"
#include "platform/json.h"
#include "platform/text.h"

namespace vesk {

namespace {

constexpr std::string_view kBranchPrefix = "refs/heads/";

// A file read as UTF-8 text, or the reason it cannot be.
Result<std::string> read_text_file(const std::string& path, std::size_t max_bytes = 1048576) {
  auto bytes = read_regular_file(path, {.max_bytes = max_bytes});
  if (!bytes) return fail(bytes.error().describe());
  if (!is_valid_utf8(*bytes)) return fail("the file is not valid UTF-8");
  return std::move(*bytes);
}

// The lines of a text split at line feeds, one carriage return before each removed.
std::vector<std::string_view> text_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// One "[...]" header of a git config: true when it opens the section of remote "origin".
bool is_origin_header(std::string_view inner) {
  inner = trim_white_space(inner);
  std::size_t blank = 0;
  while (blank < inner.size() && !is_ascii_space(inner[blank])) ++blank;
  if (blank == inner.size()) return false;
  return to_ascii_lower(inner.substr(0, blank)) == "remote" &&
         trim_white_space(inner.substr(blank + 1)) == "\"origin\"";
}

}  // namespace

std::optional<std::string> find_packed_ref(std::string_view packed_refs, std::string_view ref) {
  for (auto line : text_lines(packed_refs)) {
    auto blank = line.find(' ');
    if (blank == std::string_view::npos) continue;
    if (trim_white_space(line.substr(blank + 1)) == ref) return std::string(trim_white_space(line.substr(0, blank)));
  }
  return std::nullopt;
}

Result<CiHead> read_ci_head(const std::string& git_dir, const std::string& common_dir) {
  auto head = read_text_file(join_path(git_dir, "HEAD"));
  if (!head) return fail("cannot read HEAD: " + head.error());
  std::string_view text = trim_white_space(*head);
  if (!(text.size() > 4 && text.starts_with("ref: "))) {
    return CiHead{"refs/heads/detached", std::string(text)};
  }
  const std::string ref(trim_white_space(text.substr(5)));
  if (ref.size() < kBranchPrefix.size() || !ref.starts_with(kBranchPrefix)) {
    return fail(format_text(
        "HEAD names {}, which is not a branch. `vesk ci` builds its ref line from HEAD, and a line naming a notes "
        "ref is exempt from the review check, so the run would certify nothing.",
        {ref}));
  }
  if (auto loose = read_text_file(join_path(common_dir, ref))) {
    return CiHead{ref, std::string(trim_white_space(*loose))};
  }
  if (auto packed = read_text_file(join_path(common_dir, "packed-refs"), 64u << 20)) {
    if (auto sha = find_packed_ref(*packed, ref)) return CiHead{ref, std::move(*sha)};
  }
  return fail(format_text("cannot resolve {}: the branch has no commit yet, or the ref is unreadable", {ref}));
}

std::optional<std::string> parse_origin_url(std::string_view config) {
  bool in_origin = false;
  std::optional<std::string> url;
  std::optional<std::string> push_url;
  for (auto line : text_lines(config)) {
    line = trim_white_space(line.substr(0, line.find_first_of(";#")));
    if (line.empty()) continue;
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      in_origin = is_origin_header(line.substr(1, line.size() - 2));
      continue;
    }
    if (!in_origin) continue;
    auto equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string key = to_ascii_lower(trim_white_space(line.substr(0, equals)));
    std::string value(trim_white_space(line.substr(equals + 1)));
    if (key == "url") {
      url = std::move(value);
    } else if (key == "pushurl") {
      push_url = std::move(value);
    }
  }
  return push_url ? push_url : url;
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
  auto text = read_text_file(*path, 256u << 20);
  if (!text) return fail(format_text("{} could not be read", {*path}));
  auto sha = parse_pull_request_head_sha(*text);
  if (!sha) return fail(format_text("{} names no pull request head sha", {*path}));
  return sha;
}

}  // namespace vesk
