/*
 * Keeps a per-session record of the host and the directories a session used, stored as one compact
 * JSON array in a file named by the session id. Reading tolerates a missing or malformed file by
 * answering an empty record, and recording rewrites the whole array with the newly used directory
 * moved to the end. The finders pick a session's home from that record, by the longest recorded
 * directory that contains a start path, by hook use, or by whether the current directory still
 * opens as Present.
 */
#include "state/session_record.h"

#include <algorithm>

#include "platform/files.h"
#include "platform/json.h"
#include "platform/text.h"
#include "state/ledger.h"
#include "state/private_dirs.h"
#include "state/state_file.h"

namespace vesk {
namespace {

// A directory element always starts with '/', so a string with this prefix can only be the host.
constexpr std::string_view kHostPrefix = "host:";

// Absent when the id fails is_safe_session_id or no records directory is known; callers then
// neither read nor write.
std::optional<std::string> record_path(std::string_view session_id) {
  if (!is_safe_session_id(session_id)) return std::nullopt;
  auto dir = session_records_dir();
  if (!dir) return std::nullopt;
  return join_path(*dir, session_id);
}

// A recorded directory as it is stored, or absent for an element that is none.
std::optional<std::string> read_directory(const Json& item) {
  // Takes a plain string or an object whose b64 member is a string; only absolute paths are kept.
  std::optional<std::string> path;
  if (item.is_string()) {
    path = item.get<std::string>();
  } else if (item.is_object()) {
    auto encoded = item.find("b64");
    if (encoded != item.end() && encoded->is_string()) path = decode_base64(encoded->get_ref<const std::string&>());
  }
  if (!path || !path->starts_with('/')) return std::nullopt;
  return path;
}

// Valid UTF-8 is stored as a JSON string; any other bytes go into a b64 object, since JSON strings
// hold text. "/srv/app" stays as is.
Json directory_element(const std::string& directory) {
  if (is_valid_utf8(directory)) return Json(directory);
  Json element = Json::object();
  element["b64"] = encode_base64(directory);
  return element;
}

// A missing, unreadable or non-array file gives a record with no directories; other elements are
// skipped, and with several host elements the last one wins.
SessionRecord read_record_at(const std::string& path) {
  SessionRecord record;
  auto text = state_file::read_text(path);
  if (!text) return record;
  auto json = parse_json(*text);
  if (!json || !json->is_array()) return record;
  for (const auto& item : *json) {
    if (item.is_string() && item.get_ref<const std::string&>().starts_with(kHostPrefix)) {
      record.host = item.get<std::string>().substr(kHostPrefix.size());
    } else if (auto directory = read_directory(item)) {
      record.directories.push_back(std::move(*directory));
    }
  }
  return record;
}

}  // namespace

bool SessionRecord::names(std::string_view directory) const {
  return std::find(directories.begin(), directories.end(), directory) != directories.end();
}

// Walks from the newest back and answers a pointer into directories, valid while the record is
// unchanged.
const std::string* SessionRecord::latest_existing() const {
  for (auto directory = directories.rbegin(); directory != directories.rend(); ++directory) {
    if (is_directory(*directory)) return &*directory;
  }
  return nullptr;
}

SessionRecord read_session_record(std::string_view session_id) {
  auto path = record_path(session_id);
  if (!path) return {};
  return read_record_at(*path);
}

void record_session_directory(std::string_view session_id, const SessionRecord& known, const std::string& directory,
                              std::string_view host) {
  if (!directory.starts_with('/')) return;
  // Nothing is rewritten when the directory is already current and the host is unchanged.
  if (known.current() && *known.current() == directory && known.host == host) return;
  auto path = record_path(session_id);
  if (!path) return;
  std::vector<std::string> directories = known.directories;
  // Erasing first moves a known directory to the end instead of duplicating it: [/a, /b, /c]
  // recording /a gives [/b, /c, /a].
  std::erase(directories, directory);
  directories.push_back(directory);
  // The front is the least recently used, and the current one is last.
  if (directories.size() > kMaxRecordedDirectories) {
    // Drops as many of the oldest entries as the size exceeds kMaxRecordedDirectories.
    directories.erase(directories.begin(),
                      directories.begin() + static_cast<std::ptrdiff_t>(directories.size() - kMaxRecordedDirectories));
  }
  Json elements = Json::array();
  elements.push_back(std::string(kHostPrefix) + std::string(host));
  for (const auto& recorded : directories) elements.push_back(directory_element(recorded));
  const std::string records = containing_directory(*path);
  // Recording is best effort: a failure here or in replace drops the update without a report.
  if (!make_directories(records, state_file::kDirectoryMode)) return;
  (void)state_file::replace(*path, dump_compact(elements), records);
}

// The longest recorded directory that start lies under wins: with /p and /p/q recorded, start
// /p/q/r gives /p/q. Failing that, the current directory.
std::optional<std::string> find_recorded_session_directory(const SessionRecord& record, std::string_view start) {
  const std::string* nearest = nullptr;
  for (const auto& directory : record.directories) {
    if (path_starts_with(start, directory) && (!nearest || directory.size() > nearest->size())) nearest = &directory;
  }
  if (!nearest) nearest = record.current();
  if (!nearest) return std::nullopt;
  return *nearest;
}

bool hook_used_directory(const SessionRecord& record, const std::string& directory, const std::string& session_dir) {
  // The ledger entry is checked without following links, so even a dangling link counts as use.
  return record.names(directory) ||
         file_status(join_path(session_dir, kLedgerFileName), /*follow_links=*/false).has_value();
}

std::optional<std::string> find_hook_session_home(std::string_view start, std::string_view session_id,
                                                  const SessionRecord& record) {
  return find_session_home(start, session_id, [&](const std::string& directory, const std::string& session_dir) {
    return hook_used_directory(record, directory, session_dir);
  });
}

// The current directory must still exist, resolve to a state directory, and hold a session
// directory that opens as Present; a foreign or missing one answers absent.
std::optional<std::string> find_live_current_directory(const SessionRecord& record, std::string_view session_id) {
  const std::string* current = record.current();
  if (!current || !is_directory(*current)) return std::nullopt;
  auto state = resolve_state_dir(*current);
  if (!state) return std::nullopt;
  auto opened = open_session_directory(*state, session_id);
  if (!opened || *opened != SessionDirectory::Present) return std::nullopt;
  return *current;
}

// Makes only the session directory itself; a failure is ignored.
void mark_session_start(const StateDir& state, std::string_view session_id) {
  (void)state_file::make_directory(state, session_id);
}

}  // namespace vesk
