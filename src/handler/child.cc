#include "handler/child.h"

#include "platform/env.h"
#include "platform/files.h"
#include "platform/text.h"

namespace vesk {

void ChildEnvironment::set(std::string_view name, std::string_view value) {
  for (auto& [known, known_value] : variables_) {
    if (known == name) {
      known_value = value;
      return;
    }
  }
  variables_.emplace_back(name, value);
}

void ChildEnvironment::pass_through(const std::string& name) {
  // A name with "=" would smuggle another variable's value in.
  if (name.empty() || name.find('=') != std::string::npos) return;
  if (auto value = env_text(name.c_str())) set(name, *value);
}

std::vector<std::string> ChildEnvironment::entries() const {
  std::vector<std::string> out;
  out.reserve(variables_.size());
  for (const auto& [name, value] : variables_) out.push_back(name + "=" + value);
  return out;
}

ChildEnvironment allow_listed_environment() {
  ChildEnvironment environment;
  for (const char* name : {"HOME", "LANG", "LC_ALL", "LC_CTYPE", "TERM", "TZ", "USER"}) {
    environment.pass_through(name);
  }
  return environment;
}

namespace {

// An entry can reach the working directory through a link (`/elsewhere/lnk/bin` with
// `lnk` pointing at the repository), so where it leads is compared as well. An entry
// that cannot be resolved at all is dropped: the protective side wins.
bool leads_into(std::string_view entry, const std::optional<std::string>& real_cwd) {
  if (!real_cwd) return false;
  auto real_entry = resolve_existing_links(std::string(entry));
  return !real_entry || path_starts_with(*real_entry, *real_cwd);
}

}  // namespace

std::string build_child_path(const std::string& cwd) {
  std::string path = env_text("PATH").value_or("");
  const std::optional<std::string> real_cwd = canonical_path(cwd);
  std::string kept;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t next = path.find(':', pos);
    if (next == std::string::npos) next = path.size();
    std::string_view entry(path.data() + pos, next - pos);
    pos = next + 1;
    if (entry.empty() || !entry.starts_with('/') || path_starts_with(entry, cwd)) continue;
    if (leads_into(entry, real_cwd)) continue;
    if (!kept.empty()) kept.push_back(':');
    kept.append(entry);
  }
  return kept;
}

std::string outlived_warning(std::string_view name) {
  return format_text("vesk: handler `{}` outlived the flush budget. Killing it.\n", {escape_control_characters(name)});
}

}  // namespace vesk
