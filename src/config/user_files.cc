#include "config/user_files.h"

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include "config/layered.h"
#include "platform/accounts.h"
#include "platform/env.h"
#include "platform/shell_quote.h"
#include "platform/text.h"

namespace vesk {
namespace {

// Groups are described by at most this many of their other members, then a count.
constexpr std::size_t kMembersNamed = 3;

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

// "the group staff, which holds bob, carol, dave and 2 more".
std::string describe_group(gid_t gid) {
  const std::vector<std::string> members = other_group_members(gid, current_user_id());
  std::vector<std::string> named(members.begin(), members.begin() + std::min(members.size(), kMembersNamed));
  std::string list;
  if (members.size() > kMembersNamed) {
    list = join_text(named, ", ") + " and " + std::to_string(members.size() - kMembersNamed) + " more";
  } else if (named.size() > 1) {
    list = join_text(std::vector<std::string>(named.begin(), named.end() - 1), ", ") + " and " + named.back();
  } else if (!named.empty()) {
    list = named.front();
  }
  return format_text("the group {}, which holds {}", {group_label(gid), list});
}


// The record is written owner-only, and narrowed so by `vesk trust`; the other files
// only lose the write permission of others. An ACL's entries are capped by its mask,
// which the group bits show: narrowing them needs no ACL tools. Only its owner may
// change a mode: a path root keeps (and may keep) is narrowed with sudo, and only by
// the write bits. Another account's path is given back first, and is then the
// caller's to narrow.
std::string narrowing(UserFile file, const std::string& path, const FileStatus& status, bool is_directory,
                      bool through_acl) {
  const bool roots = status.owner == 0 && current_user_id() != 0;
  // A record root keeps stays readable to the caller.
  if (!is_directory && file == UserFile::Trusted && !roots) return "chmod 600 " + shell_quote_path(path);
  return (roots ? "sudo " : "") + std::string(through_acl ? "chmod g-w " : "chmod go-w ") + shell_quote_path(path);
}

struct Judged {
  std::vector<ForeignWrite>& writers;
  std::vector<std::string>& owned_by_others;
  std::vector<std::string>& fixes;
};

// Who the group can be: nothing when it holds no other account.
std::optional<ForeignWrite::Way> group_way(gid_t gid) {
  switch (group_reach(gid, current_user_id())) {
    case GroupReach::OtherAccount:
      return ForeignWrite::Way::Group;
    case GroupReach::Unknown:
      return ForeignWrite::Way::UnlistedGroup;
    case GroupReach::NoOtherAccount:
      break;
  }
  return std::nullopt;
}

// Who, besides the caller and root, an ACL lets write: its owning group's entry (for a
// file, the file's group), named accounts and named groups, each as a way and an id.
std::vector<std::pair<ForeignWrite::Way, unsigned>> foreign_acl_writers(const AclWriters& acl, gid_t owning_group) {
  const uid_t caller = current_user_id();
  std::vector<std::pair<ForeignWrite::Way, unsigned>> writers;
  auto add_group = [&](gid_t group) {
    if (auto way = group_way(group)) writers.emplace_back(*way, group);
  };
  if (acl.owning_group) add_group(owning_group);
  for (uid_t user : acl.users) {
    if (user != caller && user != 0) writers.emplace_back(ForeignWrite::Way::Account, user);
  }
  for (gid_t group : acl.groups) add_group(group);
  return writers;
}

// Who can write, as a message names them: "everyone", "the account bob" and so on.
std::string describe_writer(ForeignWrite::Way way, unsigned id) {
  switch (way) {
    case ForeignWrite::Way::Everyone:
      return "everyone";
    case ForeignWrite::Way::Group:
      return describe_group(id);
    case ForeignWrite::Way::UnlistedGroup:
      return format_text("the group {}, a group whose members vesk cannot list", {group_label(id)});
    case ForeignWrite::Way::Account:
      return format_text("the account {}", {account_label(id)});
    case ForeignWrite::Way::Owner:
    case ForeignWrite::Way::UnreadableAcl:
      break;
  }
  return {};
}

void judge(const std::string& path, const FileStatus& status, bool is_directory, UserFile file, Judged& out) {
  const uid_t caller = current_user_id();
  if (status.owner != caller) add_fix(out.owned_by_others, path);
  if (status.owner != caller && status.owner != 0) {
    out.writers.push_back({ForeignWrite::Way::Owner, path, is_directory, status});
  }
  auto add = [&](ForeignWrite::Way way, bool through_acl, unsigned id) {
    out.writers.push_back({way, path, is_directory, status, through_acl, id});
    add_fix(out.fixes, narrowing(file, path, status, is_directory, through_acl));
  };
  if ((status.mode & 002) != 0) add(ForeignWrite::Way::Everyone, false, 0);
  // The group bits show an ACL's mask, which caps every entry but the owner's: without
  // group write, no entry lets anyone write.
  if ((status.mode & 020) == 0) return;
  auto acl = read_acl_writers(path, AclKind::Access);
  if (!acl) {
    add(ForeignWrite::Way::UnreadableAcl, true, 0);
  } else if (!*acl) {
    if (auto way = group_way(status.group)) add(*way, false, status.group);
  } else {
    for (const auto& [way, id] : foreign_acl_writers(**acl, status.group)) add(way, true, id);
  }
}

// A default ACL grants nothing on the directory itself, but every file made there
// inherits it; said, not refused.
void note_default_acl(const std::string& dir, const FileStatus& status, std::vector<std::string>& notes) {
  auto acl = read_acl_writers(dir, AclKind::Default);
  if (!acl || !*acl) return;
  std::vector<std::string> who;
  bool ends_in_clause = false;  // "the group staff, which holds bob" needs its closing comma
  for (const auto& [way, id] : foreign_acl_writers(**acl, status.group)) {
    who.push_back(describe_writer(way, id));
    ends_in_clause = way == ForeignWrite::Way::Group || way == ForeignWrite::Way::UnlistedGroup;
  }
  if (who.empty()) return;
  if (ends_in_clause) who.back() += ",";
  notes.push_back(format_text(
      "{} has a default ACL that lets {} write the files made in it: vesk refuses such a file once it is there",
      {dir, join_text(who, "; ")}));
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

// What makes the file readable: what another account owns is given back; a file or a
// directory of the caller's own is opened to it.
std::string readability_fix(const UserFileExam& exam, UserFile file) {
  if (!exam.owned_by_others.empty()) return give_back_command(exam.owned_by_others);
  if (exam.status) return (file == UserFile::Trusted ? "chmod 600 " : "chmod u+r ") + shell_quote_path(exam.path);
  return "chmod u+rwx " + shell_quote_path(containing_directory(exam.path));
}

// Adds the paths below HOME that lie above the named file to `owned_by_others` even
// where the file cannot be examined: a directory left unsearchable hides it.
void note_owned_above(const UserFileExam& exam, const std::string& home, std::vector<std::string>& owned) {
  const uid_t caller = current_user_id();
  for (const std::string& dir : directories_below(exam.path, home)) {
    if (auto status = file_status(dir, true); status && status->owner != caller) add_fix(owned, dir);
  }
}

}  // namespace

void add_fix(std::vector<std::string>& fixes, std::string command) {
  for (const std::string& fix : fixes) {
    if (fix == command) return;
  }
  fixes.push_back(std::move(command));
}

std::string join_fixes(const std::vector<std::string>& fixes) { return join_text(fixes, " && "); }

std::string give_back_command(const std::vector<std::string>& paths) {
  const uid_t caller = current_user_id();
  const std::string prefix = caller == 0 ? std::string("chown") : std::string("sudo chown");
  const std::string owner = shell_quote(account_label(caller), "-_.");
  std::vector<std::string> whole;  // vesk's own directories, with all they hold (none of its files is so named)
  for (const std::string& path : paths) {
    if (path.ends_with("/vesk")) whole.push_back(path);
  }
  std::vector<std::string> single;
  for (const std::string& path : paths) {
    bool covered = false;
    for (const std::string& dir : whole) covered = covered || path_starts_with(path, dir);
    if (!covered) single.push_back(shell_quote_path(path));
  }
  std::vector<std::string> commands;
  if (!single.empty()) commands.push_back(format_text("{} {} {}", {prefix, owner, join_text(single, " ")}));
  for (const std::string& dir : whole) {
    commands.push_back(format_text("{} -R {} {}", {prefix, owner, shell_quote_path(dir)}));
  }
  return join_fixes(commands);
}

std::optional<std::string> state_root_give_back(const std::string& root) {
  const std::string home = env_text("HOME").value_or("");
  if (home.empty() || current_user_id() == 0) return std::nullopt;
  std::vector<std::string> owned;
  bool foreign = false;
  for (std::string dir = root; path_starts_with(dir, home) && !same_path(dir, home) && dir != containing_directory(dir);
       dir = containing_directory(dir)) {
    auto status = read_file_status(dir, /*follow_links=*/false);
    if (!status && status.error().kind == FileErrorKind::NotFound) continue;
    if (status && status->owner == current_user_id()) continue;
    foreign = foreign || status.has_value();
    owned.insert(owned.begin(), dir);
  }
  if (!foreign) return std::nullopt;
  return give_back_command(owned);
}

std::string describe_remedy(const UserFileExam& exam) {
  if (exam.foreign_home) return *exam.foreign_home;
  return format_text("Run `{}`.", {join_fixes(exam.fixes)});
}

std::optional<UserFileExam> examine_user_file(UserFile file, bool even_when_missing, bool with_notes) {
  const std::optional<std::string> user_dir = get_user_config_dir();
  if (!user_dir) return std::nullopt;
  UserFileExam exam;
  exam.path = join_path(*user_dir, file_name(file));
  const std::string home = env_text("HOME").value_or("");
  if (auto owner = foreign_base_owner(home)) exam.foreign_home = foreign_base_advice(home, *owner);
  auto status = read_file_status(exam.path, true);
  if (!status) {
    if (status.error().kind != FileErrorKind::NotFound) {
      exam.unreadable = status.error();
      note_owned_above(exam, home, exam.owned_by_others);
      add_fix(exam.fixes, readability_fix(exam, file));
    }
    if (exam.unreadable || !even_when_missing) return exam;
  }
  Judged judged{exam.writers, exam.owned_by_others, exam.fixes};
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
    auto dir_status = file_status(dir, true);
    if (!dir_status) continue;
    judge(dir, *dir_status, true, file, judged);
    if (with_notes) note_default_acl(dir, *dir_status, exam.notes);
  }
  // Another account's ownership is ended in one command, whatever else it needs.
  bool foreign_owner = false;
  for (const ForeignWrite& writer : exam.writers) foreign_owner = foreign_owner || writer.way == ForeignWrite::Way::Owner;
  if (foreign_owner) exam.fixes.insert(exam.fixes.begin(), give_back_command(exam.owned_by_others));

  if (file == UserFile::Trusted && !exam.owned_by_others.empty() && current_user_id() != 0 &&
      !check_directory_writable(*user_dir)) {
    for (const std::string& path : exam.owned_by_others) {
      if (!exam.unwritable_dir && is_directory(path) && path_starts_with(*user_dir, path)) exam.unwritable_dir = path;
    }
    if (exam.unwritable_dir) add_fix(exam.fixes, give_back_command(exam.owned_by_others));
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
    case ForeignWrite::Way::UnreadableAcl:
      return format_text("{} carries an ACL that vesk cannot read, so it cannot tell who can write it", {subject});
    case ForeignWrite::Way::Everyone:
    case ForeignWrite::Way::Group:
    case ForeignWrite::Way::UnlistedGroup:
    case ForeignWrite::Way::Account:
      break;
  }
  const std::string who = describe_writer(write.way, write.id);
  if (write.through_acl) return format_text("{} is writable through its ACL by {}", {subject, who});
  return format_text("{} is writable by {} (mode {})", {subject, who, mode_text(write.status.mode)});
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
  } else if (exam.unwritable_dir) {
    return escape_control_characters(format_text(
        "{} belongs to {}, so `vesk trust` cannot record a consent in {}. {}",
        {*exam.unwritable_dir, describe_account(file_status(*exam.unwritable_dir, true)->owner),
         containing_directory(exam.path), describe_remedy(exam)}));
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
  return format_text("{}, so {}. {}", {what, cost, describe_remedy(exam)});
}

UserFileReport report_user_files(const std::vector<UserFile>& files, bool with_notes) {
  UserFileReport report;
  for (UserFile file : files) {
    const std::optional<UserFileExam> exam = examine_user_file(file, file == UserFile::Trusted, with_notes);
    if (!exam) continue;
    if (auto fault = user_file_fault(*exam, file)) report.faults.push_back(std::move(*fault));
    // The files share their directories: a note on one is said once.
    for (const std::string& note : exam->notes) add_fix(report.notes, escape_control_characters(note));
  }
  return report;
}

}  // namespace vesk
