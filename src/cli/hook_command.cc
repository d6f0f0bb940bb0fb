// `vesk hook`: one event payload in, at most one answer line out.
//
// Every fault of the program on this road exits 0 or 1; exit 2 comes only from a
// refusal (a guard, or the stop step).

#include <string_view>

#include "cli/commands.h"
#include "hook/road.h"
#include "platform/json.h"
#include "platform/result.h"
#include "platform/stdio.h"
#include "platform/text.h"

namespace vesk {
namespace {

// The road's words go straight to the streams, in the order the road says them; a
// warning the road already gave in this run is not given again.
class StreamHookOutput final : public HookOutput {
 public:
  void warn(std::string_view line) override { write_warning(line); }
  void answer(std::string_view line) override { write_stdout(line); }
};

// The whole of standard input as exactly one JSON value.
Result<Json> read_payload() {
  auto input = read_stdin();
  if (!input || !is_valid_utf8(*input)) return fail("cannot read stdin");
  auto payload = parse_json_dropping_deep_values(*input);
  if (!payload) return fail("invalid JSON on stdin");
  return std::move(*payload);
}

}  // namespace

int run_hook_command(const Args& args) {
  if (!args.empty()) {
    return fail_command(format_text("unexpected argument `{}`. `vesk hook` reads its payload from stdin.", {args[0]}));
  }
  auto payload = read_payload();
  if (!payload) return fail_command(payload.error());
  StreamHookOutput output;
  return run_hook_road(std::move(*payload), output);
}

}  // namespace vesk
