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
    Owner,          // owned by an account other than the caller or root
    Everyone,       // writable by every account
    Group,          // writable by a group that the local account files show holds another account
    UnlistedGroup,  // writable by a group whose members the local account files do not list
    Account,        // an ACL entry lets another account write it
    UnreadableAcl,  // it carries an ACL that cannot be read
  };
  Way way = Way::Owner;
  std::string path;         // the file, or a directory that holds it
  bool is_directory = false;
  FileStatus status;
  bool through_acl = false;  // granted by an entry of its access ACL, not by its mode
  unsigned id = 0;           // the group (Group, UnlistedGroup) or the account (Account)
};

// What the file system says of one user file.
struct UserFileExam {
  std::string path;                     // in the user configuration directory, as named there
  std::optional<FileStatus> status;     // links followed; none when missing or unexaminable
  std::optional<FileError> unreadable;  // present, but its status cannot be taken or it cannot be opened
  // Every way another account can write the file: the file a link resolves to, and the
  // directories below HOME that hold it, both where it is named and where it resolves.
  std::vector<ForeignWrite> writers;
  // The file and the directories below HOME that hold it that belong to another account
  // than the caller, root included (what an elevated run leaves): given back together.
  std::vector<std::string> owned_by_others;
  // Sentences on what is sound today but lets another account in later: a default ACL
  // on a directory that holds the file, which files made there inherit.
  std::vector<std::string> notes;
  // The commands, in order, that end `writers` and make the file readable.
  std::vector<std::string> fixes;
  // For `trusted`: the directory that would hold it belongs to another account and the
  // caller cannot write there, so `vesk trust` could not record a consent.
  std::optional<std::string> unwritable_dir;
  // Set when this process runs as root under another account's HOME: the advice that
  // takes the place of the fixes, which would take that account's files from it.
  std::optional<std::string> foreign_home;

  bool present() const { return status.has_value() || unreadable.has_value(); }
  // Whether the file itself (not a directory holding it) belongs to another account: its
  // mode is then for that account to narrow, and the message names the owner.
  bool owned_by_another() const {
    return !writers.empty() && writers.front().way == ForeignWrite::Way::Owner && !writers.front().is_directory;
  }
};

// None without a user configuration directory. Reads /etc/passwd and /etc/group only
// when a group can write something or a name is needed for a message, and an access ACL
// only when the mode lets the group write (the mask shows there). The directories of a
// missing file are judged only `even_when_missing`: for a file about to be written.
// `with_notes` reads the default ACLs of the directories too, for `doctor`.
std::optional<UserFileExam> examine_user_file(UserFile file, bool even_when_missing = false,
                                              bool with_notes = false);

// What ends the exam's faults, as a sentence: "Run `{fixes}`." or, as root under another
// account's HOME, the advice to run as that account.
std::string describe_remedy(const UserFileExam& exam);

// The command that gives the paths back to the caller: `sudo chown <you> <paths>`, with
// `-R` on vesk's own directories (named `vesk`), which covers what lies in them.
std::string give_back_command(const std::vector<std::string>& paths);

// What an elevated run left between HOME and the state root, owned by another account:
// the command that gives it back, or nothing when there is none. A hook makes the root
// with its parents at once, so what lies below a directory of another account's that
// cannot be searched was made with it, and is named too.
std::optional<std::string> state_root_give_back(const std::string& root);

// What a foreign write is, as a sentence without its final stop that says who can write:
// "{path} is owned by {account}, another account that can write it", "{file} lies in
// {dir}, which is writable by everyone (mode 0777)", "{path} is writable through its
// ACL by the group {group}, which holds {a}, {b}, {c} and 2 more" and so on.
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

// The sentences of user_file_fault for the given files, in order, and, `with_notes`, the
// `notes` of all of them.
struct UserFileReport {
  std::vector<std::string> faults;
  std::vector<std::string> notes;
};
UserFileReport report_user_files(const std::vector<UserFile>& files, bool with_notes = false);

}  // namespace vesk
