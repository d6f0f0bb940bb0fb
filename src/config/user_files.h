// The files in the user configuration directory that decide what runs as the caller:
// the user layer (its `git` entries, `agents` and `github` workflows run commands),
// `handlers.yml` and the `trusted` record. Whoever can write one of them can run
// commands as the caller, so each is judged by who besides the caller may write it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"

namespace vesk {

enum class UserFile { Layer, Handlers, Trusted };

// A way another account can write a user file.
struct ForeignWrite {
  enum class Way {
    Owner,   // owned by an account other than the caller or root
    Others,  // writable by every account
    Group,   // writable by a group that the local account files show holds another account
  };
  Way way = Way::Owner;
  std::string path;         // the file, or a directory that holds it
  bool is_directory = false;
  FileStatus status;
};

// What the file system says of one user file.
struct UserFileExam {
  std::string path;                     // in the user configuration directory, as named there
  std::optional<FileStatus> status;     // links followed; none when missing or unexaminable
  std::optional<FileError> unreadable;  // present, but its status cannot be taken or it cannot be opened
  // Every way another account can write the file: the file a link resolves to, and the
  // directories below HOME that hold it, both where it is named and where it resolves.
  std::vector<ForeignWrite> writers;
  // Sentences on groups that can write it whose members the local files do not show.
  std::vector<std::string> untold;
  // The commands, in order, that end `writers` and make the file readable.
  std::vector<std::string> fixes;

  bool present() const { return status.has_value() || unreadable.has_value(); }
  // Whether the file itself (not a directory holding it) belongs to another account: its
  // mode is then for that account to narrow, and the message names the owner.
  bool owned_by_another() const {
    return !writers.empty() && writers.front().way == ForeignWrite::Way::Owner && !writers.front().is_directory;
  }
};

// None without a user configuration directory. Reads /etc/passwd and /etc/group only
// when a group can write something or a name is needed for a message. The directories
// of a missing file are judged only `even_when_missing`: for a file about to be written.
std::optional<UserFileExam> examine_user_file(UserFile file, bool even_when_missing = false);

// What a foreign write is, as a sentence without its final stop: "{path} is owned by
// {account}, another account that can write it", "{file} lies in {dir}, which is
// writable by other users (mode 0777)" and so on.
std::string describe_foreign_write(const ForeignWrite& write, const std::string& file);

// describe_foreign_write of the first writer, with control characters shown.
std::string describe_first_writer(const UserFileExam& exam);

// "cannot read {path}: {error}".
std::string describe_unreadable(const UserFileExam& exam);

// Adds a command to a list of fixes, unless it is there already.
void add_fix(std::vector<std::string>& fixes, std::string command);

// The fixes joined into one command line.
std::string join_fixes(const std::vector<std::string>& fixes);

// The sentence for `check` and `doctor` when another account can write the file or it
// cannot be read: what is wrong, what it costs and the command that ends it. None when
// the file is sound.
std::optional<std::string> user_file_fault(const UserFileExam& exam, UserFile file);

// The sentences of user_file_fault for the given files, in order, and the `untold`
// sentences of all of them.
struct UserFileReport {
  std::vector<std::string> faults;
  std::vector<std::string> untold;
};
UserFileReport report_user_files(const std::vector<UserFile>& files);

}  // namespace vesk
