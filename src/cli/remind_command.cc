// `vesk remind`: a one-shot reminder due after N more tool calls, a hold that refuses
// the session's stops, or the release of holds.
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "cli/args.h"
#include "cli/commands.h"
#include "cli/session_option.h"
#include "hook/stop.h"
#include "platform/exit_code.h"
#include "platform/shell_quote.h"
#include "platform/stdio.h"
#include "platform/text.h"
#include "state/holds.h"
#include "state/ledger.h"
#include "state/markers.h"
#include "state/state_dir.h"

namespace vesk {
namespace {

constexpr std::string_view kUsage =
    "usage: vesk remind <text> (--after <N> | --at stop) [--times <N>] [--id <id>] [--session <sid>]";

struct RemindRequest {
  std::optional<std::string> text;
  std::optional<std::uint64_t> after;
  bool hold = false;
  std::optional<std::uint32_t> times;
  std::optional<std::string> id;
  bool clear = false;
  std::optional<std::string> session;
};

// Decimal digits after at most one leading "+", no larger than `max`.
std::optional<std::uint64_t> parse_count(std::string_view text, std::uint64_t max) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

Result<RemindRequest> parse_remind_arguments(const Args& args) {
  RemindRequest request;
  ArgReader reader(args);
  while (reader.more()) {
    const std::string& arg = reader.take();
    if (arg == "--at") {
      auto value = reader.value_of(arg);
      if (!value) return fail(value.error());
      if (*value != "stop") return fail(format_text("--at takes `stop`, not `{}`", {*value}));
      request.hold = true;
    } else if (arg == "--id") {
      if (auto read = reader.value_into(arg, request.id); !read) return fail(read.error());
    } else if (arg == "--after") {
      auto value = reader.value_if_any();
      auto count = value ? parse_count(*value, std::numeric_limits<std::uint64_t>::max()) : std::nullopt;
      if (!count) return fail("--after requires a non-negative integer");
      request.after = *count;
    } else if (arg == "--clear") {
      request.clear = true;
    } else if (arg == "--times") {
      auto value = reader.value_if_any();
      auto count = value ? parse_count(*value, std::numeric_limits<std::uint32_t>::max()) : std::nullopt;
      if (!count || *count == 0) return fail("--times requires a positive integer");
      request.times = static_cast<std::uint32_t>(*count);
    } else if (arg == "--session") {
      if (auto read = reader.value_into(arg, request.session); !read) return fail(read.error());
    } else if (request.text || (arg.size() >= 2 && arg.starts_with("--"))) {
      return fail(unexpected_argument(arg));
    } else {
      request.text = arg;
    }
  }
  return request;
}

}  // namespace

int run_remind_command(const Args& args) {
  auto request = parse_remind_arguments(args);
  if (!request) return fail_command(request.error());
  if (request->times && !request->hold) return fail_command("--times applies to --at stop");

  auto session = resolve_writer_session(request->session);
  if (!session) return fail_command(session.error());
  auto resolved = resolve_command_state_dir(*session);
  if (!resolved) return fail_command(resolved.error());
  const std::optional<StateDir>& state = *resolved;
  if (!state) return fail_command(no_state_directory_text("no state directory. Set VESK_STATE_DIR or HOME."));

  if (request->clear) {
    auto cleared = clear_holds(*state, *session, request->id);
    if (!cleared) return fail_command(format_text("cannot release the hold: {}", {cleared.error()}));
    // A mistyped id or session must not read as a release while the stop stays held.
    if (!*cleared) {
      return fail_command(format_text("no hold `{}` is held in session `{}`",
                                      {escape_control_characters(*request->id), *session}));
    }
    write_stdout("released\n");
    return kExitOk;
  }
  if (!request->text) return fail_command(kUsage);

  if (request->hold) {
    std::string id = request->id.value_or(make_default_hold_id());
    const std::string shown_id = escape_control_characters(id);
    if (auto written = write_hold(*state, *session, id, *request->text, request->times); !written) {
      return fail_command(format_text("cannot write the hold: {}", {written.error()}));
    }
    // The release command as it must be typed: a session given on the command line is
    // not in the environment that will run it.
    std::string release = "vesk remind --clear --id " + escape_control_characters(shell_quote(id, "-_.:@+=,/"));
    if (request->session) release += " --session " + *session;
    if (request->times) {
      write_stdout(format_text("holding the stop as `{}` for {} refusal(s). Release it early with `{}`.\n",
                               {shown_id, std::to_string(*request->times), release}));
    } else {
      write_stdout(format_text("holding the stop as `{}`. Release it with `{}`.\n", {shown_id, release}));
    }
    return kExitOk;
  }

  if (!request->after) return fail_command("--after is required, or use --at stop");
  std::uint64_t current = count_ledger_units(*state, *session).tool_calls;
  // A due point past the counter's range can never be reached; keep it at the top.
  std::uint64_t at = current > std::numeric_limits<std::uint64_t>::max() - *request->after
                         ? std::numeric_limits<std::uint64_t>::max()
                         : current + *request->after;
  // An explicit id replaces its one-shot; a default id is claimed, so that racing
  // reminders each keep their own.
  Status written;
  if (request->id) {
    written = write_oneshot(*state, *session, *request->id, *request->text, *request->after, at);
  } else if (auto claimed = write_new_oneshot(*state, *session, *request->text, *request->after, at); !claimed) {
    written = fail(claimed.error());
  }
  if (!written) return fail_command(format_text("cannot write the reminder: {}", {written.error()}));
  return kExitOk;
}

}  // namespace vesk
