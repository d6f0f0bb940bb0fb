// The host's settings file as `init` edits it and `doctor` reads it: the groups that
// run `vesk hook` under each host event, added and removed without touching anything
// else in a file that the user and the host edit too.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/adapter.h"
#include "platform/json.h"
#include "platform/result.h"
#include "platform/warnings.h"

namespace vesk {

enum class SettingsEdit { Unchanged, Changed };

// Appends a group running `command` under every event of the adapter that lacks one.
// An event member that is not an array is left alone with a warning.
// The error is a message ready for the error template.
Result<SettingsEdit> register_host_hooks(const Adapter& adapter, const std::string& working_dir,
                                         std::string_view command, Warnings& warnings);

// Removes every hook item running `command` (by its words), the groups this empties,
// the event members left empty and, when empty, the "hooks" member itself.
Result<SettingsEdit> unregister_host_hooks(const Adapter& adapter, const std::string& working_dir,
                                           std::string_view command);

// True when `value` is a text whose white-space separated words are those of `command`.
bool same_command_words(const Json& value, std::string_view command);

// One event member during removal: drops the items matching `command` and the groups
// they emptied, sets `removed` when any item went, and answers whether the member stays.
bool retain_foreign_hook_commands(Json& event_value, std::string_view command, bool& removed);

// The "hooks" object of a settings object, inserted empty at the end when absent.
// The caller has checked that a present "hooks" member is an object.
Json& get_or_insert_hooks_object(Json& settings);

// Names of the members of a "hooks" object whose groups run `vesk hook`, in order.
std::vector<std::string> list_events_running_vesk_hook(const Json& hooks);

// The events a settings file registers, by the test above; nothing when the file is
// missing, unreadable, not a JSON object or without a "hooks" object.
std::vector<std::string> read_registered_events(const std::string& path);

}  // namespace vesk
