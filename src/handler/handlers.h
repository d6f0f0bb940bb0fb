// Handlers: commands the user declared in handlers.yml, run at flush points and at a
// stop, whose cleaned output becomes injected context.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

struct Handler;

// One handler run, as the flush and the stop step see it.
struct HandlerOutcome {
  std::string name;
  std::optional<std::string> output;  // "[vesk:handler:{name}]\n{cleaned text}"; absent: nothing to deliver
  bool failed = false;                // ran to its end and did not exit 0
};

// Whether a handler is armed, asked by name.
using PendingTest = std::function<bool(std::string_view name)>;

// Runs the selected handlers of the list one after another under the flush budget of
// the event (2000 ms at session_start, 500 ms elsewhere) and returns their outcomes in
// run order. A handler skipped for the budget yields no outcome. Messages go to stderr.
std::vector<HandlerOutcome> run_handlers(const std::vector<Handler>& handlers, std::string_view event,
                                         std::string_view session_id, const std::string& cwd,
                                         const PendingTest& is_pending);

}  // namespace vesk
