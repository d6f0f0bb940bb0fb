// Loading the two configuration layers: the user's `$HOME/.config/vesk/vesk.yml` and
// the repository's `.vesk/vesk.yml`, laid one over the other.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/records.h"
#include "platform/files.h"
#include "platform/result.h"
#include "platform/warnings.h"

namespace vesk {

// Largest layer file that is read.
inline constexpr std::uint64_t kMaxLayerBytes = 1048576;

// Most names one layer may give its reminders and sections, a profile's included. Each
// name has its own markers in every session's state, written on every event its cadence
// crosses; a layer past the bound is refused.
inline constexpr std::size_t kMaxLayerEntries = 256;

// Most files (as written in `file`) that one flush can read of one layer: those of its
// base sections together with those of any one of its profiles. A flush that offers
// every section reads each of them, up to 1 MiB a file.
inline constexpr std::size_t kMaxFlushSectionFiles = 32;

// Most files one layer's sections may name in all, every profile's included. `check`
// reads each of them.
inline constexpr std::size_t kMaxLayerSectionFiles = 256;

// The outcome of loading the layers.
struct ConfigLoad {
  enum class Kind {
    Absent,    // neither layer holds a configuration; `config` is the default
    Ok,        // `config` is live: one layer alone or the merge of both
    Degraded,  // the repository layer is broken; `config` is the user layer alone
    Broken,    // no usable configuration; `message` opens with the path at fault
  };

  Kind kind = Kind::Absent;
  Config config;
  std::string message;
  Warnings warnings;  // from every step of the load, in order; the caller prints them
  // Another account can write the user layer, so its commands were dropped (a warning
  // says which and why); `check` fails on it.
  bool user_commands_dropped = false;

  static ConfigLoad absent() { return {}; }
  static ConfigLoad ok(Config config) { return {Kind::Ok, std::move(config), {}, {}, false}; }
  static ConfigLoad degraded(Config config) { return {Kind::Degraded, std::move(config), {}, {}, false}; }
  static ConfigLoad broken(std::string message) { return {Kind::Broken, Config{}, std::move(message), {}, false}; }
};

// `$HOME/.config/vesk` when HOME is set, non-empty and UTF-8. Does not touch the disk.
std::optional<std::string> get_user_config_dir();

// The text of a layer file whose status was taken: nothing for a blank text or a
// file that vanished, an error text for anything that is not a readable regular
// UTF-8 file of at most 1 MiB. `follow_links` says how the status was taken.
Result<std::optional<std::string>> read_config_text(const std::string& path, const FileStatus& status,
                                                    bool follow_links);

// The names of the user's handlers (every list of handlers.yml). The loader asks for
// them only when a repository reminder or section could share a handler's marker,
// so a caller that does not deliver entries never has handlers.yml read.
using HandlerNamesSource = std::function<std::vector<std::string>()>;

// Both layers, with the warnings of each step in the order the steps ran. With
// `user_handler_names`, the repository's entries named like a user handler are
// dropped as well.
ConfigLoad load_layered_config(const std::string& working_dir,
                               const HandlerNamesSource& user_handler_names = nullptr);

// The repository layer alone, with the repository limits applied: Absent, Ok or Broken.
ConfigLoad load_repo_config(const std::string& working_dir);

// Removes, with a warning each, the profiles that still use `only` or `cadence`.
void drop_profiles_with_removed_keys(Config& config, Warnings& warnings);

// The configuration for the gate commands, which never run on a partial one. Any
// outcome but Ok fails with the text the caller prints through `print_error`
// before it exits 1; without a configuration, that text ends with the gate's own
// `absent_reason`. The load's warnings come back in `warnings` either way, to be
// printed first.
Result<Config> load_gate_config(const std::string& working_dir, std::string_view absent_reason, Warnings& warnings);

// One file read as it is: no layering, no marks, no limits. None for a missing or
// blank file, an error text for one that cannot be read or parsed.
Result<std::optional<Config>> load_config_file(const std::string& path);

// For `check`: one text per profile of either layer that still uses a removed key,
// the user layer's first. Prints nothing.
std::vector<std::string> list_removed_profile_keys(const std::string& working_dir);

}  // namespace vesk
