#include "handler/handlers.h"

namespace vesk {

std::vector<HandlerOutcome> run_handlers(const std::vector<Handler>&, std::string_view, std::string_view,
                                         const std::string&, const PendingTest&) {
  return {};
}

}  // namespace vesk
