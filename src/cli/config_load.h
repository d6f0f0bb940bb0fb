// The configuration as a command loads it: the load's warnings are written on
// standard error at once, before anything the command prints of its own.
#pragma once

#include <string>
#include <string_view>

#include "config/layered.h"
#include "platform/result.h"

namespace vesk {

ConfigLoad load_command_config(const std::string& working_dir, const HandlerNamesSource& user_handler_names = nullptr);

Result<Config> load_command_gate_config(const std::string& working_dir, std::string_view absent_reason);

}  // namespace vesk
