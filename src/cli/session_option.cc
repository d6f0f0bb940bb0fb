#include "cli/session_option.h"

#include "platform/text.h"

namespace vesk {

Result<std::optional<std::string>> read_session_option(const Args& args, std::string_view other_argument) {
  std::optional<std::string> session;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] != "--session") return fail(format_text(other_argument, {args[i]}));
    if (i + 1 == args.size()) return fail("--session requires a value");
    session = args[++i];
  }
  return session;
}

}  // namespace vesk
