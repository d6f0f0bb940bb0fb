// `vesk log`: one session's injection audit trail as a table.
#include <optional>
#include <string>

#include "cli/args.h"
#include "cli/commands.h"
#include "cli/session_option.h"
#include "platform/exit_code.h"
#include "platform/json.h"
#include "platform/stdio.h"
#include "platform/text.h"
#include "state/injection_log.h"
#include "state/state_dir.h"

namespace vesk {
namespace {

// Counts UTF-8 code points by skipping continuation bytes (10xxxxxx), so "é", two bytes, counts as
// one and non-ASCII event names pad to the same visible width as ASCII ones.
std::size_t character_count(std::string_view text) {
  std::size_t count = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) != 0x80) ++count;
  }
  return count;
}

// A first column padded to 20 characters, the second right-aligned in 7, then the rest.
std::string table_row(std::string_view event, std::string_view bytes, std::string_view rest) {
  std::string row(event);
  std::size_t width = character_count(event);
  // An event of 20 characters or more gets no padding, and only the single space below separates
  // it from the bytes column.
  if (width < 20) row.append(20 - width, ' ');
  row.push_back(' ');
  // The bytes text is ASCII digits or the header, so its byte size is its width; a number of 7 or
  // more digits is not padded and pushes the rest right.
  if (bytes.size() < 7) row.append(7 - bytes.size(), ' ');
  row.append(bytes);
  row.append("  ");
  row.append(rest);
  row.push_back('\n');
  return row;
}

// Any missing or wrongly typed field falls back: event "?", bytes 0, non-string entries dropped. A
// record that is a JSON array, say, prints "?" and "0" with an empty entries column.
std::string record_row(const Json& record) {
  std::string event = "?";
  std::uint64_t bytes = 0;
  std::vector<std::string> entries;
  if (record.is_object()) {
    auto e = record.find("event");
    if (e != record.end() && e->is_string()) event = escape_control_characters(e->get<std::string>());
    auto b = record.find("bytes");
    if (b != record.end() && b->is_number_unsigned()) bytes = b->get<std::uint64_t>();
    auto list = record.find("entries");
    if (list != record.end() && list->is_array()) {
      for (const auto& entry : *list) {
        if (entry.is_string()) entries.push_back(escape_control_characters(entry.get<std::string>()));
      }
    }
  }
  return table_row(event, std::to_string(bytes), join_text(entries, ", "));
}

}  // namespace

// Accepts only `--session <sid>`; any other word fails through unknown_option before any state is
// read.
int run_log_command(const Args& args) {
  auto session_option = read_session_option(args, unknown_option);
  if (!session_option) return fail_command(session_option.error());

  auto session = resolve_cli_session(*session_option);
  auto resolved = resolve_command_state_dir(session);
  if (!resolved) return fail_command(resolved.error());
  const std::optional<StateDir>& state = *resolved;
  if (!state) return fail_command(no_state_directory_text("no state directory"));
  // With no session from the option or the environment, the known sessions go to stderr so one can
  // be named, and the command still fails.
  if (!session) {
    std::vector<std::string> sessions = list_sessions(*state);
    if (sessions.empty()) return fail_command(no_session_error());
    std::string text = "vesk: no session given. Known sessions:\n";
    for (const auto& name : sessions) text += "  " + escape_control_characters(name) + "\n";
    write_stderr(text);
    return kExitFailed;
  }

  std::vector<Json> records = read_injection_log(*state, *session);
  // An empty log is a success, reported on stdout, not an error.
  if (records.empty()) {
    write_stdout(format_text("no injections recorded for session {}\n", {escape_control_characters(*session)}));
    return kExitOk;
  }
  std::string table = table_row("EVENT", "BYTES", "ENTRIES");
  for (const auto& record : records) table += record_row(record);
  write_stdout(table);
  return kExitOk;
}

}  // namespace vesk
