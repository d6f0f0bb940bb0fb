// Handlers: commands the user declared in handlers.yml, run at flush points and at a
// stop, whose cleaned output becomes injected context.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/records.h"
#include "platform/process.h"
#include "platform/result.h"
#include "platform/warnings.h"

namespace vesk {

// One handler run, as the flush and the stop step see it.
struct HandlerOutcome {
  std::string name;
  std::optional<std::string> output;  // "[vesk:handler:{name}]\n{cleaned text}"; absent: nothing to deliver
  bool failed = false;                // ran to its end and did not exit 0

  bool operator==(const HandlerOutcome&) const = default;
};

// The time the handlers of one event share: 2000 ms at session start, 500 ms at every
// other flush point. It starts when the first of them is about to run, so that a stop's
// blocking handlers and its other handlers spend one budget between them.
class HandlerBudget {
 public:
  explicit HandlerBudget(std::string_view event);
  // The end of the budget, which starts at the first call.
  Clock::time_point end();

 private:
  Clock::duration length_;
  std::optional<Clock::time_point> end_;
};

// Whether a handler is armed, asked by name.
using PendingTest = std::function<bool(std::string_view name)>;

// True when VESK_HANDLERS switches every handler off ("0", "no", "off", "false" or
// "disabled", trimmed, any case).
bool are_handlers_disabled();

// The user's handlers.yml; empty when handlers are off, there is no HOME or no file.
// Fails (without the "vesk: " prefix) when the file is writable by group or others
// or does not read as a handlers document.
Result<HandlersConfig> load_handlers_config();

// The handlers of this event from the loaded file: the active profile's list, then
// the base list. A file that could not be loaded adds a warning and yields no handlers.
std::vector<Handler> effective_handlers(const Result<HandlersConfig>& file, const std::optional<std::string>& profile,
                                        Warnings& warnings);

// One list of handlers.yml, as `check --handlers` and `doctor` report it. `label` opens
// each line about one of its handlers: empty for the base list, "profile `{}`: " with
// the profile's name for a profile's list.
struct HandlerList {
  std::string label;
  const std::vector<Handler>* handlers;
};

// The lists of the file that hold a handler: the base list, then each profile's in
// name order.
std::vector<HandlerList> handler_lists(const HandlersConfig& config);

// The name of every handler of the file, in its base list and in every profile's.
std::vector<std::string> handler_names(const HandlersConfig& config);

// The names of the user's handlers, for load_layered_config; none when the file
// cannot be loaded (its handlers never run).
std::vector<std::string> user_handler_names();

// The problems of one handler, empty when it is valid.
std::vector<std::string> validate_handler(const Handler& handler);

// What `check --handlers` and `doctor` say of a list of handlers.
struct HandlerFindings {
  std::vector<std::string> duplicate_names;        // once for each handler named like an earlier one
  std::vector<std::vector<std::string>> problems;  // validate_handler of each handler, in list order
};

HandlerFindings check_handlers(const std::vector<Handler>& handlers);

// Runs the selected handlers of the list one after another under the event's budget
// and returns their outcomes in run order. A handler skipped for the budget yields no
// outcome. Each message adds a warning, in the order the handlers ran.
std::vector<HandlerOutcome> run_handlers(const std::vector<Handler>& handlers, std::string_view event,
                                         std::string_view session_id, const std::string& cwd,
                                         const PendingTest& is_pending, HandlerBudget& budget, Warnings& warnings);

}  // namespace vesk
