// The audit trail of what was injected into a session: one line per delivered flush.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/json.h"
#include "state/state_dir.h"

namespace vesk {

// Appends {"event":…,"bytes":…,"entries":[…]}; every failure is ignored.
void append_injection_record(const StateDir& state, std::string_view session, std::string_view event,
                             std::string_view text);

// For every line that begins with "[vesk:", the text up to its first "]" (or the rest
// of the line), in text order; the views point into `text`.
std::vector<std::string_view> extract_entry_labels(std::string_view text);

// The values of the log's lines that parse, in file order, whatever their shape.
std::vector<Json> read_injection_log(const StateDir& state, std::string_view session);

}  // namespace vesk
