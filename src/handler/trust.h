// Consent to run commands in a directory: the user's `trusted` record, one canonical
// path per line. Nothing in a repository can add to it.
#pragma once

#include <string>

#include "platform/result.h"
#include "platform/warnings.h"

namespace vesk {

// The trust test's answer: whether the directory is trusted, and when it is not, the
// command that would change that.
struct TrustAnswer {
  bool trusted = false;
  // Another account can write the record (or a directory that holds it), or it cannot be
  // read, or another account's directory keeps `vesk trust` from writing it: no directory
  // is trusted until that is mended.
  bool faulty = false;
  // Run where the directory is: `vesk trust`; or first, while others can write the record
  // or a directory holding it, or it cannot be read, the `chown` and `chmod` that end
  // that (then `vesk trust` unless the record names the directory already), since until
  // then the record trusts nothing and `vesk trust` refuses to add to it.
  std::string remedy;
  // The same from anywhere: the grant names the directory, as `(cd <dir> && vesk trust)`.
  std::string remedy_from_anywhere;
  // The directory asked about, resolved: the one that must be trusted.
  std::string directory;

  explicit operator bool() const { return trusted; }
};

// Trusted when the record holds the directory itself (never a parent of it). A record,
// or the directory holding it, writable by group or others trusts nothing and adds a
// warning that says so.
TrustAnswer is_directory_trusted(const std::string& cwd, Warnings& warnings);

// The same for the working directory; one that cannot be read is not trusted.
TrustAnswer is_working_directory_trusted(Warnings& warnings);

struct TrustRecording {
  bool newly_recorded = false;
  std::string path;  // the canonical path of the directory
};

// Adds the directory's canonical path to the record unless it is trusted already.
// Fails, writing nothing, when the trust test could not honour the line.
Result<TrustRecording> record_trusted_directory(const std::string& cwd);

}  // namespace vesk
