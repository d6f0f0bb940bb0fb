#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <utility>

#include "platform/text.h"

namespace vesk {
namespace {

std::string errno_text(int error_number) { return std::strerror(error_number); }

std::string format_error(const std::string& path, int error_number) { return path + ": " + errno_text(error_number); }

// A failure of an operation on `path`, named by it: "path: reason".
Status naming(const std::string& path, Status status) {
  if (!status) return fail(path + ": " + status.error());
  return status;
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

bool g_pretend_no_file_locks = false;

// An exclusive advisory lock on the open file, without waiting.
LockState lock_without_waiting(int fd) {
  if (g_pretend_no_file_locks) return LockState::Unsupported;
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    return errno == EWOULDBLOCK ? LockState::HeldElsewhere : LockState::Unsupported;
  }
  return LockState::Locked;
}

// True when `path` (a final link not followed) names the open file.
bool names_open_file(const std::string& path, int fd) {
  struct stat named;
  struct stat open;
  return ::lstat(path.c_str(), &named) == 0 && ::fstat(fd, &open) == 0 && named.st_dev == open.st_dev &&
         named.st_ino == open.st_ino;
}

// Opens for writing, creating the file when missing, but never through a final
// symbolic link: a link in the file's place is removed and the file made there instead,
// so no write lands in a file that a link (planted in a cloned repository, say) names.
// Only a link is removed, so a racing writer's new file stays.
int open_for_writing(const std::string& path, int flags, mode_t mode) {
  flags |= O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
  int fd = ::open(path.c_str(), flags, mode);
  if (fd >= 0 || errno != ELOOP) return fd;
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && ::unlink(path.c_str()) != 0) return -1;
  return ::open(path.c_str(), flags, mode);
}

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text(errno));
    }
    if (n == 0) return fail("write wrote nothing");
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Status truncate_to(int fd, std::size_t length) {
  while (::ftruncate(fd, static_cast<off_t>(length)) != 0) {
    if (errno != EINTR) return fail(errno_text(errno));
  }
  return {};
}

}  // namespace

std::string FileError::describe() const {
  switch (kind) {
    case FileErrorKind::NotFound:
    case FileErrorKind::Io:
      return errno_text(error_number);
    case FileErrorKind::IsLink:
      return "it is a symbolic link";
    case FileErrorKind::NotRegular:
      return "it is not a regular file";
    case FileErrorKind::TooLarge:
      return "it is too large";
    case FileErrorKind::NotUtf8:
      return "the file is not valid UTF-8";
    case FileErrorKind::NotOwned:
      return "another account owns it";
  }
  return "unknown error";
}

std::expected<std::string, FileError> read_regular_file(const std::string& path, ReadOptions options) {
  int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  if (options.refuse_final_link) flags |= O_NOFOLLOW;
  Descriptor fd(::open(path.c_str(), flags));
  if (fd.get() < 0) {
    int e = errno;
    if (e == ENOENT || e == ENOTDIR) return std::unexpected(FileError{FileErrorKind::NotFound, e});
    if (e == ELOOP && options.refuse_final_link) return std::unexpected(FileError{FileErrorKind::IsLink, e});
    return std::unexpected(FileError{FileErrorKind::Io, e});
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(FileError{FileErrorKind::Io, errno});
  if (!S_ISREG(st.st_mode)) return std::unexpected(FileError{FileErrorKind::NotRegular, 0});
  if (options.own_only && st.st_uid != ::geteuid()) {
    return std::unexpected(FileError{FileErrorKind::NotOwned, 0, st.st_uid});
  }
  if (static_cast<std::uint64_t>(st.st_size) > options.max_bytes) {
    return std::unexpected(FileError{FileErrorKind::TooLarge, 0});
  }
  std::string data;
  // One byte of room beyond the size so that the end is seen without growing a large buffer.
  std::size_t expected = static_cast<std::size_t>(st.st_size);
  // Left uninitialised: read() fills it, and only the bytes read are kept.
  data.resize_and_overwrite(expected < options.max_bytes ? expected + 1 : expected,
                            [](char*, std::size_t size) { return size; });
  std::size_t used = 0;
  while (true) {
    if (used == data.size()) {
      // The file may have grown since fstat; read on, but never past the cap.
      if (data.size() > options.max_bytes) return std::unexpected(FileError{FileErrorKind::TooLarge, 0});
      data.resize(data.size() + 4096);
    }
    ssize_t n = ::read(fd.get(), data.data() + used, data.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(FileError{FileErrorKind::Io, errno});
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  data.resize(used);
  if (data.size() > options.max_bytes) return std::unexpected(FileError{FileErrorKind::TooLarge, 0});
  return data;
}

std::expected<void, FileError> read_regular_file_chunks(const std::string& path, std::size_t chunk_bytes,
                                                        const std::function<void(std::string_view)>& consume) {
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) {
    int e = errno;
    if (e == ENOENT || e == ENOTDIR) return std::unexpected(FileError{FileErrorKind::NotFound, e});
    return std::unexpected(FileError{FileErrorKind::Io, e});
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(FileError{FileErrorKind::Io, errno});
  if (!S_ISREG(st.st_mode)) return std::unexpected(FileError{FileErrorKind::NotRegular, 0});
  std::string buffer;
  buffer.resize_and_overwrite(chunk_bytes, [](char*, std::size_t size) { return size; });
  while (true) {
    ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(FileError{FileErrorKind::Io, errno});
    }
    if (n == 0) return {};
    consume(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
  }
}

std::optional<std::string> read_small_file(const std::string& path, std::size_t max_bytes) {
  auto data = read_regular_file(path, ReadOptions{max_bytes, false});
  if (!data) return std::nullopt;
  return std::move(*data);
}

std::expected<std::string, FileError> read_text_file(const std::string& path, ReadOptions options) {
  auto bytes = read_regular_file(path, options);
  if (bytes && !is_valid_utf8(*bytes)) return std::unexpected(FileError{FileErrorKind::NotUtf8, 0});
  return bytes;
}

namespace {

// Absent when the file was written; else why not, or that another account owns it.
struct WriteAt {
  Status status;
  bool not_owned = false;
};

WriteAt write_file_at(const std::string& path, std::string_view bytes, mode_t mode, bool own_only) {
  // Non-blocking open: a named pipe in the file's place fails instead of waiting for a reader.
  // The bytes overwrite the old ones in place and only a longer remainder is cut off:
  // truncating a file to zero first makes the file system free and reallocate its
  // blocks (and start writeback), which costs far more than these small files' writes.
  Descriptor fd(open_for_writing(path, O_WRONLY | O_NONBLOCK, mode));
  if (fd.get() < 0) return {fail(errno_text(errno))};
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return {fail(errno_text(errno))};
  if (own_only && st.st_uid != ::geteuid()) return {{}, true};
  if (auto written = write_all(fd.get(), bytes); !written) return {written};
  if (S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) > bytes.size() &&
      ::ftruncate(fd.get(), static_cast<off_t>(bytes.size())) != 0) {
    return {fail(errno_text(errno))};
  }
  return {};
}

Status write_new_file_at(const std::string& path, std::string_view bytes, std::optional<mode_t> exact_mode) {
  // Owner-only until the final bits are set, so no one else can open it meanwhile.
  mode_t create_mode = exact_mode ? 0600 : 0666;
  Descriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, create_mode));
  if (fd.get() < 0) return fail(errno_text(errno));
  if (auto written = write_all(fd.get(), bytes); !written) return written;
  if (exact_mode && ::fchmod(fd.get(), *exact_mode & 0777) != 0) return fail(errno_text(errno));
  return {};
}

}  // namespace

Status write_file(const std::string& path, std::string_view bytes, mode_t mode, bool own_only) {
  WriteAt written = write_file_at(path, bytes, mode, own_only);
  if (written.not_owned) return replace_file(path, bytes, containing_directory(path), mode);
  return naming(path, std::move(written.status));
}

Status write_new_file(const std::string& path, std::string_view bytes, std::optional<mode_t> exact_mode) {
  return naming(path, write_new_file_at(path, bytes, exact_mode));
}

namespace {

// Writes the bytes and, with exact_mode, sets exactly those permission bits.
Status fill_scratch_file(int fd, std::string_view bytes, std::optional<mode_t> exact_mode) {
  if (auto written = write_all(fd, bytes); !written) return written;
  if (!exact_mode) return {};
  while (::fchmod(fd, *exact_mode & 0777) != 0) {
    if (errno != EINTR) return fail(errno_text(errno));
  }
  return {};
}

// Gives the open unnamed file `fd` the name `name`. Linking through /proc needs no
// privilege; the empty-path form is for a system without /proc mounted.
bool link_unnamed_file(int fd, const std::string& name) {
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
  if (errno == EEXIST) return false;
  return ::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0;
}

// The scratch file written without a name (O_TMPFILE), locked, then linked at
// `scratch`: a writer killed during the write leaves nothing behind, and the name
// appears already locked. The open descriptor, or -1 when the file system or the kernel
// cannot do it, or anything else fails; the caller then takes the named road.
int write_unnamed_scratch(const std::string& dir, const std::string& scratch, std::string_view bytes,
                          std::optional<mode_t> exact_mode) {
  // Owner-only until the final bits are set, so no one else can open it meanwhile.
  const mode_t create_mode = exact_mode ? 0600 : 0666;
  Descriptor fd(::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, create_mode));
  if (fd.get() < 0) return -1;
  if (!fill_scratch_file(fd.get(), bytes, exact_mode)) return -1;
  (void)lock_without_waiting(fd.get());
  if (link_unnamed_file(fd.get(), scratch)) return fd.release();
  if (errno != EEXIST) return -1;
  // A name left by an earlier process that had this id, unless its lock is held: a
  // writer of the same id in another PID namespace is at work under it.
  if (try_lock_file(scratch).state == LockState::HeldElsewhere || ::unlink(scratch.c_str()) != 0) return -1;
  return link_unnamed_file(fd.get(), scratch) ? fd.release() : -1;
}

// The scratch file made under its name and locked before anything is written into it.
// The open descriptor, locked where the file system has locks.
Result<int> write_named_scratch(const std::string& scratch, std::string_view bytes, std::optional<mode_t> exact_mode) {
  const mode_t create_mode = exact_mode ? 0600 : 0666;
  for (int attempt = 1;; ++attempt) {
    Descriptor fd(open_for_writing(scratch, O_WRONLY, create_mode));
    if (fd.get() < 0) return fail(errno_text(errno));
    const LockState lock = lock_without_waiting(fd.get());
    if (lock == LockState::HeldElsewhere) {
      return fail("the scratch file " + scratch + " is being written by another process of the same id");
    }
    // A scan elsewhere took the name for a dead writer's before the lock was had: make it again.
    if (lock == LockState::Locked && !names_open_file(scratch, fd.get()) && attempt < 3) continue;
    Status written = truncate_to(fd.get(), 0);
    if (written) written = fill_scratch_file(fd.get(), bytes, exact_mode);
    if (!written) {
      ::unlink(scratch.c_str());
      return fail(written.error());
    }
    return fd.release();
  }
}

// The process id that completes a scratch name, when `name` is `prefix` and then digits.
std::optional<pid_t> scratch_owner(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix)) return std::nullopt;
  std::string_view digits = name.substr(prefix.size());
  if (digits.empty() || digits.size() > 9 || digits.front() == '0') return std::nullopt;
  pid_t pid = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    pid = pid * 10 + (c - '0');
  }
  return pid;
}

// Removes the scratch files of writers that were killed between their write and their
// rename: without this, each crash would leave one more copy behind for good (only a
// later process that happened to get the same id would reuse the name).
void remove_dead_writers_scratch(const std::string& dir, std::string_view prefix) {
  for (const LeftName& left : take_left_names(dir, prefix)) (void)::unlink(join_path(dir, left.name).c_str());
}

}  // namespace

std::vector<LeftName> take_left_names(const std::string& dir, std::string_view prefix, LeftNameOwners owners) {
  std::vector<LeftName> names;
  DIR* listing = ::opendir(dir.c_str());
  if (listing == nullptr) return names;
  while (struct dirent* entry = ::readdir(listing)) {
    auto owner = scratch_owner(entry->d_name, prefix);
    if (!owner) continue;
    // The lock says whether the owner still works under the name, wherever it runs: its
    // id may belong to another PID namespace, where no signal from here reaches it.
    const std::string path = join_path(dir, entry->d_name);
    LockAttempt attempt = try_lock_file(path);
    if (attempt.state == LockState::Locked && attempt.lock->holds(path)) {
      // An owner that never locks may still work under it: only a process of its id
      // that no longer exists here (or this process's own id) left it behind.
      if (owners == LeftNameOwners::MayHoldNoLock && *owner != ::getpid() &&
          !(::kill(*owner, 0) != 0 && errno == ESRCH)) {
        continue;
      }
      names.push_back({entry->d_name, std::move(attempt.lock)});
    } else if (attempt.state == LockState::Unsupported && *owner != ::getpid() && ::kill(*owner, 0) != 0 &&
               errno == ESRCH) {
      // No locks here: only a process that no longer exists is dead for sure; another
      // user's is alive.
      names.push_back({entry->d_name, std::nullopt});
    }
  }
  ::closedir(listing);
  return names;
}

Status replace_file(const std::string& path, std::string_view bytes, const std::string& scratch_dir,
                    std::optional<mode_t> exact_mode, std::string_view scratch_prefix) {
  remove_dead_writers_scratch(scratch_dir, scratch_prefix);
  // One scratch name per process: a process writes one file at a time.
  const std::string scratch = join_path(scratch_dir, std::string(scratch_prefix) + std::to_string(::getpid()));
  // Open, and so locked, until the rename: a scan elsewhere leaves the name alone.
  Descriptor fd(write_unnamed_scratch(scratch_dir, scratch, bytes, exact_mode));
  if (fd.get() < 0) {
    // Named by the file it was to replace: the scratch name means nothing to the reader.
    auto written = write_named_scratch(scratch, bytes, exact_mode);
    if (!written) return fail(path + ": " + written.error());
    fd.reset(*written);
  }
  if (::rename(scratch.c_str(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(scratch.c_str());
    return fail(format_error(path, e));
  }
  return {};
}

namespace {

Status pwrite_all(int fd, std::string_view bytes, off_t offset, std::size_t& written) {
  written = 0;
  while (written < bytes.size()) {
    ssize_t n = ::pwrite(fd, bytes.data() + written, bytes.size() - written, offset + static_cast<off_t>(written));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text(errno));
    }
    if (n == 0) return fail("write wrote nothing");
    written += static_cast<std::size_t>(n);
  }
  return {};
}

// Makes the file `length` bytes long without touching its first `old_length` bytes,
// taking the blocks the new length needs. The caller cuts the file back to
// `old_length` on failure.
Status take_room(int fd, std::size_t old_length, std::string_view bytes) {
  // A file-size limit would let the write stop midway (or end the process); check it
  // here, where failing costs nothing.
  struct rlimit limit;
  if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && bytes.size() > limit.rlim_cur) {
    return fail(errno_text(EFBIG));
  }
  if (bytes.size() <= old_length) return {};
  const off_t grow = static_cast<off_t>(bytes.size() - old_length);
  while (::fallocate(fd, 0, static_cast<off_t>(old_length), grow) != 0) {
    if (errno == EINTR) continue;
    if (errno != EOPNOTSUPP && errno != ENOSYS) return fail(errno_text(errno));
    // No preallocation on this file system: writing the new tail beyond the old end
    // takes the same blocks, and touches no old byte either.
    std::size_t written = 0;
    return pwrite_all(fd, bytes.substr(old_length), static_cast<off_t>(old_length), written);
  }
  return {};
}

}  // namespace

std::expected<void, InPlaceWriteError> rewrite_file_in_place(const std::string& path, std::string_view bytes) {
  Descriptor fd(::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) return std::unexpected(InPlaceWriteError{errno_text(errno), std::nullopt});
  // The old bytes, to put back if the new ones cannot all be written.
  std::string old;
  char buffer[65536];
  while (true) {
    ssize_t n = ::pread(fd.get(), buffer, sizeof buffer, static_cast<off_t>(old.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(InPlaceWriteError{errno_text(errno), std::nullopt});
    }
    if (n == 0) break;
    old.append(buffer, static_cast<std::size_t>(n));
  }

  if (auto room = take_room(fd.get(), old.size(), bytes); !room) {
    (void)truncate_to(fd.get(), old.size());
    return std::unexpected(InPlaceWriteError{room.error(), std::nullopt});
  }
  std::size_t written = 0;
  Status done = pwrite_all(fd.get(), bytes, 0, written);
  if (done && bytes.size() < old.size()) done = truncate_to(fd.get(), bytes.size());
  if (done) return {};

  // Put back what was overwritten, and the old length.
  std::size_t restored = 0;
  Status back = pwrite_all(fd.get(), std::string_view(old).substr(0, std::min(written, old.size())), 0, restored);
  if (back) back = truncate_to(fd.get(), old.size());
  if (!back) return std::unexpected(InPlaceWriteError{done.error(), back.error()});
  return std::unexpected(InPlaceWriteError{done.error(), std::nullopt});
}

Status append_to_file(const std::string& path, std::string_view bytes, mode_t mode) {
  Descriptor fd(open_for_writing(path, O_WRONLY | O_APPEND | O_NONBLOCK, mode));
  if (fd.get() < 0) return fail(format_error(path, errno));
  return naming(path, write_all(fd.get(), bytes));
}

Result<bool> create_exclusive(const std::string& path, std::string_view bytes, mode_t mode) {
  Descriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode));
  if (fd.get() < 0) {
    if (errno == EEXIST) return false;
    return fail(format_error(path, errno));
  }
  if (auto written = write_all(fd.get(), bytes); !written) return fail(path + ": " + written.error());
  return true;
}

Status make_directories(const std::string& path, mode_t mode) {
  if (path.empty()) return {};
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return fail(format_error(path, ENOTDIR));
  }
  std::string current;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t next = path.find('/', pos);
    if (next == std::string::npos) next = path.size();
    current = path.substr(0, next);
    pos = next + 1;
    if (current.empty()) continue;
    if (::mkdir(current.c_str(), mode) != 0 && errno != EEXIST) return fail(format_error(current, errno));
  }
  if (::stat(path.c_str(), &st) != 0) return fail(format_error(path, errno));
  if (!S_ISDIR(st.st_mode)) return fail(format_error(path, ENOTDIR));
  return {};
}

Status remove_file(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return fail(format_error(path, errno));
  return {};
}

namespace {

// Empties the open directory `fd` (closed here). Links are removed, never followed.
bool empty_directory(int fd) {
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return false;
  }
  bool ok = true;
  while (struct dirent* entry = ::readdir(dir)) {
    std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    if (::unlinkat(::dirfd(dir), entry->d_name, 0) == 0) continue;
    if (errno != EISDIR && errno != EPERM) {
      ok = false;
      continue;
    }
    int child = ::openat(::dirfd(dir), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child < 0 || !empty_directory(child) || ::unlinkat(::dirfd(dir), entry->d_name, AT_REMOVEDIR) != 0) {
      ok = false;
    }
  }
  ::closedir(dir);
  return ok;
}

}  // namespace

bool remove_tree(const std::string& path) {
  if (::unlink(path.c_str()) == 0) return true;
  if (errno == ENOENT) return false;
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  bool emptied = empty_directory(fd);
  return ::rmdir(path.c_str()) == 0 && emptied;
}

Status rename_file(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return fail(format_error(from, errno) + " (renaming it to " + to + ")");
  return {};
}

Status rename_without_replacing(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS) return fail(format_error(from, errno) + " (renaming it to " + to + ")");
  return rename_file(from, to);
}

Status set_file_mode(const std::string& path, mode_t mode) {
  if (::chmod(path.c_str(), mode & 07777) != 0) return fail(format_error(path, errno));
  return {};
}

std::optional<std::vector<std::string>> list_directory(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return std::nullopt;
  std::vector<std::string> names;
  while (struct dirent* entry = ::readdir(dir)) {
    std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  ::closedir(dir);
  return names;
}

std::optional<FileStatus> file_status(const std::string& path, bool follow_links) {
  auto status = read_file_status(path, follow_links);
  if (!status) return std::nullopt;
  return *status;
}

std::expected<FileStatus, FileError> read_file_status(const std::string& path, bool follow_links) {
  struct stat st;
  int rc = follow_links ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (rc != 0) {
    const int error = errno;
    return std::unexpected(FileError{error == ENOENT || error == ENOTDIR ? FileErrorKind::NotFound : FileErrorKind::Io,
                                     error});
  }
  FileStatus status;
  if (S_ISREG(st.st_mode)) {
    status.kind = FileKind::Regular;
  } else if (S_ISDIR(st.st_mode)) {
    status.kind = FileKind::Directory;
  } else if (S_ISLNK(st.st_mode)) {
    status.kind = FileKind::Link;
  }
  status.mode = st.st_mode & 07777;
  status.size = static_cast<std::uint64_t>(st.st_size);
  status.links = static_cast<std::uint64_t>(st.st_nlink);
  status.owner = st.st_uid;
  status.group = st.st_gid;
  status.device = static_cast<std::uint64_t>(st.st_dev);
  status.inode = static_cast<std::uint64_t>(st.st_ino);
  return status;
}

std::optional<AclWriters> parse_acl_writers(std::string_view bytes) {
  constexpr std::uint32_t kVersion = 2;
  constexpr std::uint16_t kUser = 0x02, kGroupObj = 0x04, kGroup = 0x08, kMask = 0x10;
  constexpr std::uint16_t kWrite = 0x02;
  auto le = [&](std::size_t at, std::size_t size) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < size; ++i) value |= std::uint32_t(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    return value;
  };
  if (bytes.size() < 4 || (bytes.size() - 4) % 8 != 0 || le(0, 4) != kVersion) return std::nullopt;
  bool masked = false;
  bool mask_writes = false;
  bool group_obj_writes = false;
  AclWriters writers;
  for (std::size_t at = 4; at < bytes.size(); at += 8) {
    const auto tag = static_cast<std::uint16_t>(le(at, 2));
    const bool writes = (le(at + 2, 2) & kWrite) != 0;
    const std::uint32_t id = le(at + 4, 4);
    if (tag == kMask) {
      masked = true;
      mask_writes = writes;
    } else if (tag == kGroupObj) {
      group_obj_writes = writes;
    } else if (tag == kUser && writes) {
      writers.users.push_back(static_cast<uid_t>(id));
    } else if (tag == kGroup && writes) {
      writers.groups.push_back(static_cast<gid_t>(id));
    }
  }
  // The mask caps every entry but the owner's and others'; without one there are no
  // named entries and the owning group's entry stands alone.
  writers.owning_group = group_obj_writes && (!masked || mask_writes);
  if (masked && !mask_writes) {
    writers.users.clear();
    writers.groups.clear();
  }
  return writers;
}

Result<std::optional<AclWriters>> read_acl_writers(const std::string& path, AclKind kind) {
  const char* name = kind == AclKind::Access ? "system.posix_acl_access" : "system.posix_acl_default";
  // An ACL of a few entries fits at once; a longer one is asked for its size first.
  std::string bytes(256, '\0');
  for (int attempt = 0; attempt < 3; ++attempt) {
    const ssize_t size = ::getxattr(path.c_str(), name, bytes.data(), bytes.size());
    if (size >= 0) {
      bytes.resize(static_cast<std::size_t>(size));
      auto writers = parse_acl_writers(bytes);
      if (!writers) return fail(format_text("{}: its ACL is not one vesk can read", {path}));
      return std::optional<AclWriters>(std::move(*writers));
    }
    const int error = errno;
    if (error == ENODATA || error == ENOTSUP) return std::optional<AclWriters>();
    if (error != ERANGE) return fail(path + ": " + errno_text(error));
    const ssize_t needed = ::getxattr(path.c_str(), name, nullptr, 0);
    if (needed < 0 || needed > 1048576) return fail(format_text("{}: its ACL cannot be read", {path}));
    bytes.assign(static_cast<std::size_t>(needed), '\0');
  }
  return fail(format_text("{}: its ACL cannot be read", {path}));
}

std::expected<void, FileError> check_file_readable(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    const int error = errno;
    return std::unexpected(FileError{error == ENOENT || error == ENOTDIR ? FileErrorKind::NotFound : FileErrorKind::Io,
                                     error});
  }
  ::close(fd);
  return {};
}

bool is_same_file(const std::string& a, const std::string& b) {
  struct stat first {};
  struct stat second {};
  return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

bool is_directory(const std::string& path) {
  auto status = file_status(path, /*follow_links=*/true);
  return status && status->kind == FileKind::Directory;
}

std::optional<std::string> read_link(const std::string& path) {
  std::string target(PATH_MAX, '\0');
  const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
  if (length < 0 || static_cast<std::size_t>(length) >= target.size()) return std::nullopt;
  target.resize(static_cast<std::size_t>(length));
  return target;
}

std::optional<ExecuteDenial> execute_denial(const std::string& path) {
  if (::access(path.c_str(), X_OK) == 0) return std::nullopt;
  struct statvfs fs;
  if (::statvfs(path.c_str(), &fs) == 0 && (fs.f_flag & ST_NOEXEC) != 0) return ExecuteDenial::NoexecMount;
  auto status = file_status(path, /*follow_links=*/true);
  if (!status || (status->mode & 0111) == 0) return ExecuteDenial::NoExecuteBit;
  return ExecuteDenial::NotForThisUser;
}

std::optional<std::string> mount_point_of(const std::string& path) {
  std::optional<std::string> at = canonical_path(path);
  if (!at) return std::nullopt;
  auto status = file_status(*at, /*follow_links=*/true);
  if (!status) return std::nullopt;
  for (;;) {
    std::string parent = containing_directory(*at);
    auto above = file_status(parent, /*follow_links=*/true);
    if (parent == *at || !above || above->device != status->device) return at;
    at = std::move(parent);
  }
}

Status check_directory_writable(const std::string& path) {
  std::string existing = path.empty() ? std::string(".") : path;
  while (!file_status(existing, /*follow_links=*/true)) {
    std::string parent = containing_directory(existing);
    if (parent == existing) break;
    existing = std::move(parent);
  }
  if (!is_directory(existing)) return fail(format_error(existing, ENOTDIR));
  if (::access(existing.c_str(), W_OK | X_OK) != 0) return fail(format_error(existing, errno));
  struct statvfs fs;
  if (::statvfs(existing.c_str(), &fs) == 0) {
    // Root may still use the blocks and inodes kept in reserve. A file system that
    // counts no blocks or inodes at all reports nothing here.
    const bool root = ::geteuid() == 0;
    const bool no_blocks = fs.f_blocks > 0 && (root ? fs.f_bfree : fs.f_bavail) == 0;
    const bool no_inodes = fs.f_files > 0 && (root ? fs.f_ffree : fs.f_favail) == 0;
    if (no_blocks || no_inodes) return fail(format_error(existing, ENOSPC));
  }
  return {};
}

std::optional<std::string> resolve_existing_links(const std::string& path) {
  std::error_code error;
  std::filesystem::path resolved = std::filesystem::weakly_canonical(path, error);
  if (error || resolved.empty()) return std::nullopt;
  return resolved.string();
}

std::optional<std::string> canonical_path(const std::string& path) {
  auto resolved = resolve_canonical_path(path);
  if (!resolved) return std::nullopt;
  return std::move(*resolved);
}

Result<std::string> resolve_canonical_path(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return fail(errno_text(errno));
  std::string out(resolved);
  std::free(resolved);
  return out;
}

std::string containing_directory(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string join_path(std::string_view base, std::string_view name) {
  if (name.starts_with('/') || base.empty()) return std::string(name);
  std::string out(base);
  if (!out.ends_with('/')) out.push_back('/');
  out.append(name);
  return out;
}

Result<FileLock> FileLock::acquire(const std::string& path, mode_t mode) {
  int fd = open_for_writing(path, O_RDWR, mode);
  if (fd < 0) return fail(format_error(path, errno));
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    int e = errno;
    ::close(fd);
    return fail(format_error(path, e));
  }
  return FileLock(fd);
}

LockAttempt try_lock_file(const std::string& path) {
  constexpr int flags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  // Read and write: a network file system lends an exclusive lock only to a writer.
  int fd = ::open(path.c_str(), O_RDWR | flags);
  if (fd < 0 && errno == EACCES) fd = ::open(path.c_str(), O_RDONLY | flags);
  if (fd < 0) return {errno == ENOENT ? LockState::Missing : LockState::Unsupported, std::nullopt};
  FileLock lock(fd);
  const LockState state = lock_without_waiting(fd);
  if (state != LockState::Locked) return {state, std::nullopt};
  return {state, std::move(lock)};
}

bool FileLock::holds(const std::string& path) const { return names_open_file(path, fd_); }

void pretend_file_locks_unsupported(bool pretend) { g_pretend_no_file_locks = pretend; }

FileLock::FileLock(FileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace vesk

namespace vesk {
namespace {

std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> parts;
  if (path.starts_with('/')) parts.push_back("/");
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t next = path.find('/', pos);
    if (next == std::string_view::npos) next = path.size();
    if (next > pos) parts.push_back(path.substr(pos, next - pos));
    pos = next + 1;
  }
  return parts;
}

}  // namespace

bool same_path(std::string_view a, std::string_view b) { return path_components(a) == path_components(b); }

bool path_starts_with(std::string_view path, std::string_view base) {
  auto whole = path_components(path);
  auto prefix = path_components(base);
  return prefix.size() <= whole.size() && std::equal(prefix.begin(), prefix.end(), whole.begin());
}

Status write_owner_only_file(const std::string& path, std::string_view bytes) {
  // A final link (a record kept among a user's dotfiles) is written through, as
  // opening the path would: the file it names is replaced, the link stays.
  const std::string target = canonical_path(path).value_or(path);
  return replace_file(target, bytes, containing_directory(target), 0600);
}

}  // namespace vesk
