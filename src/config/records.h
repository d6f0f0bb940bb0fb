// The configuration records: the root of a layer file `vesk.yml` (`Config`) and of the
// user's `handlers.yml` (`HandlersConfig`), with every record they hold.
//
// Fields follow the YAML keys and their declaration order. Optional keys whose absence
// differs from every value are std::optional; lists keep the document's order; maps are
// sorted by key. `user_scoped` and `default_profile_user_scoped` have no YAML key: the
// reader leaves them false and the layer loader sets them on the user layer.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace vesk {

// A cadence; both units may be set at once. Neither set: no cadence.
struct Every {
  std::optional<std::uint64_t> tool_calls;
  std::optional<std::uint64_t> prompts;

  bool operator==(const Every&) const = default;
};

struct Section {
  std::string name;
  std::string file;  // relative to the directory of the layer that declares it
  Every refresh;
  bool user_scoped = false;

  bool operator==(const Section&) const = default;
};

struct Reminder {
  std::string name;
  Every every;
  std::string text;
  bool user_scoped = false;

  bool operator==(const Reminder&) const = default;
};

struct Stop {
  std::string hold;
  std::optional<std::uint32_t> times;

  bool operator==(const Stop&) const = default;
};

struct Guard {
  std::string name;
  std::string tool;
  std::optional<std::string> matches;
  std::string field = "command";
  std::optional<std::string> unless;
  std::string message;

  bool operator==(const Guard&) const = default;
};

struct Profile {
  bool base = true;
  std::vector<Section> sections;
  std::vector<Reminder> reminders;
  std::vector<Guard> guards;
  std::optional<Stop> stop;
  std::vector<std::string> disable;
  std::optional<std::uint64_t> max_inject_bytes;
  // Removed keys, read only so that the loader can drop a profile that still uses them.
  std::optional<std::vector<std::string>> only;
  std::map<std::string, Every> cadence;
  bool user_scoped = false;

  bool operator==(const Profile&) const = default;
};

struct Transitions {
  std::vector<std::string> agent_may_set;

  bool operator==(const Transitions&) const = default;
};

struct Agent {
  std::string name;
  std::vector<std::string> context;
  std::vector<std::string> runner;  // empty: the default runner command
  std::optional<std::string> profile;
  std::vector<std::string> env_passthrough;
  std::uint64_t timeout_ms = 600000;

  bool operator==(const Agent&) const = default;
};

struct GitHook {
  std::string name;
  std::vector<std::string> on;  // git hook names, each with an optional "git:" prefix
  std::vector<std::string> command;
  bool required = true;
  bool user_scoped = false;

  bool operator==(const GitHook&) const = default;
};

struct Step {
  std::optional<std::string> name;
  std::vector<std::string> command;  // empty: the step runs no command
  std::optional<std::string> use_git;
  std::optional<std::string> uses;
  std::map<std::string, std::string> with;

  bool operator==(const Step&) const = default;
};

struct Workflow {
  std::string name;
  std::vector<std::string> on;
  std::vector<std::string> branches;
  std::string runs_on = "ubuntu-latest";
  std::vector<Step> steps;
  bool user_scoped = false;

  bool operator==(const Workflow&) const = default;
};

inline constexpr std::uint64_t kDefaultMaxInjectBytes = 4096;

struct Config {
  std::vector<Reminder> reminders;
  std::vector<Section> sections;
  std::uint64_t max_inject_bytes = kDefaultMaxInjectBytes;
  std::map<std::string, Profile> profiles;
  std::optional<std::string> default_profile;
  // Set by the loader when the user layer names `default_profile`: while it names a user
  // profile with guards or a stop rule, a repository may neither replace it nor select
  // another profile through `.vesk/profile`.
  bool default_profile_user_scoped = false;
  std::optional<Transitions> transitions;
  std::vector<GitHook> git;
  std::vector<Workflow> github;
  std::vector<Guard> guards;
  std::vector<Agent> agents;
  std::optional<std::vector<std::string>> reviews;  // absent differs from empty

  bool operator==(const Config&) const = default;
};

struct When {
  std::optional<std::string> file_exists;
  std::optional<std::string> cwd_prefix;
  std::optional<std::string> branch_prefix;
  std::map<std::string, std::string> env;

  bool operator==(const When&) const = default;
};

struct Handler {
  std::string name;
  std::vector<std::string> events;
  std::vector<std::string> command;
  Every every;
  // Left absent when not given; the handler runner applies its own defaults.
  std::optional<std::uint64_t> timeout_ms;
  std::optional<std::uint64_t> max_bytes;
  std::optional<When> when;
  std::vector<std::string> env_passthrough;
  bool blocks = false;

  bool operator==(const Handler&) const = default;
};

struct HandlersConfig {
  std::vector<Handler> handlers;
  std::map<std::string, std::vector<Handler>> profiles;

  bool operator==(const HandlersConfig&) const = default;
};

// Read the whole text of one `vesk.yml` / `handlers.yml`. Strict: a key that a record
// does not declare refuses the whole document (except inside an `Every`, which skips
// it). The error is one line: "[path: ]message[ at line L column C]". Nothing is
// printed; nothing of a refused document is returned.
Result<Config> read_config_yaml(std::string_view text);
Result<HandlersConfig> read_handlers_yaml(std::string_view text);

// A small mapping of optional text fields, read the way the records read theirs (a key
// given twice, a list or a mapping as a value refused; an empty value or a null absent),
// except that other keys are ignored and a null or empty document has no entries. The
// values come in the order of `keys`; `record` names the mapping in errors.
Result<std::vector<std::optional<std::string>>> read_text_fields(std::string_view text, std::string_view record,
                                                                 std::span<const std::string_view> keys);

}  // namespace vesk
