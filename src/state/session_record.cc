#include "state/session_record.h"

#include <algorithm>

#include "platform/files.h"
#include "platform/json.h"
#include "platform/text.h"
#include "state/state_file.h"

namespace vesk {
namespace {

std::optional<std::string> record_path(std::string_view session_id) {
  if (!is_safe_session_id(session_id)) return std::nullopt;
  auto dir = session_records_dir();
  if (!dir) return std::nullopt;
  return join_path(*dir, session_id);
}

std::vector<std::string> read_record_at(const std::string& path) {
  std::vector<std::string> directories;
  auto text = state_file::read_text(path);
  if (!text) return directories;
  auto json = parse_json(*text);
  if (!json || !json->is_array()) return directories;
  for (const auto& item : *json) {
    if (item.is_string() && item.get_ref<const std::string&>().starts_with('/')) {
      directories.push_back(item.get<std::string>());
    }
  }
  return directories;
}

}  // namespace

std::vector<std::string> read_session_record(std::string_view session_id) {
  auto path = record_path(session_id);
  if (!path) return {};
  return read_record_at(*path);
}

void record_session_directory(std::string_view session_id, const std::string& directory) {
  if (!directory.starts_with('/') || !is_valid_utf8(directory)) return;
  auto path = record_path(session_id);
  if (!path) return;
  std::vector<std::string> directories = read_record_at(*path);
  if (!directories.empty() && directories.back() == directory) return;
  std::erase(directories, directory);
  directories.push_back(directory);
  if (directories.size() > kMaxRecordedDirectories) {
    directories.erase(directories.begin(),
                      directories.begin() + static_cast<std::ptrdiff_t>(directories.size() - kMaxRecordedDirectories));
  }
  const std::string records = containing_directory(*path);
  if (!make_directories(records, state_file::kDirectoryMode)) return;
  (void)state_file::replace(*path, dump_compact(Json(directories)), records);
}

std::optional<std::string> find_recorded_session_directory(std::string_view start, std::string_view session_id) {
  std::vector<std::string> directories = read_session_record(session_id);
  if (directories.empty()) return std::nullopt;
  const std::string* nearest = nullptr;
  for (const auto& directory : directories) {
    if (path_starts_with(start, directory) && (!nearest || directory.size() > nearest->size())) nearest = &directory;
  }
  return nearest ? *nearest : directories.back();
}

void mark_session_start(const StateDir& state, std::string_view session_id) {
  (void)state_file::make_directory(state, session_id);
}

}  // namespace vesk
