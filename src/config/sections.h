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

// Reads a file of the repository's `.vesk` directory (`repo_config_dir`) that the
// repository controls: `.vesk` must not be a symbolic link, `path` must resolve, after
// every link, to a file inside it, and that file must be a regular UTF-8 file of at
// most `max_bytes`. Each message opens with `subject` ("section `s`", for example).
Result<std::string> read_repo_config_file(std::string_view subject, const std::string& repo_config_dir,
                                          const std::string& path, std::size_t max_bytes);

// Resolves and reads a section's body. A repository section must resolve, after
// every link, to a file inside a `.vesk` directory that is not itself a link.
Result<std::string> read_section_file(const Section& section, const std::string& repo_config_dir);

}  // namespace vesk
