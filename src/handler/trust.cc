#include "handler/trust.h"

#include "config/layered.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/text.h"

namespace vesk {
namespace {

constexpr mode_t kWritableByOthers = 022;
constexpr std::size_t kMaxRecordBytes = 16 * 1048576;

std::string trusted_record_path(const std::string& user_dir) { return join_path(user_dir, "trusted"); }

void refuse_writable(const std::string& path, Warnings& warnings) {
  warnings.push_back(format_text("vesk: {} is writable by other users. Refusing to trust any directory.\n", {path}));
}

}  // namespace

bool is_directory_trusted(const std::string& cwd, Warnings& warnings) {
  auto user_dir = get_user_config_dir();
  if (!user_dir) return false;
  std::string record = trusted_record_path(*user_dir);
  auto record_status = file_status(record, true);
  if (!record_status) return false;
  auto dir_status = file_status(*user_dir, true);
  if (!dir_status || (dir_status->mode & kWritableByOthers) != 0) {
    refuse_writable(*user_dir, warnings);
    return false;
  }
  if ((record_status->mode & kWritableByOthers) != 0) {
    refuse_writable(record, warnings);
    return false;
  }
  auto text = read_text_file(record, {kMaxRecordBytes});
  if (!text) return false;
  auto canonical = canonical_path(cwd);
  if (!canonical) return false;

  for (std::string_view line : split_lines(*text, LineEnding::TextFile)) {
    line = trim_white_space(line);
    if (line.empty() || line.starts_with('#')) continue;
    if (line == *canonical || same_path(line, *canonical)) return true;
  }
  return false;
}

Result<TrustRecording> record_trusted_directory(const std::string& cwd, Warnings& warnings) {
  auto user_dir = get_user_config_dir();
  if (!user_dir) return fail("no HOME, so there is no user-scoped config");
  // The configuration directory is made with its parents: never HOME itself.
  if (!is_directory(env_text("HOME").value_or(""))) {
    return fail("HOME does not name a directory, so there is no user-scoped config");
  }
  // Never group- or other-writable, whatever the umask: the trust test refuses such a directory.
  if (auto made = make_directories(*user_dir, 0755); !made) return fail(made.error());
  auto canonical = resolve_canonical_path(cwd);
  if (!canonical) return fail(canonical.error());

  std::string record = trusted_record_path(*user_dir);
  auto record_status = file_status(record, true);
  bool exists = record_status || file_status(record, false);
  if (exists && (!record_status || (record_status->mode & kWritableByOthers) != 0)) {
    return fail(format_text(
        "{} is writable by other users, so nothing in it can be trusted. Read it, delete any path you did not "
        "grant, then run `chmod 600 {}` and try again.",
        {record, record}));
  }
  if (!is_valid_utf8(*canonical)) {
    return fail(format_text("{} is not valid UTF-8, so it cannot be recorded. Rename the directory.",
                            {to_utf8_lossy(*canonical)}));
  }
  if (canonical->find_first_of("\r\n") != std::string::npos) {
    return fail(format_text(
        "{} holds a line break in its name, and the record keeps one path to a line. Rename the directory, then "
        "run `vesk trust` again.",
        {*canonical}));
  }
  if (is_directory_trusted(cwd, warnings)) return TrustRecording{false, *canonical};

  // An existing record that cannot be read is never overwritten: its grants would be lost.
  std::string text;
  if (auto current = read_regular_file(record, ReadOptions{kMaxRecordBytes, false})) {
    text = std::move(*current);
  } else if (current.error().kind != FileErrorKind::NotFound) {
    return fail(format_text("cannot read {}: {}", {record, current.error().describe()}));
  }
  if (!text.empty() && !text.ends_with('\n')) text.push_back('\n');
  text += *canonical;
  text.push_back('\n');
  if (auto written = write_owner_only_file(record, text); !written) return fail(written.error());
  return TrustRecording{true, *canonical};
}

bool is_working_directory_trusted(Warnings& warnings) {
  const std::optional<std::string> cwd = current_directory();
  return cwd && is_directory_trusted(*cwd, warnings);
}

}  // namespace vesk
