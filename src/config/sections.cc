#include "config/sections.h"

#include <vector>

#include "config/layered.h"
#include "platform/files.h"
#include "platform/text.h"

namespace vesk {
namespace {

// "{subject}: " and the filled pattern; the subject names what was being read.
std::string subject_message(std::string_view subject, std::string_view pattern, std::vector<std::string_view> args) {
  args.insert(args.begin(), subject);
  return format_text(std::string("{}: ").append(pattern), args);
}

std::string section_subject(const Section& section) { return format_text("section `{}`", {section.name}); }

std::string section_message(const Section& section, std::string_view pattern, std::vector<std::string_view> args) {
  return subject_message(section_subject(section), pattern, std::move(args));
}

// A regular UTF-8 file of at most `max_bytes`, opened without blocking.
Result<std::string> read_section_text(std::string_view subject, const std::string& path, bool refuse_final_link,
                                   std::size_t max_bytes) {
  auto body = read_text_file(path, ReadOptions{max_bytes, refuse_final_link});
  if (!body) {
    switch (body.error().kind) {
      case FileErrorKind::NotRegular:
        return fail(subject_message(subject, "{} is not a regular file", {path}));
      case FileErrorKind::TooLarge:
        return fail(subject_message(subject, "{} is larger than {} bytes", {path, std::to_string(max_bytes)}));
      default:
        return fail(subject_message(subject, "cannot read {}: {}", {path, body.error().describe()}));
    }
  }
  return std::move(*body);
}

std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    std::size_t slash = path.find('/');
    std::string_view part = path.substr(0, slash);
    if (!part.empty()) parts.push_back(part);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return parts;
}

// Compared by components, so that "/r/.vesk-other/x" is not inside "/r/.vesk".
bool is_inside(std::string_view path, std::string_view directory) {
  auto inner = path_components(path);
  auto outer = path_components(directory);
  if (inner.size() < outer.size()) return false;
  for (std::size_t i = 0; i < outer.size(); ++i) {
    if (inner[i] != outer[i]) return false;
  }
  return true;
}

}  // namespace

Result<std::string> join_contained_path(std::string_view base, std::string_view text) {
  if (text.starts_with('/')) return fail(std::string(text));
  long depth = 0;
  for (std::string_view part : path_components(text)) {
    if (part == ".") continue;
    if (part == "..") {
      if (--depth < 0) return fail(std::string(text));
    } else {
      ++depth;
    }
  }
  if (text.empty()) return std::string(base);
  return join_path(base, text);
}

Result<std::string> resolve_section_path(const Section& section, const std::string& repo_config_dir) {
  std::string base;
  std::string_view label;
  if (section.user_scoped) {
    auto user_dir = get_user_config_dir();
    if (!user_dir) return fail(section_message(section, "no user config directory. Set HOME.", {}));
    base = std::move(*user_dir);
    label = "the user config directory";
  } else {
    base = repo_config_dir;
    label = ".vesk/";
  }
  auto joined = join_contained_path(base, section.file);
  if (!joined) return fail(section_message(section, "the path {} leaves {}", {section.file, label}));
  return joined;
}

Result<std::string> read_section_text(const Section& section, const std::string& path, bool refuse_final_link) {
  return read_section_text(section_subject(section), path, refuse_final_link, kMaxSectionBytes);
}

Result<std::string> read_repo_config_file(std::string_view subject, const std::string& repo_config_dir,
                                          const std::string& path, std::size_t max_bytes) {
  auto dir_status = file_status(repo_config_dir, false);
  if (dir_status && dir_status->kind == FileKind::Link) {
    return fail(subject_message(
        subject, "{} is a symlink. vesk reads a repo section from a real directory in the repo.", {repo_config_dir}));
  }
  auto real_dir = resolve_canonical_path(repo_config_dir);
  if (!real_dir) return fail(subject_message(subject, "cannot resolve {}: {}", {repo_config_dir, real_dir.error()}));
  auto real_path = resolve_canonical_path(path);
  if (!real_path) return fail(subject_message(subject, "cannot resolve {}: {}", {path, real_path.error()}));
  if (!is_inside(*real_path, *real_dir)) {
    return fail(subject_message(subject,
                                "{} resolves to {}, outside {}. A repo section reads a file inside .vesk/ only, "
                                "because a link can point at any file vesk can read.",
                                {path, *real_path, *real_dir}));
  }
  return read_section_text(subject, *real_path, true, max_bytes);
}

Result<std::string> read_section_file(const Section& section, const std::string& repo_config_dir) {
  auto path = resolve_section_path(section, repo_config_dir);
  if (!path) return path;
  // The user's own directory is trusted, links and all.
  if (section.user_scoped) return read_section_text(section, *path, false);
  return read_repo_config_file(section_subject(section), repo_config_dir, *path, kMaxSectionBytes);
}

}  // namespace vesk
