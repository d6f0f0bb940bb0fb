/*
 * Keeps small per-session marker files, each named by a prefix and a name. "pending-" and
 * "cursor-" files hold a decimal crossing number per entry. "oneshot-<id>.json" files hold
 * scheduled texts, and a matching "fired-<id>" file is claimed by exclusive creation. A "profile"
 * file holds the session's profile name, and a "reprime" file is left by a profile change and
 * removed by the next taker. Writers create the session directory first; listers read the
 * directory, convert names to UTF-8, keep those with the prefix they want and return them sorted.
 */
#include "state/markers.h"

#include <algorithm>

#include "platform/files.h"
#include "platform/json.h"
#include "platform/text.h"
#include "state/state_file.h"

namespace vesk {
namespace {

// Prefix and name are joined with no separator: "pending-" and "abc" give "<session
// dir>/pending-abc".
std::string session_file(const StateDir& state, std::string_view session, std::string_view prefix,
                         std::string_view name) {
  std::string file(prefix);
  file.append(name);
  return join_path(resolve_session_dir(state, session), file);
}

// 42 becomes "42\n", which `read_pending_marker` reads back through `parse_unsigned`.
std::string decimal_line(std::uint64_t number) {
  std::string text = std::to_string(number);
  text.push_back('\n');
  return text;
}

// Entry names of the session directory as UTF-8 (invalid sequences replaced).
struct SessionEntry {
  std::string name;  // converted
  std::string path;  // as on disk
};

// A missing or unlistable directory gives an empty list. The order is the directory's own, and
// callers sort.
std::vector<SessionEntry> list_session_entries(const StateDir& state, std::string_view session) {
  std::vector<SessionEntry> entries;
  std::string dir = resolve_session_dir(state, session);
  auto names = list_directory(dir);
  if (!names) return entries;
  entries.reserve(names->size());
  for (auto& name : *names) {
    std::string path = join_path(dir, name);
    entries.push_back({to_utf8_lossy(name), std::move(path)});
  }
  return entries;
}

// The stored form: {"after":N,"at":M,"text":T} and a newline.
std::string oneshot_record(std::string_view text, std::uint64_t after, std::uint64_t at) {
  Json record = Json::object();
  record["after"] = after;
  record["at"] = at;
  record["text"] = std::string(text);
  std::string bytes = dump_compact(record);
  bytes.push_back('\n');
  return bytes;
}

// The default one-shot id of a number: "r1", "r2", ...
std::string default_oneshot_id(std::uint64_t number) {
  // Appended rather than concatenated: gcc 12 warns falsely (-Wrestrict) on "r" + std::string.
  std::string id = "r";
  id += std::to_string(number);
  return id;
}

}  // namespace

// Overwrites any earlier pending number for the entry.
Status write_pending_marker(const StateDir& state, std::string_view session, std::string_view entry,
                            std::uint64_t crossing) {
  if (auto made = state_file::make_directory(state, session); !made) return made;
  return state_file::write(session_file(state, session, "pending-", entry), decimal_line(crossing));
}

// An unreadable or missing marker gives nullopt, and so does any text that `parse_unsigned`
// rejects.
std::optional<std::uint64_t> read_pending_marker(const StateDir& state, std::string_view session,
                                                 std::string_view entry) {
  auto text = state_file::read_text(session_file(state, session, "pending-", entry));
  if (!text) return std::nullopt;
  return state_file::parse_unsigned(*text);
}

// The cursor is written before the pending marker is removed, so a stop in between leaves the
// entry still pending rather than with neither file. A failed removal is reported as an error even
// though the cursor already holds the new number.
Status mark_entry_delivered(const StateDir& state, std::string_view session, std::string_view entry,
                            std::uint64_t crossing) {
  if (auto written = state_file::write(session_file(state, session, "cursor-", entry), decimal_line(crossing));
      !written) {
    return written;
  }
  if (!state_file::remove_own(session_file(state, session, "pending-", entry))) {
    return fail(format_text("cannot remove the pending marker of `{}`", {entry}));
  }
  return {};
}

std::vector<std::string> list_pending_entries(const StateDir& state, std::string_view session) {
  std::vector<std::string> names;
  for (auto& entry : list_session_entries(state, session)) {
    // 8 is the length of "pending-". Entries for which `own_entry` is false are left out.
    if (entry.name.starts_with("pending-") && state_file::own_entry(entry.path)) names.push_back(entry.name.substr(8));
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The id goes through `make_safe_file_name`, and the result names both the fired marker and the
// record. The record is replaced whole, so a reader sees either the old text or the new.
Status write_oneshot(const StateDir& state, std::string_view session, std::string_view id, std::string_view text,
                     std::uint64_t after, std::uint64_t at) {
  std::string dir = resolve_session_dir(state, session);
  if (auto made = state_file::make_directory(state, session); !made) return made;
  std::string mapped = make_safe_file_name(id);
  // Scheduling an id again makes it due again.
  (void)state_file::remove_own(session_file(state, session, "fired-", mapped));
  return state_file::replace(session_file(state, session, "oneshot-", mapped + ".json"),
                             oneshot_record(text, after, at), dir);
}

Result<std::string> write_new_oneshot(const StateDir& state, std::string_view session, std::string_view text,
                                      std::uint64_t after, std::uint64_t at) {
  if (auto made = state_file::make_directory(state, session); !made) return fail(made.error());
  const std::string record = oneshot_record(text, after, at);
  // Numbering starts after the count of readable one-shots, and existing paths are skipped: with
  // r1 and r3 present the count is 2, so r3 is tried, found to exist, and r4 is used. When
  // `create_exclusive` reports that another process took the name first, the loop moves on to the
  // next number. The loop ends only on success or an error.
  for (std::uint64_t number = list_oneshots(state, session).size() + 1;; ++number) {
    std::string id = default_oneshot_id(number);
    std::string path = session_file(state, session, "oneshot-", id + ".json");
    if (file_status(path, /*follow_links=*/false)) continue;
    // A fired marker whose one-shot is gone would keep the new one from ever being delivered.
    (void)state_file::remove_own(session_file(state, session, "fired-", id));
    auto created = state_file::create_exclusive(path, record);
    if (!created) return fail(created.error());
    if (*created) return id;
  }
}

// Names too short to hold both prefix and suffix are skipped, as are unreadable or unparsable
// files and records without an unsigned "at" or a string "text"; "after" is not read.
// "oneshot-r2.json" gives the id "r2".
std::vector<OneShot> list_oneshots(const StateDir& state, std::string_view session) {
  constexpr std::string_view kPrefix = "oneshot-";
  constexpr std::string_view kSuffix = ".json";
  std::vector<OneShot> oneshots;
  for (auto& entry : list_session_entries(state, session)) {
    const std::string& name = entry.name;
    if (name.size() < kPrefix.size() + kSuffix.size() || !name.starts_with(kPrefix) || !name.ends_with(kSuffix)) {
      continue;
    }
    auto text = state_file::read_text(entry.path);
    if (!text) continue;
    auto value = parse_json(*text);
    if (!value || !value->is_object()) continue;
    auto at = value->find("at");
    auto body = value->find("text");
    if (at == value->end() || !at->is_number_unsigned() || body == value->end() || !body->is_string()) continue;
    oneshots.push_back({name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size()),
                        at->get<std::uint64_t>(), body->get<std::string>()});
  }
  // Ids sort as strings, so "r10" comes before "r2".
  std::sort(oneshots.begin(), oneshots.end(), [](const OneShot& a, const OneShot& b) { return a.id < b.id; });
  return oneshots;
}

// Answers true only to the call whose exclusive create made the marker; any later call, or one
// that fails, gets false.
bool try_mark_oneshot_fired(const StateDir& state, std::string_view session, std::string_view id) {
  if (!state_file::make_directory(state, session)) return false;
  auto created = state_file::create_exclusive(session_file(state, session, "fired-", id));
  return created && *created;
}

bool is_oneshot_fired(const StateDir& state, std::string_view session, std::string_view id) {
  return state_file::own_marker_exists(session_file(state, session, "fired-", id));
}

// Every "fired-" entry is removed and failures are ignored, so every one-shot becomes due again.
void clear_fired_markers(const StateDir& state, std::string_view session) {
  for (auto& entry : list_session_entries(state, session)) {
    if (entry.name.starts_with("fired-")) (void)state_file::remove_own(entry.path);
  }
}

// Returns false and writes nothing when the stored name, trimmed, already equals `name`; returns
// true after a change.
Result<bool> set_session_profile(const StateDir& state, std::string_view session, std::string_view name) {
  if (read_session_profile(state, session) == name) return false;
  std::string dir = resolve_session_dir(state, session);
  if (auto made = state_file::make_directory(state, session); !made) return fail(made.error());
  std::string line(name);
  line.push_back('\n');
  // The re-prime goes first, so that a run that ends before the profile is written
  // leaves the old name, and the same command run again finds work to do. It goes again
  // after, for a counting step that took the first one while the old profile stood.
  const std::string reprime = join_path(dir, "reprime");
  if (auto written = state_file::write(reprime, ""); !written) return fail(written.error());
  // Replaced whole: racing selections leave one name, never a mix of two.
  if (auto written = state_file::replace(join_path(dir, "profile"), line, dir); !written) {
    return fail(written.error());
  }
  if (auto written = state_file::write(reprime, ""); !written) return fail(written.error());
  return true;
}

// Surrounding white space is trimmed, and a blank file counts as no profile.
std::optional<std::string> read_session_profile(const StateDir& state, std::string_view session) {
  auto text = state_file::read_text(join_path(resolve_session_dir(state, session), "profile"));
  if (!text) return std::nullopt;
  std::string_view name = trim_white_space(*text);
  if (name.empty()) return std::nullopt;
  return std::string(name);
}

// True only when this call removed the marker, so a single reprime is taken by one caller.
bool take_reprime_marker(const StateDir& state, std::string_view session) {
  return state_file::remove_own(join_path(resolve_session_dir(state, session), "reprime")).has_value();
}

}  // namespace vesk
