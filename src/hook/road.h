// The hook road: the stages one host event passes, from its payload to the answer.
#pragma once

#include <string_view>

#include "platform/json.h"

namespace vesk {

// Where the road's own words go. Each is written the moment the road has it, so it
// keeps its place among what the stages below write themselves.
class HookOutput {
 public:
  virtual ~HookOutput() = default;
  // A whole line for standard error.
  virtual void warn(std::string_view line) = 0;
  // The host's answer line, for standard output.
  virtual void answer(std::string_view line) = 0;
};

// Runs every stage for one payload; returns the exit code: 0 when the event passes,
// 2 when a guard or the stop step refused it (its refusal already written). A fault of
// the program never reaches 2.
int run_hook_road(Json payload, HookOutput& output);

}  // namespace vesk
