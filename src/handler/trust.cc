#include "handler/trust.h"

#include "config/layered.h"
#include "config/user_files.h"
#include "platform/accounts.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/shell_quote.h"
#include "platform/text.h"

namespace vesk {
namespace {

constexpr std::size_t kMaxRecordBytes = 16 * 1048576;

std::string trusted_record_path(const std::string& user_dir) { return join_path(user_dir, "trusted"); }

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

// Not trusted: the fixes, then the grant unless the record, once mended, names the
// directory already.
TrustAnswer not_trusted(const std::string& directory, const std::vector<std::string>& fixes, bool needs_grant,
                        bool faulty) {
  TrustAnswer answer;
  answer.faulty = faulty;
  answer.directory = directory;
  std::vector<std::string> here = fixes;
  std::vector<std::string> anywhere = fixes;
  if (needs_grant || fixes.empty()) {
    here.emplace_back("vesk trust");
    anywhere.push_back(format_text("(cd {} && vesk trust)", {shell_quote_path(directory)}));
  }
  answer.remedy = join_fixes(here);
  answer.remedy_from_anywhere = join_fixes(anywhere);
  return answer;
}

// Whether the record, read as it stands, names the directory: the advice then needs no
// grant once the record is mended.
bool record_already_names(const std::string& record, const std::string& directory) {
  auto text = read_text_file(record, {kMaxRecordBytes});
  return text && record_names(*text, directory);
}

}  // namespace

TrustAnswer is_directory_trusted(const std::string& cwd, Warnings& warnings) {
  const std::string directory = canonical_path(cwd).value_or(cwd);
  auto user_dir = get_user_config_dir();
  if (!user_dir) return not_trusted(directory, {}, true, false);
  std::string record = trusted_record_path(*user_dir);
  const std::optional<UserFileExam> exam = examine_user_file(UserFile::Trusted, true);
  // Under another account's HOME root is told to run as that account; no command of
  // that account's files is offered.
  const std::vector<std::string> fixes = exam->foreign_home ? std::vector<std::string>{} : exam->fixes;
  const bool foreign = !exam->writers.empty();
  // Nothing to refuse yet, but `vesk trust` will not write a record there (nor, while
  // another account can write a directory that would hold it, would the test honour one).
  if (!exam->present()) return not_trusted(directory, fixes, true, foreign || exam->unwritable_dir.has_value());
  auto refuse = [&](const std::string& why) {
    warnings.push_back(format_text("vesk: {}. Refusing to trust any directory.{}\n",
                                   {why, exam->foreign_home ? " " + *exam->foreign_home : ""}));
    return not_trusted(directory, fixes, !record_already_names(record, directory), true);
  };
  if (exam->unreadable) return refuse(escape_control_characters(describe_unreadable(*exam)));
  if (foreign) return refuse(describe_first_writer(*exam));
  auto text = read_text_file(record, {kMaxRecordBytes});
  if (!text || !record_names(*text, directory)) return not_trusted(directory, fixes, true, false);
  TrustAnswer answer;
  answer.trusted = true;
  answer.directory = directory;
  return answer;
}

// Every refusal of the trust test that would hold for the new line too fails here:
// a line that is never honoured would only be appended again on the next run.
Result<TrustRecording> record_trusted_directory(const std::string& cwd) {
  auto user_dir = get_user_config_dir();
  if (!user_dir) return fail("no HOME, so there is no user-scoped config");
  // The configuration directory is made with its parents: never HOME itself.
  const std::string home = env_text("HOME").value_or("");
  if (!is_directory(home)) return fail("HOME does not name a directory, so there is no user-scoped config");
  if (auto owner = foreign_base_owner(home)) return fail(foreign_base_advice(home, *owner));
  std::string record = trusted_record_path(*user_dir);
  const std::optional<UserFileExam> exam = examine_user_file(UserFile::Trusted, true);
  if (exam->unwritable_dir) {
    return fail(format_text("{} belongs to {}, so the consent cannot be recorded in {}. Run `{}` and try again.",
                            {*exam->unwritable_dir, describe_account(file_status(*exam->unwritable_dir, true)->owner),
                             *user_dir, give_back_command(exam->owned_by_others)}));
  }
  // Never group- or other-writable, whatever the umask: the trust test refuses such a directory.
  if (auto made = make_directories(*user_dir, 0755); !made) return fail(made.error());
  auto canonical = resolve_canonical_path(cwd);
  if (!canonical) return fail(canonical.error());

  if (exam->unreadable) {
    return fail(format_text("{}. Run `{}` and try again.",
                            {escape_control_characters(describe_unreadable(*exam)), join_fixes(exam->fixes)}));
  }
  if (!exam->writers.empty()) {
    const bool in_record = !exam->writers.front().is_directory;
    return fail(format_text(in_record ? "{}, so nothing in it can be trusted. Read it, delete any path you did not "
                                        "grant, then run `{}` and try again."
                                      : "{}, so nothing in it can be trusted. Check the files there, delete any you "
                                        "did not write, then run `{}` and try again.",
                            {describe_first_writer(*exam), join_fixes(exam->fixes)}));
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
  if (!cwd) return not_trusted(".", {}, true, false);
  return is_directory_trusted(*cwd, warnings);
}

}  // namespace vesk
