// Every check of one configuration, in the order `check` reports them: the areas that
// own each record judge it, and this lists their verdicts.
#pragma once

#include <string>
#include <vector>

#include "config/records.h"

namespace vesk {

struct ConfigFindings {
  std::vector<std::string> problems;  // what fails the check, in report order
  std::vector<std::string> warnings;  // lints of the guard patterns, then GitHub expressions in workflow
                                      // commands; they fail nothing
};

// The configuration as it applies in the working directory `cwd`: its own records, the
// section files under `cwd`/.vesk, and the committed workflows and installed hook scripts.
// `repo_layer_read` is false when the repository layer did not load beside the user's:
// its declarations are then unknown, and no generated workflow is called an orphan.
ConfigFindings check_config(const Config& config, const std::string& cwd, bool repo_layer_read);

}  // namespace vesk
