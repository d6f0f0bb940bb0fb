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
  // `vesk trust`; or, while other users can write the record or the directory holding
  // it, the `chmod` that takes their write permission away (then `vesk trust` when there
  // is no record yet), since until then the record trusts nothing and `vesk trust`
  // refuses to add to it.
  std::string remedy;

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
