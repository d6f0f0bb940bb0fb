// File-system operations for every subsystem: bounded, non-blocking reads of small
// files, whole writes and appends, exclusive creation, directories, locks.
//
// A write, creation, removal or mode change that fails says which path it failed on:
// its error reads "<path>: <the system's reason>", so that every caller's message names
// the file without adding it again.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace vesk {

enum class FileErrorKind { NotFound, IsLink, NotRegular, TooLarge, NotUtf8, NotOwned, Io };

struct FileError {
  FileErrorKind kind = FileErrorKind::Io;
  int error_number = 0;  // errno for NotFound and Io
  uid_t owner = 0;       // the account that owns the file, for NotOwned

  // The operating system's text for errno, or a short description of the kind.
  std::string describe() const;
};

struct ReadOptions {
  std::size_t max_bytes = 1048576;
  bool refuse_final_link = false;  // open with O_NOFOLLOW: a final symbolic link is refused
  bool own_only = false;           // a file that another account owns is refused (NotOwned), unread
};

// Opens read-only and non-blocking (a named pipe or device never blocks), checks the
// open file is regular and at most max_bytes long, then reads it whole.
std::expected<std::string, FileError> read_regular_file(const std::string& path, ReadOptions options = {});

// Reads a regular file front to back through one reused buffer of `chunk_bytes`,
// handing each chunk to `consume`: one pass over a long file without holding it whole
// (fresh pages cost more than the reading). Opened like read_regular_file.
std::expected<void, FileError> read_regular_file_chunks(const std::string& path, std::size_t chunk_bytes,
                                                        const std::function<void(std::string_view)>& consume);

// For readers that treat any failure as absent.
std::optional<std::string> read_small_file(const std::string& path, std::size_t max_bytes = 1048576);

// A file read like read_regular_file that must hold UTF-8 text (NotUtf8 otherwise): the
// one way to read a small text file.
std::expected<std::string, FileError> read_text_file(const std::string& path, ReadOptions options = {});

// Creates or truncates, mode 0666 before the umask unless given, and writes all bytes.
// With `own_only`, a file that another account owns in that place is replaced (renamed
// over) by one of this account's, with exactly `mode`, and never written into.
// Writers never wait: a named pipe without a reader in the file's place is an error.
// Nor do they write through a final symbolic link: a link in the file's place is
// replaced by the file. (So do append_to_file, replace_file with its scratch file, and
// FileLock with its lock file.)
Status write_file(const std::string& path, std::string_view bytes, mode_t mode = 0666, bool own_only = false);

// Creates a file that must not exist yet (O_EXCL, so a link planted at the name is
// never followed) and writes all bytes. With exact_mode the file gets exactly those
// permission bits, whatever the umask; otherwise 0666 before the umask.
Status write_new_file(const std::string& path, std::string_view bytes,
                      std::optional<mode_t> exact_mode = std::nullopt);

// The name of a replacing write's scratch file, before the writer's process id.
inline constexpr std::string_view kScratchPrefix = ".vesk-write-";

// Replaces the file whole: the bytes go to a scratch file in `scratch_dir` (on the
// same file system), which is then renamed over `path`. Readers and racing writers see
// the old content or one whole new content, never a mix; a writer killed before the
// rename leaves `path` as it was. With exact_mode the file gets exactly those
// permission bits, whatever the umask; otherwise 0666 before the umask.
//
// The scratch file is written without a name where the file system allows it, and
// named `scratch_prefix` + this process's id only for the moment before the rename
// (for the whole write where it does not). The writer holds a lock on it until the
// rename, and such names that writers killed midway left behind (see take_left_names)
// are removed here first.
Status replace_file(const std::string& path, std::string_view bytes, const std::string& scratch_dir,
                    std::optional<mode_t> exact_mode = std::nullopt,
                    std::string_view scratch_prefix = kScratchPrefix);


// Why an in-place rewrite failed, and whether it left the file cut.
struct InPlaceWriteError {
  std::string reason;
  // Set when the old bytes could not be put back either (why): the file holds a mix.
  std::optional<std::string> left_cut;
};

// Rewrites the file's bytes in place, so every hard link to it sees the new content.
// The room for the new length is taken before the first old byte is overwritten: a
// full disk or a file-size limit fails with the old bytes whole. A write that fails
// after that puts the old bytes back. A final symbolic link is refused.
std::expected<void, InPlaceWriteError> rewrite_file_in_place(const std::string& path, std::string_view bytes);

// Appends the bytes with one write on an O_APPEND descriptor (retried on EINTR), so
// concurrent appenders never interleave inside a record. A missing file is created with
// `mode` before the umask.
Status append_to_file(const std::string& path, std::string_view bytes, mode_t mode = 0666);

// Exclusive creation of a file holding `bytes` (empty unless given): true when this
// call created it, false when the name was already taken. Of racing creators exactly
// one gets the name. A reader may meet the file before all its bytes are written, and a
// write that fails leaves the name taken with what was written. The file gets `mode`
// before the umask.
Result<bool> create_exclusive(const std::string& path, std::string_view bytes = {}, mode_t mode = 0666);

// Creates the directory and its missing parents, mode 0777 before the umask unless
// given; an existing directory is success.
Status make_directories(const std::string& path, mode_t mode = 0777);

// Removes one file (or symbolic link), with the system's error text on failure.
Status remove_file(const std::string& path);

// Removes a file, or a directory with everything in it; symbolic links are removed,
// never followed. True when everything is gone.
bool remove_tree(const std::string& path);

Status rename_file(const std::string& from, const std::string& to);
// Renames only when nothing has the name `to` (fails with EEXIST's text otherwise);
// where the file system cannot tell, renames as rename_file does.
Status rename_without_replacing(const std::string& from, const std::string& to);

// Sets the permission bits to exactly `mode`, whatever the umask (follows a final link).
Status set_file_mode(const std::string& path, mode_t mode);

// Entry names of a directory (without "." and ".."), unsorted; absent when it cannot be listed.
std::optional<std::vector<std::string>> list_directory(const std::string& path);

enum class FileKind { Regular, Directory, Link, Other };

struct FileStatus {
  FileKind kind = FileKind::Other;
  mode_t mode = 0;  // permission bits
  std::uint64_t size = 0;
  std::uint64_t links = 0;
  uid_t owner = 0;
  gid_t group = 0;
  std::uint64_t device = 0;  // the file system that holds it
  std::uint64_t inode = 0;   // with the device, which file it is
};

// Status of a path, following a final symbolic link or not; absent when it cannot be read.
std::optional<FileStatus> file_status(const std::string& path, bool follow_links);
// The same, with why it cannot be read: NotFound, or Io with the system's error.
std::expected<FileStatus, FileError> read_file_status(const std::string& path, bool follow_links);

// The accounts and groups a POSIX ACL (the `system.posix_acl_access` or
// `system.posix_acl_default` attribute) lets write, the mask applied. NFSv4 and CIFS
// ACLs are other attributes and are not read.
struct AclWriters {
  bool owning_group = false;  // the owning group's entry
  std::vector<uid_t> users;   // named users
  std::vector<gid_t> groups;  // named groups
};

enum class AclKind { Access, Default };

// The writers of the path's ACL (links followed): none when it carries no such ACL or
// the file system has none; an error text when the attribute cannot be read or parsed.
Result<std::optional<AclWriters>> read_acl_writers(const std::string& path, AclKind kind);

// The attribute's bytes decoded: little-endian, a u32 version (2), then 8-byte entries
// of a u16 tag, a u16 permission and a u32 id. None when the bytes are no such ACL.
std::optional<AclWriters> parse_acl_writers(std::string_view bytes);

// Whether this process can open the file for reading (a named pipe never blocks), with
// the system's error when it cannot; nothing is read.
std::expected<void, FileError> check_file_readable(const std::string& path);

// Why execve would refuse this process the file, as git judges a hook (access with
// X_OK, links followed): none when it may execute it.
enum class ExecuteDenial {
  NoExecuteBit,     // no execute bit at all
  NotForThisUser,   // execute bits, none of them for this process
  NoexecMount,      // the file system that holds it is mounted noexec
};
std::optional<ExecuteDenial> execute_denial(const std::string& path);

// The directory a noexec file system holding `path` is mounted on: the highest ancestor
// of the path's canonical form on the same device. Absent when it cannot be told.
std::optional<std::string> mount_point_of(const std::string& path);

// True when the path names a directory, links followed.
bool is_directory(const std::string& path);

// True when both paths lead to the same file (device and inode, links followed).
bool is_same_file(const std::string& a, const std::string& b);

// The text a symbolic link holds, as written; absent when the path is no link or it
// cannot be read.
std::optional<std::string> read_link(const std::string& path);

// Success when files can be created in the directory, or, while it does not exist
// yet, in the nearest ancestor that does (the directory is made with its parents on
// the first write). Fails with the reason: not a directory, no write permission, a
// read-only or full file system.
Status check_directory_writable(const std::string& path);

// The canonical absolute form of an existing path (all links resolved).
std::optional<std::string> canonical_path(const std::string& path);
// The same, with the system's error text when the path cannot be resolved.
Result<std::string> resolve_canonical_path(const std::string& path);

// The canonical form of the longest leading part of the path that exists, followed by
// the rest of the path: where the path leads once every existing link is resolved.
// Absent when not even the start can be resolved.
std::optional<std::string> resolve_existing_links(const std::string& path);

// Joins two paths with one "/"; an absolute second part replaces the first.
std::string join_path(std::string_view base, std::string_view name);

// The directory that holds the path: "." for a bare name, "/" for a top-level entry.
std::string containing_directory(const std::string& path);

// An exclusive advisory lock (flock) held until destruction. The kernel drops it when
// the holding process ends, however it ends, and its descriptor is not inherited across exec.
class FileLock {
 public:
  // Creates the lock file when missing (`mode` before the umask) and blocks until locked.
  static Result<FileLock> acquire(const std::string& path, mode_t mode = 0666);
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

  // True when `path` (a final link not followed) names the locked file: a rename moves
  // the lock along with the file.
  bool holds(const std::string& path) const;

 private:
  friend struct LockAttempt try_lock_file(const std::string& path);
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

enum class LockState {
  Locked,
  HeldElsewhere,  // a live process holds it, in whatever PID namespace
  Unsupported,    // no locks here (ENOLCK on some network homes), or the file cannot be opened to lock
  Missing,        // nothing has the name
};

struct LockAttempt {
  LockState state = LockState::Missing;
  std::optional<FileLock> lock;  // set when Locked
};

// Opens the existing file at `path` (a final symbolic link is not followed; nothing is
// created) and tries to lock it without waiting.
LockAttempt try_lock_file(const std::string& path);

// A name that a process left behind in a directory: `prefix` and then its process id.
struct LeftName {
  std::string name;
  std::optional<FileLock> lock;  // held on the file; absent where the file system has no locks
};

// The names in `dir` that are `prefix` and then a process id, whose owner no longer
// works under them: what a process killed midway left behind. An owner holds a lock on
// its file while it works, so a name counts when its lock can be had (and is then held
// for the caller). Only where the file system gives no locks does the id decide: the
// name counts when no process of that id runs, seen from here (not this process).
//
// With MayHoldNoLock (names that an older release makes without a lock), a name whose
// lock can be had counts only when no process of its id runs here, or the id is this
// process's own: the protective side wins where an owner might still be working.
enum class LeftNameOwners { HoldLocks, MayHoldNoLock };
std::vector<LeftName> take_left_names(const std::string& dir, std::string_view prefix,
                                      LeftNameOwners owners = LeftNameOwners::HoldLocks);

// For tests: lock attempts answer Unsupported, as on a file system without locks.
void pretend_file_locks_unsupported(bool pretend);

}  // namespace vesk

namespace vesk {

// Paths compared by component: the root counts as a component, empty components
// and a trailing "/" do not, so "/a//b/" and "/a/b" are the same path.
bool same_path(std::string_view a, std::string_view b);
// True when `path` is `base` or lies under it ("/repo/bin" under "/repo", "/repository" not).
bool path_starts_with(std::string_view path, std::string_view base);

// Replaces the file whole (a scratch file beside it, renamed over it) with exactly mode
// 0600, so a file that existed with a wider mode is narrowed too, and a writer killed
// midway leaves the old content. A final symbolic link is followed.
Status write_owner_only_file(const std::string& path, std::string_view bytes);

}  // namespace vesk
