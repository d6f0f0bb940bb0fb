#include "state/injection_log.h"

#include "platform/files.h"
#include "platform/text.h"
#include "state/ledger.h"
#include "state/state_file.h"

namespace vesk {
namespace {

std::string injection_log_path(const StateDir& state, std::string_view session) {
  return join_path(resolve_session_dir(state, session), "injections.jsonl");
}

}  // namespace

void append_injection_record(const StateDir& state, std::string_view session, std::string_view event,
                             std::string_view text) {
  if (!state_file::make_directory(state, session)) return;
  Json entries = Json::array();
  for (std::string_view label : extract_entry_labels(text)) entries.push_back(std::string(label));
  Json record = Json::object();
  record["event"] = std::string(event);
  record["bytes"] = static_cast<std::uint64_t>(text.size());
  record["entries"] = std::move(entries);
  // The hook's answer never depends on the audit trail.
  (void)state_file::append_line(injection_log_path(state, session), dump_compact(record));
}

std::vector<std::string_view> extract_entry_labels(std::string_view text) {
  constexpr std::string_view kTag = "[vesk:";
  std::vector<std::string_view> labels;
  for (std::string_view line : split_lines(text, LineEnding::TextFile)) {
    if (line.starts_with(kTag)) {
      std::string_view rest = line.substr(kTag.size());
      labels.push_back(rest.substr(0, rest.find(']')));
    }
  }
  return labels;
}

std::vector<Json> read_injection_log(const StateDir& state, std::string_view session) {
  auto text = state_file::read_text(injection_log_path(state, session), state_file::kNoLimit);
  if (!text) return {};
  return parse_jsonl_lines(*text);
}

}  // namespace vesk
