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

// A mode that cannot be read counts as writable: the protective side wins.
bool writable_by_others(const std::string& path) {
  auto status = file_status(path, true);
  return !status || (status->mode & kWritableByOthers) != 0;
}

// Not in the record (or no record could be read): the user grants it.
TrustAnswer not_trusted() { return {false, "vesk trust"}; }

// The narrowing that `vesk trust` names when it refuses for the same reason.
std::string narrowing_command(const std::string& path, bool is_record) {
  return format_text(is_record ? "chmod 600 {}" : "chmod go-w {}", {path});
}

// True when a line of the record names the canonical path, as a person may write it:
// blanks around it, a trailing or doubled "/", comments and blank lines in between.
bool record_names(std::string_view record, std::string_view canonical) {
  for (std::string_view line : split_lines(record, LineEnding::TextFile)) {
    line = trim_white_space(line);
    if (line.empty() || line.starts_with('#')) continue;
    if (line == canonical || same_path(line, canonical)) return true;
  }
  return false;
}

}  // namespace

TrustAnswer is_directory_trusted(const std::string& cwd, Warnings& warnings) {
  auto user_dir = get_user_config_dir();
  if (!user_dir) return not_trusted();
  std::string record = trusted_record_path(*user_dir);
  if (!file_status(record, true)) {
    // Nothing to refuse yet, but `vesk trust` will not write a record there.
    if (!writable_by_others(*user_dir)) return not_trusted();
    return {false, narrowing_command(*user_dir, false) + " && vesk trust"};
  }
  for (const std::string& path : {*user_dir, record}) {
    if (writable_by_others(path)) {
      warnings.push_back(
          format_text("vesk: {} is writable by other users. Refusing to trust any directory.\n", {path}));
      return {false, narrowing_command(path, path == record)};
    }
  }
  auto text = read_text_file(record, {kMaxRecordBytes});
  if (!text) return not_trusted();
  auto canonical = canonical_path(cwd);
  if (!canonical || !record_names(*text, *canonical)) return not_trusted();
  return {true, {}};
}

// Every refusal of the trust test that would hold for the new line too fails here:
// a line that is never honoured would only be appended again on the next run.
Result<TrustRecording> record_trusted_directory(const std::string& cwd) {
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

  if (writable_by_others(*user_dir)) {
    return fail(format_text(
        "{} is writable by other users, so nothing in it can be trusted. Check the files in it, delete any you "
        "did not write, then run `{}` and try again.",
        {*user_dir, narrowing_command(*user_dir, false)}));
  }
  std::string record = trusted_record_path(*user_dir);
  if (file_status(record, false) && writable_by_others(record)) {
    return fail(format_text(
        "{} is writable by other users, so nothing in it can be trusted. Read it, delete any path you did not "
        "grant, then run `{}` and try again.",
        {record, narrowing_command(record, true)}));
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
  if (trim_end_white_space(*canonical).size() != canonical->size()) {
    return fail(format_text(
        "{} ends with white space, which the record trims from every line. Rename the directory, then run `vesk "
        "trust` again.",
        {*canonical}));
  }

  // An existing record that cannot be read is never overwritten: its grants would be lost.
  std::string text;
  if (auto current = read_text_file(record, ReadOptions{kMaxRecordBytes, false})) {
    text = std::move(*current);
  } else if (current.error().kind != FileErrorKind::NotFound) {
    return fail(format_text("cannot read {}: {}", {record, current.error().describe()}));
  }
  if (record_names(text, *canonical)) return TrustRecording{false, *canonical};
  if (!text.empty() && !text.ends_with('\n')) text.push_back('\n');
  text += *canonical;
  text.push_back('\n');
  if (auto written = write_owner_only_file(record, text); !written) return fail(written.error());
  return TrustRecording{true, *canonical};
}

TrustAnswer is_working_directory_trusted(Warnings& warnings) {
  const std::optional<std::string> cwd = current_directory();
  if (!cwd) return not_trusted();
  return is_directory_trusted(*cwd, warnings);
}

}  // namespace vesk
