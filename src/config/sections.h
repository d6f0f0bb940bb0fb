// Section files: where a section's `file` points, and reading its body under rules
// that keep each layer inside its own directory.
#pragma once

#include <string>
#include <string_view>

#include "config/records.h"
#include "platform/result.h"

namespace vesk {

// Largest section body that is read.
inline constexpr std::size_t kMaxSectionBytes = 1048576;

// The base joined with a relative path text, refusing (lexically, without the disk)
// an absolute text or one whose `..` components climb above the base. The error
// is the refused text itself.
Result<std::string> join_contained_path(std::string_view base, std::string_view text);

// The path of a section's file: below the user configuration directory for a user
// section, below `repo_config_dir` (the repository's `.vesk`) otherwise.
Result<std::string> resolve_section_path(const Section& section, const std::string& repo_config_dir);

// Reads a section body from the path: read-only and non-blocking, optionally
// refusing a final symbolic link; regular files of at most 1 MiB of UTF-8 only.
Result<std::string> read_section_text(const Section& section, const std::string& path, bool refuse_final_link);

// Resolves and reads a section's body. A repository section must resolve, after
// every link, to a file inside a `.vesk` directory that is not itself a link.
Result<std::string> read_section_file(const Section& section, const std::string& repo_config_dir);

}  // namespace vesk
