#include "init/host_settings.h"

#include <optional>

#include "platform/files.h"
#include "platform/text.h"

namespace vesk {
namespace {

// Settings files are small; the cap only keeps a stray huge file from being loaded whole.
constexpr std::size_t kMaxSettingsBytes = 64 * 1024 * 1024;

struct SettingsFile {
  std::string path;                     // canonical when the file exists
  std::optional<FileStatus> existing;   // absent when there is no file yet
  Json settings;                        // always an object
};

// A group's "hooks" array, or null when the group is not an object holding one.
const Json* group_items(const Json& group) {
  if (!group.is_object()) return nullptr;
  auto items = group.find("hooks");
  if (items == group.end() || !items->is_array()) return nullptr;
  return &*items;
}

Json* group_items(Json& group) { return const_cast<Json*>(group_items(std::as_const(group))); }

bool item_runs(const Json& item, std::string_view command) {
  if (!item.is_object()) return false;
  auto value = item.find("command");
  return value != item.end() && same_command_words(*value, command);
}

// A clone can ship the settings file, or the directory that holds it, as a symbolic link
// to any file the user can write. Written through, such a link would edit that file
// instead, so the path must lead, after every link, to a place inside the working
// directory. A path that cannot be resolved at all (a loop, an unreadable directory)
// falls to the checks after this one, which refuse a link that leads nowhere.
Status refuse_link_leaving(const std::string& working_dir, const std::string& path) {
  auto lands = resolve_existing_links(path);
  if (!lands) return {};
  std::string top = canonical_path(working_dir).value_or(working_dir);
  if (path_starts_with(*lands, top)) return {};
  return fail(format_text(
      "{}: a symbolic link leads it to {}, outside the working directory. Refusing to write there, because a "
      "cloned repository can point a link at any file you can write.",
      {escape_control_characters(path), escape_control_characters(*lands)}));
}

Result<SettingsFile> read_settings_file(const Adapter& adapter, const std::string& working_dir) {
  SettingsFile file;
  file.path = join_path(working_dir, adapter.settings_path);
  if (auto inside = refuse_link_leaving(working_dir, file.path); !inside) return fail(inside.error());
  // Editing the link's target keeps a symbolic link a link.
  if (auto canonical = canonical_path(file.path)) file.path = std::move(*canonical);

  file.existing = file_status(file.path, /*follow_links=*/false);
  if (file.existing && file.existing->kind != FileKind::Regular) {
    return fail(format_text("{}: not a regular file. Refusing to rewrite it.", {file.path}));
  }

  std::string text;
  if (file.existing) {
    auto data = read_text_file(file.path, ReadOptions{kMaxSettingsBytes, false});
    if (data) {
      text = std::move(*data);
    } else if (data.error().kind == FileErrorKind::NotFound) {
      file.existing.reset();
    } else {
      const FileError& error = data.error();
      return fail(format_text(
          "{}: cannot read it ({}). Refusing to rewrite the file, because that would replace what is there.",
          {file.path, error.kind == FileErrorKind::NotUtf8 ? "it is not valid UTF-8" : error.describe()}));
    }
  }

  if (trim_white_space(text).empty()) {
    file.settings = Json::object();
  } else {
    auto parsed = parse_json_explained(text);
    if (parsed && !parsed->is_object()) {
      std::string kind = parsed->type_name();
      std::string_view article = kind == "array" ? "an " : (kind == "null" ? "" : "a ");
      parsed = std::unexpected(format_text("the top level is {}{}, not an object", {article, kind}));
    }
    if (!parsed) {
      return fail(format_text("{}: not valid JSON ({}). Refusing to rewrite the file.", {file.path, parsed.error()}));
    }
    file.settings = std::move(*parsed);
  }

  auto hooks = file.settings.find("hooks");
  if (hooks != file.settings.end() && !hooks->is_object()) {
    return fail(format_text(
        "{}: the `hooks` key is not an object. Refusing to rewrite the file, because that would drop what is there.",
        {file.path}));
  }
  return file;
}

// "settings.local.json" is staged as "settings.local.json.vesk-tmp.<pid>": the
// extension, whatever it is, replaced by "json.vesk-tmp.", and the process id.
std::string temporary_sibling_prefix(const std::string& path) {
  std::size_t slash = path.rfind('/');
  std::size_t name_start = slash == std::string::npos ? 0 : slash + 1;
  std::size_t dot = path.rfind('.');
  std::size_t stem_end = (dot != std::string::npos && dot > name_start) ? dot : path.size();
  return path.substr(name_start, stem_end - name_start) + ".json.vesk-tmp.";
}

Status write_settings_file(const SettingsFile& file) {
  if (auto made = make_directories(containing_directory(file.path)); !made) return made;
  std::string text = dump_pretty(file.settings);
  text.push_back('\n');

  // Several names share this inode: a rename would split them, so rewrite in place.
  if (file.existing && file.existing->links > 1) {
    auto written = rewrite_file_in_place(file.path, text);
    if (written) return {};
    if (written.error().left_cut) {
      return fail(format_text(
          "{}: cannot write it ({}), and putting its old content back failed too ({}). The file is cut: restore it "
          "from a backup.",
          {file.path, written.error().reason, *written.error().left_cut}));
    }
    return fail(
        format_text("{}: cannot write it ({}). Refusing to rewrite the file.", {file.path, written.error().reason}));
  }

  // The new file keeps the permission bits of the one it replaces: settings can hold secrets.
  std::optional<mode_t> mode;
  if (file.existing) mode = file.existing->mode;
  return replace_file(file.path, text, containing_directory(file.path), mode, temporary_sibling_prefix(file.path));
}

// The last path component of a word less its extension; "" for "." and "..".
std::string_view file_stem(std::string_view word) {
  while (word.size() > 1 && word.ends_with('/')) word.remove_suffix(1);
  std::size_t slash = word.rfind('/');
  std::string_view name = slash == std::string_view::npos ? word : word.substr(slash + 1);
  if (name == "." || name == "..") return {};
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return name;
  return name.substr(0, dot);
}

// True when the command's words hold the program word followed by "hook".
bool runs_vesk_hook(std::string_view command) {
  auto words = split_whitespace_words(command);
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (file_stem(words[i]) != "vesk") continue;
    if (i + 1 < words.size() && words[i + 1] == "hook") return true;
    ++i;  // the word after the program word is consumed either way
  }
  return false;
}

bool event_runs_vesk_hook(const Json& groups) {
  if (!groups.is_array()) return false;
  for (const auto& group : groups) {
    const Json* items = group_items(group);
    if (items == nullptr) continue;
    for (const auto& item : *items) {
      if (!item.is_object()) continue;
      auto command = item.find("command");
      if (command != item.end() && command->is_string() &&
          runs_vesk_hook(command->get_ref<const std::string&>())) {
        return true;
      }
    }
  }
  return false;
}

Json new_group(std::string_view command) {
  Json item = Json::object();
  item["type"] = "command";
  item["command"] = std::string(command);
  Json group = Json::object();
  group["hooks"] = Json::array({std::move(item)});
  return group;
}

}  // namespace

bool same_command_words(const Json& value, std::string_view command) {
  if (!value.is_string()) return false;
  return split_whitespace_words(value.get_ref<const std::string&>()) == split_whitespace_words(command);
}

Json& get_or_insert_hooks_object(Json& settings) {
  auto hooks = settings.find("hooks");
  if (hooks != settings.end()) return *hooks;
  settings["hooks"] = Json::object();
  return settings["hooks"];
}

bool retain_foreign_hook_commands(Json& event_value, std::string_view command, bool& removed) {
  if (!event_value.is_array()) return true;
  Json kept = Json::array();
  for (auto& group : event_value) {
    Json* items = group_items(group);
    if (items == nullptr || items->empty()) {
      kept.push_back(std::move(group));
      continue;
    }
    Json foreign = Json::array();
    for (auto& item : *items) {
      if (!item_runs(item, command)) foreign.push_back(std::move(item));
    }
    bool lost_items = foreign.size() != items->size();
    if (lost_items) removed = true;
    *items = std::move(foreign);
    if (lost_items && items->empty()) continue;
    kept.push_back(std::move(group));
  }
  event_value = std::move(kept);
  return !event_value.empty();
}

std::vector<std::string> list_events_running_vesk_hook(const Json& hooks) {
  std::vector<std::string> events;
  if (!hooks.is_object()) return events;
  for (const auto& [name, groups] : hooks.items()) {
    if (event_runs_vesk_hook(groups)) events.push_back(name);
  }
  return events;
}

std::vector<std::string> read_registered_events(const std::string& path) {
  auto text = read_text_file(path, {kMaxSettingsBytes});
  if (!text) return {};
  auto settings = parse_json(*text);
  if (!settings || !settings->is_object()) return {};
  auto hooks = settings->find("hooks");
  if (hooks == settings->end() || !hooks->is_object()) return {};
  return list_events_running_vesk_hook(*hooks);
}

Result<SettingsEdit> register_host_hooks(const Adapter& adapter, const std::string& working_dir,
                                         std::string_view command, Warnings& warnings) {
  auto file = read_settings_file(adapter, working_dir);
  if (!file) return std::unexpected(std::move(file.error()));
  Json& hooks = get_or_insert_hooks_object(file->settings);

  bool changed = false;
  for (std::string_view event_name : adapter.event_names) {
    std::string name(event_name);
    if (!hooks.contains(name)) hooks[name] = Json::array();
    Json& groups = hooks[name];
    if (!groups.is_array()) {
      warnings.push_back(format_text(
          "vesk: the `{}` key is not an array, so vesk did not register there. Fix it by hand, or remove the key.\n",
          {name}));
      continue;
    }
    bool registered = false;
    for (const auto& group : groups) {
      const Json* items = group_items(group);
      if (items == nullptr) continue;
      for (const auto& item : *items) {
        if (item_runs(item, command)) registered = true;
      }
    }
    if (registered) continue;
    groups.push_back(new_group(command));
    changed = true;
  }

  if (!changed) return SettingsEdit::Unchanged;
  if (auto written = write_settings_file(*file); !written) return std::unexpected(std::move(written.error()));
  return SettingsEdit::Changed;
}

Result<SettingsEdit> unregister_host_hooks(const Adapter& adapter, const std::string& working_dir,
                                           std::string_view command) {
  auto file = read_settings_file(adapter, working_dir);
  if (!file) return std::unexpected(std::move(file.error()));
  Json& hooks = get_or_insert_hooks_object(file->settings);

  bool removed = false;
  Json kept = Json::object();
  for (auto& [name, groups] : hooks.items()) {
    if (retain_foreign_hook_commands(groups, command, removed)) kept[name] = std::move(groups);
  }
  if (!removed) return SettingsEdit::Unchanged;

  if (kept.empty()) {
    file->settings.erase("hooks");
  } else {
    hooks = std::move(kept);
  }
  if (auto written = write_settings_file(*file); !written) return std::unexpected(std::move(written.error()));
  return SettingsEdit::Changed;
}

}  // namespace vesk
