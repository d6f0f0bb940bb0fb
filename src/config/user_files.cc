#include "config/user_files.h"

#include <cstdio>

#include "config/layered.h"
#include "platform/accounts.h"
#include "platform/env.h"
#include "platform/shell_quote.h"
#include "platform/text.h"

namespace vesk {
namespace {

std::string_view file_name(UserFile file) {
  switch (file) {
    case UserFile::Layer:
      return "vesk.yml";
    case UserFile::Handlers:
      return "handlers.yml";
    case UserFile::Trusted:
      return "trusted";
  }
  return {};
}

std::string mode_text(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

std::string group_label(gid_t gid) { return group_name(gid).value_or(std::to_string(gid)); }

// Giving a file to the caller takes root.
std::string chown_to_caller(const std::string& path) {
  const uid_t caller = current_user_id();
  if (caller == 0) return "chown root " + shell_quote_path(path);
  return format_text("sudo chown {} {}", {shell_quote(account_label(caller), "-_."), shell_quote_path(path)});
}

// The record is written owner-only, and narrowed so by `vesk trust`; the other files
// only lose the write permission of others.
std::string narrowing(UserFile file, const std::string& path, bool is_directory) {
  return (!is_directory && file == UserFile::Trusted ? "chmod 600 " : "chmod go-w ") + shell_quote_path(path);
}

struct Judged {
  std::vector<ForeignWrite>& writers;
  std::vector<std::string>& untold;
  std::vector<std::string>& fixes;
};

void judge(const std::string& path, const FileStatus& status, bool is_directory, UserFile file, Judged& out) {
  const uid_t caller = current_user_id();
  if (status.owner != caller && status.owner != 0) {
    out.writers.push_back({ForeignWrite::Way::Owner, path, is_directory, status});
    add_fix(out.fixes, chown_to_caller(path));
  }
  std::optional<ForeignWrite::Way> way;
  if ((status.mode & 002) != 0) {
    way = ForeignWrite::Way::Others;
  } else if ((status.mode & 020) != 0) {
    switch (group_reach(status.group, caller)) {
      case GroupReach::OtherAccount:
        way = ForeignWrite::Way::Group;
        break;
      case GroupReach::Unknown:
        out.untold.push_back(format_text(
            "could not tell whether another account can write {}: the group {} can (mode {}), and /etc/group and "
            "/etc/passwd do not say who is in it",
            {path, group_label(status.group), mode_text(status.mode)}));
        break;
      case GroupReach::NoOtherAccount:
        break;
    }
  }
  if (way) {
    out.writers.push_back({*way, path, is_directory, status});
    add_fix(out.fixes, narrowing(file, path, is_directory));
  }
}

// The directories that hold `path` below `home`, nearest first ("/h/a/b/f" below "/h":
// "/h/a/b", "/h/a").
std::vector<std::string> directories_below(const std::string& path, const std::string& home) {
  std::vector<std::string> dirs;
  for (std::string dir = containing_directory(path);
       path_starts_with(dir, home) && !same_path(dir, home) && dir != containing_directory(dir);
       dir = containing_directory(dir)) {
    dirs.push_back(dir);
  }
  return dirs;
}

// What makes the file readable: a file the caller does not own is given to it; a
// directory that cannot be searched is opened to its owner.
std::string readability_fix(const UserFileExam& exam, UserFile file) {
  if (exam.status) {
    if (exam.status->owner != current_user_id()) return chown_to_caller(exam.path);
    return (file == UserFile::Trusted ? "chmod 600 " : "chmod u+r ") + shell_quote_path(exam.path);
  }
  const std::string dir = containing_directory(exam.path);
  auto status = file_status(dir, true);
  if (status && status->owner != current_user_id()) return chown_to_caller(dir);
  return "chmod u+rwx " + shell_quote_path(dir);
}

}  // namespace

void add_fix(std::vector<std::string>& fixes, std::string command) {
  for (const std::string& fix : fixes) {
    if (fix == command) return;
  }
  fixes.push_back(std::move(command));
}

std::string join_fixes(const std::vector<std::string>& fixes) { return join_text(fixes, " && "); }

std::optional<UserFileExam> examine_user_file(UserFile file, bool even_when_missing) {
  const std::optional<std::string> user_dir = get_user_config_dir();
  if (!user_dir) return std::nullopt;
  UserFileExam exam;
  exam.path = join_path(*user_dir, file_name(file));
  auto status = read_file_status(exam.path, true);
  if (!status) {
    if (status.error().kind != FileErrorKind::NotFound) {
      exam.unreadable = status.error();
      add_fix(exam.fixes, readability_fix(exam, file));
    }
    if (exam.unreadable || !even_when_missing) return exam;
  }
  Judged judged{exam.writers, exam.untold, exam.fixes};
  if (status) {
    exam.status = *status;
    if (status->kind == FileKind::Regular) {
      judge(exam.path, *status, false, file, judged);
    } else {
      // A pipe, a device or a directory in its place is never read, whoever may write it.
      exam.unreadable = FileError{FileErrorKind::NotRegular, 0};
      add_fix(exam.fixes, status->kind == FileKind::Directory
                              ? format_text("mv {} {}", {shell_quote_path(exam.path), shell_quote_path(exam.path + ".moved")})
                              : "rm " + shell_quote_path(exam.path));
    }
  }

  // The directories that hold it below HOME: where it is named, and where it resolves
  // (a dotfile manager links the file or its directory into a repository of its own).
  std::vector<std::string> dirs;
  const std::string home = env_text("HOME").value_or("");
  for (std::string& dir : directories_below(exam.path, home)) dirs.push_back(std::move(dir));
  const std::optional<std::string> canonical_home = canonical_path(home);
  if (auto resolved = resolve_existing_links(exam.path); resolved && canonical_home) {
    for (std::string& dir : directories_below(*resolved, *canonical_home)) dirs.push_back(std::move(dir));
  }
  std::vector<std::string> seen;
  for (const std::string& dir : dirs) {
    const std::string key = canonical_path(dir).value_or(dir);
    bool judged_before = false;
    for (const std::string& other : seen) judged_before = judged_before || other == key;
    if (judged_before) continue;
    seen.push_back(key);
    if (auto dir_status = file_status(dir, true)) judge(dir, *dir_status, true, file, judged);
  }

  if (!status || exam.unreadable) return exam;
  if (auto readable = check_file_readable(exam.path); !readable && readable.error().kind != FileErrorKind::NotFound) {
    exam.unreadable = readable.error();
    add_fix(exam.fixes, readability_fix(exam, file));
  }
  return exam;
}

std::string describe_foreign_write(const ForeignWrite& write, const std::string& file) {
  const std::string subject =
      write.is_directory ? format_text("{} lies in {}, which", {file, write.path}) : write.path;
  switch (write.way) {
    case ForeignWrite::Way::Owner:
      return format_text("{} is owned by {}, another account that can write it",
                         {subject, account_label(write.status.owner)});
    case ForeignWrite::Way::Others:
      return format_text("{} is writable by other users (mode {})", {subject, mode_text(write.status.mode)});
    case ForeignWrite::Way::Group:
      return format_text("{} is writable by the group {}, which holds another account (mode {})",
                         {subject, group_label(write.status.group), mode_text(write.status.mode)});
  }
  return subject;
}

std::string describe_first_writer(const UserFileExam& exam) {
  if (exam.writers.empty()) return {};
  return escape_control_characters(describe_foreign_write(exam.writers.front(), exam.path));
}

std::string describe_unreadable(const UserFileExam& exam) {
  return format_text("cannot read {}: {}", {exam.path, exam.unreadable ? exam.unreadable->describe() : ""});
}

std::optional<std::string> user_file_fault(const UserFileExam& exam, UserFile file) {
  std::string what;
  if (!exam.writers.empty()) {
    what = describe_first_writer(exam);
  } else if (exam.unreadable) {
    what = escape_control_characters(describe_unreadable(exam));
  } else {
    return std::nullopt;
  }
  std::string_view cost;
  switch (file) {
    case UserFile::Layer:
      cost = exam.writers.empty() ? "nothing in it is in force"
                                  : "its `git` entries, `agents` and `github` workflows do not run";
      break;
    case UserFile::Handlers:
      cost = "none of its handlers runs";
      break;
    case UserFile::Trusted:
      cost = "no directory is trusted";
      break;
  }
  return format_text("{}, so {}. Run `{}`.", {what, cost, join_fixes(exam.fixes)});
}

UserFileReport report_user_files(const std::vector<UserFile>& files) {
  UserFileReport report;
  for (UserFile file : files) {
    const std::optional<UserFileExam> exam = examine_user_file(file);
    if (!exam) continue;
    if (auto fault = user_file_fault(*exam, file)) report.faults.push_back(std::move(*fault));
    for (const std::string& untold : exam->untold) report.untold.push_back(escape_control_characters(untold));
  }
  return report;
}

}  // namespace vesk
