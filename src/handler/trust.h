// Consent to run commands in a directory: the user's `trusted` record, one canonical
// path per line. Nothing in a repository can add to it.
#pragma once

#include <string>

#include "platform/result.h"
#include "platform/warnings.h"

namespace vesk {

// True when the record holds the directory itself (never a parent of it). A record,
// or the directory holding it, writable by group or others trusts nothing and adds a
// warning that says so.
bool is_directory_trusted(const std::string& cwd, Warnings& warnings);

// The same for the working directory; one that cannot be read is not trusted.
bool is_working_directory_trusted(Warnings& warnings);

struct TrustRecording {
  bool newly_recorded = false;
  std::string path;  // the canonical path of the directory
};

// Adds the directory's canonical path to the record unless it is trusted already.
// Fails, writing nothing, when the trust test could not honour the line.
Result<TrustRecording> record_trusted_directory(const std::string& cwd);

}  // namespace vesk
