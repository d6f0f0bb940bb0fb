/*
 * Loads the configuration for a command and writes the load's warnings to standard error before
 * returning it. The gate variant first collects its warnings in a local list.
 */
#include "cli/config_load.h"

#include "platform/stdio.h"

namespace vesk {

ConfigLoad load_command_config(const std::string& working_dir, const HandlerNamesSource& user_handler_names) {
  ConfigLoad load = load_layered_config(working_dir, user_handler_names);
  write_warnings(load.warnings);
  return load;
}

Result<Config> load_command_gate_config(const std::string& working_dir, std::string_view absent_reason) {
  Warnings warnings;
  auto config = load_gate_config(working_dir, absent_reason, warnings);
  write_warnings(warnings);
  return config;
}

}  // namespace vesk
