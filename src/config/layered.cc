#include "config/layered.h"

#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "config/merge.h"
#include "config/user_files.h"
#include "platform/env.h"
#include "platform/text.h"
#include "state/state_dir.h"

namespace vesk {
namespace {

constexpr std::string_view kRepoLayerName = ".vesk/vesk.yml";

// `check` reads the layers without the layer rules, but never without bound.
constexpr std::size_t kMaxCheckedFileBytes = 8 * kMaxLayerBytes;

void warn(Warnings& warnings, std::string_view pattern, const std::vector<std::string_view>& args) {
  warnings.push_back(format_text(pattern, args));
}

std::string user_layer_path(const std::string& user_dir) { return join_path(user_dir, "vesk.yml"); }

std::string repo_layer_path(const std::string& working_dir) { return join_path(working_dir, kRepoLayerName); }

// The Config reader, with its error rendered as "{path}: {error}".
Result<Config> parse_layer(const std::string& path, const std::string& text) {
  auto config = read_config_yaml(text);
  if (!config) return fail(format_text("{}: {}", {path, config.error()}));
  return config;
}

// Refuses a layer whose reminders and sections, a profile's included, carry more names
// than kMaxLayerEntries, or name more section files than kMaxLayerSectionFiles, or more
// than kMaxFlushSectionFiles that one flush can read. Entries of one name share their
// markers, so it is the names that bound the files a layer can make in a session's
// state; a flush reads each file once, so the files bound its reads.
Status check_entry_bound(const std::string& path, const Config& config) {
  std::unordered_set<std::string_view> names;
  auto add = [&names](const auto& entries) {
    for (const auto& entry : entries) names.insert(entry.name);
  };
  add(config.reminders);
  add(config.sections);
  for (const auto& [name, profile] : config.profiles) {
    add(profile.reminders);
    add(profile.sections);
  }
  if (names.size() > kMaxLayerEntries) {
    return fail(format_text("{}: its reminders and sections (profiles' included) carry {} names, more than the {} "
                            "a layer may declare",
                            {path, std::to_string(names.size()), std::to_string(kMaxLayerEntries)}));
  }
  std::unordered_set<std::string_view> base;
  for (const Section& section : config.sections) base.insert(section.file);
  std::unordered_set<std::string_view> files = base;
  for (const auto& [name, profile] : config.profiles) {
    for (const Section& section : profile.sections) files.insert(section.file);
  }
  if (files.size() > kMaxLayerSectionFiles) {
    return fail(format_text("{}: its sections (profiles' included) name {} files, more than the {} a layer may declare",
                            {path, std::to_string(files.size()), std::to_string(kMaxLayerSectionFiles)}));
  }
  if (base.size() > kMaxFlushSectionFiles) {
    return fail(format_text("{}: its sections name {} files, more than the {} one flush may read",
                            {path, std::to_string(base.size()), std::to_string(kMaxFlushSectionFiles)}));
  }
  // Under a profile a flush reads the profile's files and, unless the profile drops the
  // base, the base's. Every base file counts, also one whose sections the profile
  // replaces or disables: the count is never below what a flush reads.
  for (const auto& [name, profile] : config.profiles) {
    std::unordered_set<std::string_view> added;
    for (const Section& section : profile.sections) {
      if (!profile.base || !base.contains(section.file)) added.insert(section.file);
    }
    const std::size_t read = added.size() + (profile.base ? base.size() : 0);
    if (read > kMaxFlushSectionFiles) {
      return fail(format_text("{}: under the profile `{}` its sections name {} files, more than the {} one flush may "
                              "read",
                              {path, escape_control_characters(name), std::to_string(read),
                               std::to_string(kMaxFlushSectionFiles)}));
    }
  }
  return {};
}

// Guard names (a one-time grant's file) and the names of profiles with a stop rule (the
// file of the hold the rule lays down) reach the state through make_safe_file_name,
// which maps many names to one. Refuses a layer in which two such names of one kind
// would share a file, naming the later one by its place in the file.
Status check_mapped_names(const std::string& path, const Config& config) {
  struct Named {
    std::string name;
    std::string place;
  };
  auto first_clash = [](const std::vector<Named>& named) -> std::optional<std::pair<Named, Named>> {
    std::unordered_map<std::string, const Named*> files;
    for (const Named& entry : named) {
      auto [slot, added] = files.emplace(make_safe_file_name(entry.name), &entry);
      if (!added && slot->second->name != entry.name) return std::pair{*slot->second, entry};
    }
    return std::nullopt;
  };
  std::vector<Named> guards;
  std::vector<Named> holds;
  for (std::size_t i = 0; i < config.guards.size(); ++i) {
    guards.push_back({config.guards[i].name, "guards[" + std::to_string(i) + "].name"});
  }
  for (const auto& [name, profile] : config.profiles) {
    const std::string place = "profiles." + escape_control_characters(name);
    if (profile.stop) holds.push_back({"profile-" + name, place});
    for (std::size_t i = 0; i < profile.guards.size(); ++i) {
      guards.push_back({profile.guards[i].name, place + ".guards[" + std::to_string(i) + "].name"});
    }
  }
  if (auto clash = first_clash(guards)) {
    return fail(format_text("{}: {}: the guard `{}` would share its grant file with the guard `{}`, since both map "
                            "to `{}`",
                            {path, clash->second.place, escape_control_characters(clash->second.name),
                             escape_control_characters(clash->first.name), make_safe_file_name(clash->first.name)}));
  }
  if (auto clash = first_clash(holds)) {
    return fail(format_text("{}: {}: the stop rule's hold `{}` would share its file with the hold `{}`, since both "
                            "map to `{}`",
                            {path, clash->second.place, escape_control_characters(clash->second.name),
                             escape_control_characters(clash->first.name), make_safe_file_name(clash->first.name)}));
  }
  return {};
}

// The names through which a layer reaches the session state: bounded in number, and
// never two for one file.
Status check_state_names(const std::string& path, const Config& config) {
  if (auto bounded = check_entry_bound(path, config); !bounded) return bounded;
  return check_mapped_names(path, config);
}

void mark_user_scoped(Config& config) {
  auto mark = [](auto& entries) {
    for (auto& entry : entries) entry.user_scoped = true;
  };
  mark(config.sections);
  mark(config.reminders);
  mark(config.git);
  mark(config.github);
  config.default_profile_user_scoped = config.default_profile.has_value();
  for (auto& [name, profile] : config.profiles) {
    profile.user_scoped = true;
    mark(profile.sections);
    mark(profile.reminders);
  }
}

// The removed keys a profile still uses, joined with ", "; empty when it uses none.
std::string removed_keys_in_use(const Profile& profile) {
  std::vector<std::string> keys;
  if (profile.only) keys.emplace_back("only");
  if (!profile.cadence.empty()) keys.emplace_back("cadence");
  return join_text(keys, ", ");
}

void apply_repo_limits(Config& config, Warnings& warnings) {
  if (!config.guards.empty()) {
    warn(warnings,
         "vesk: {} declares {} guard(s). A repo may not declare a guard, so they are ignored. Guards belong in "
         "$HOME/.config/vesk/vesk.yml.\n",
         {kRepoLayerName, std::to_string(config.guards.size())});
    config.guards.clear();
  }
  if (!config.agents.empty()) {
    warn(warnings,
         "vesk: {} declares {} agent(s). A repo may not declare an agent, so they are ignored. Agents belong in "
         "$HOME/.config/vesk/vesk.yml.\n",
         {kRepoLayerName, std::to_string(config.agents.size())});
    config.agents.clear();
  }
  for (auto& [name, profile] : config.profiles) {
    if (!profile.guards.empty()) {
      warn(warnings, "vesk: {} profile `{}` declares guards. A repo may not, so they are ignored.\n",
           {kRepoLayerName, escape_control_characters(name)});
      profile.guards.clear();
    }
    if (profile.stop) {
      warn(warnings, "vesk: {} profile `{}` declares a stop rule. A repo may not, so it is ignored.\n",
           {kRepoLayerName, escape_control_characters(name)});
      profile.stop.reset();
    }
    profile.base = true;
  }
}

// A user layer that another account can write keeps what can only protect (guards,
// holds, sections, reminders) and loses what runs commands as the caller. True when it
// lost them.
bool drop_commands_others_could_write(Config& config, Warnings& warnings) {
  const std::optional<UserFileExam> exam = examine_user_file(UserFile::Layer);
  if (!exam || exam->writers.empty()) return false;
  warn(warnings,
       "vesk: {}, so its `git` entries, `agents` and `github` workflows do not run; its guards, holds, sections and "
       "reminders stay in force. {}\n",
       {describe_first_writer(*exam), describe_remedy(*exam)});
  config.git.clear();
  config.github.clear();
  config.agents.clear();
  return true;
}

ConfigLoad with_warnings(ConfigLoad load, Warnings warnings) {
  load.warnings = std::move(warnings);
  return load;
}

}  // namespace

std::optional<std::string> get_user_config_dir() {
  auto home = env_text("HOME");
  if (!home || home->empty()) return std::nullopt;
  return join_path(join_path(*home, ".config"), "vesk");
}

Result<std::optional<std::string>> read_config_text(const std::string& path, const FileStatus& status,
                                                    bool follow_links) {
  if (status.kind != FileKind::Regular) return fail(format_text("{} is not a regular file", {path}));
  if (status.size > kMaxLayerBytes) {
    return fail(format_text("{} is larger than {} bytes", {path, std::to_string(kMaxLayerBytes)}));
  }
  // The open file is checked again, so a file swapped after its status was taken
  // (for a link, or a pipe that would block) is refused as well.
  auto text = read_text_file(path, ReadOptions{kMaxLayerBytes, !follow_links});
  if (!text) {
    switch (text.error().kind) {
      case FileErrorKind::NotFound:
        return std::optional<std::string>();
      case FileErrorKind::NotRegular:
        return fail(format_text("{} is not a regular file", {path}));
      case FileErrorKind::TooLarge:
        return fail(format_text("{} is larger than {} bytes", {path, std::to_string(kMaxLayerBytes)}));
      default:
        return fail(format_text("{}: {}", {path, text.error().describe()}));
    }
  }
  if (trim_white_space(*text).empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::move(*text));
}

ConfigLoad load_layered_config(const std::string& working_dir, const HandlerNamesSource& user_handler_names) {
  Warnings warnings;
  std::optional<Config> user;
  bool user_commands_dropped = false;
  if (auto user_dir = get_user_config_dir(); !user_dir) {
    warnings.push_back(
        "vesk: no HOME, so the user config could not be read. Any guard declared there is not active.\n");
  } else {
    std::string path = user_layer_path(*user_dir);
    if (!is_directory(env_text("HOME").value_or(""))) {
      warn(warnings,
           "vesk: HOME does not name a directory, so {} could not be read. Any guard declared there is not "
           "active.\n",
           {path});
    } else if (auto status = file_status(path, true)) {
      auto text = read_config_text(path, *status, true);
      if (!text) return with_warnings(ConfigLoad::broken(std::move(text.error())), std::move(warnings));
      if (*text) {
        auto config = parse_layer(path, **text);
        if (!config) return with_warnings(ConfigLoad::broken(std::move(config.error())), std::move(warnings));
        if (auto usable = check_state_names(path, *config); !usable) {
          return with_warnings(ConfigLoad::broken(std::move(usable.error())), std::move(warnings));
        }
        user_commands_dropped = drop_commands_others_could_write(*config, warnings);
        mark_user_scoped(*config);
        drop_profiles_with_removed_keys(*config, warnings);
        user = std::move(*config);
      }
    }
  }

  ConfigLoad repo = load_repo_config(working_dir);
  warnings.insert(warnings.end(), std::make_move_iterator(repo.warnings.begin()),
                  std::make_move_iterator(repo.warnings.end()));
  // Whether merged or alone, a repository entry may not share a user handler's marker.
  auto keep_handler_markers = [&](Config config) {
    if (user_handler_names && has_repo_entries(config)) {
      drop_repo_entries_named_like_handlers(config, user_handler_names(), warnings);
    }
    return ConfigLoad::ok(std::move(config));
  };
  if (!user) {
    ConfigLoad load =
        repo.kind == ConfigLoad::Kind::Ok ? keep_handler_markers(std::move(repo.config)) : std::move(repo);
    return with_warnings(std::move(load), std::move(warnings));
  }
  ConfigLoad load;
  switch (repo.kind) {
    case ConfigLoad::Kind::Ok:
      load = keep_handler_markers(merge_repo_config(std::move(*user), std::move(repo.config), warnings));
      break;
    case ConfigLoad::Kind::Broken:
      warn(warnings, "vesk: {} is not valid: {}. Using the user config alone.\n", {kRepoLayerName, repo.message});
      load = ConfigLoad::degraded(std::move(*user));
      break;
    default:
      load = ConfigLoad::ok(std::move(*user));
      break;
  }
  load.user_commands_dropped = user_commands_dropped;
  return with_warnings(std::move(load), std::move(warnings));
}

ConfigLoad load_repo_config(const std::string& working_dir) {
  std::string path = repo_layer_path(working_dir);
  auto status = file_status(path, false);
  if (!status) return ConfigLoad::absent();
  if (status->kind == FileKind::Link) {
    return ConfigLoad::broken(format_text(
        "{} is a symlink. vesk reads a regular file only, because a symlink can point at a device or a pipe.",
        {path}));
  }
  auto text = read_config_text(path, *status, false);
  if (!text) return ConfigLoad::broken(std::move(text.error()));
  if (!*text) return ConfigLoad::absent();
  auto config = read_config_yaml(**text);
  if (!config) {
    const std::string& error = config.error();
    if (error.find("unknown field `handlers`") != std::string::npos) {
      return ConfigLoad::broken(format_text(
          "{}: a repo may not declare handlers. They are user-scoped, in $HOME/.config/vesk/handlers.yml, because "
          "a repo-declared command would run on clone.",
          {path}));
    }
    return ConfigLoad::broken(format_text("{}: {}", {path, error}));
  }
  // Its guards and stop rules are dropped below, so only the bound applies.
  if (auto bounded = check_entry_bound(path, *config); !bounded) return ConfigLoad::broken(std::move(bounded.error()));
  Warnings warnings;
  apply_repo_limits(*config, warnings);
  drop_profiles_with_removed_keys(*config, warnings);
  return with_warnings(ConfigLoad::ok(std::move(*config)), std::move(warnings));
}

void drop_profiles_with_removed_keys(Config& config, Warnings& warnings) {
  std::vector<std::pair<std::string, std::string>> dropped;
  for (const auto& [name, profile] : config.profiles) {
    std::string keys = removed_keys_in_use(profile);
    if (!keys.empty()) dropped.emplace_back(name, std::move(keys));
  }
  for (const auto& [name, keys] : dropped) {
    warn(warnings,
         "vesk: profile `{}` uses the removed key(s) {}. Declare the entries inside the profile instead. Ignoring "
         "this profile.\n",
         {escape_control_characters(name), keys});
    config.profiles.erase(name);
  }
}

Result<Config> load_gate_config(const std::string& working_dir, std::string_view absent_reason, Warnings& warnings) {
  ConfigLoad load = load_layered_config(working_dir);
  warnings = std::move(load.warnings);
  switch (load.kind) {
    case ConfigLoad::Kind::Ok:
      return std::move(load.config);
    case ConfigLoad::Kind::Absent:
      return fail(format_text("no config at {}; {}", {kRepoLayerName, absent_reason}));
    case ConfigLoad::Kind::Degraded:
      return fail(format_text("{} could not be read, so the checks it declares cannot run", {kRepoLayerName}));
    case ConfigLoad::Kind::Broken:
      break;
  }
  return fail(std::move(load.message));
}

Result<std::optional<Config>> load_config_file(const std::string& path) {
  auto status = file_status(path, true);
  if (!status) return std::optional<Config>();
  auto text = read_config_text(path, *status, true);
  if (!text) return fail(std::move(text.error()));
  if (!*text) return std::optional<Config>();
  auto config = parse_layer(path, **text);
  if (!config) return fail(std::move(config.error()));
  return std::optional<Config>(std::move(*config));
}

std::vector<std::string> list_removed_profile_keys(const std::string& working_dir) {
  std::vector<std::string> paths;
  if (auto user_dir = get_user_config_dir()) paths.push_back(user_layer_path(*user_dir));
  paths.push_back(repo_layer_path(working_dir));

  std::vector<std::string> problems;
  for (const auto& path : paths) {
    // A pipe or a device (behind a link) is skipped like any unreadable file.
    auto text = read_text_file(path, {kMaxCheckedFileBytes});
    if (!text) continue;
    auto config = read_config_yaml(*text);
    if (!config) continue;
    for (const auto& [name, profile] : config->profiles) {
      std::string keys = removed_keys_in_use(profile);
      if (keys.empty()) continue;
      problems.push_back(format_text(
          "profile `{}` uses the removed key(s) {}. Declare the entries inside the profile instead.",
          {escape_control_characters(name), keys}));
    }
  }
  return problems;
}

}  // namespace vesk
