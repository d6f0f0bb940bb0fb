// Section files: where a section's `file` points, and reading its body under rules
// that keep each layer inside its own directory.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>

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

// A section as a flush delivers it: "[vesk:<name>]", a line feed, and the body without
// its trailing white space.
std::string frame_section(std::string_view name, std::string_view body);
// The length of frame_section's text for a body already trimmed to `trimmed_body_size`
// bytes: what a section costs under the cap.
std::uint64_t framed_section_length(std::string_view name, std::uint64_t trimmed_body_size);

// A section body as a flush frames it: without its trailing white space.
struct SectionText {
  std::shared_ptr<const std::string> text;  // null when the pass did not keep it
  std::size_t size = 0;                     // bytes of the trimmed body
};

// Reads the section files of one pass over a configuration (a flush, a check) with the
// outcomes of read_section_file, but each file once. A repository can name one file
// from any number of entries, because a YAML alias repeats an entry for a few bytes:
// so each layer's `file` text is located once, each file it leads to is read once, and
// every entry that names it shares what was read.
class SectionReader {
 public:
  // Trimmed bodies stay in memory while the kept ones add up to at most `keep_bytes`;
  // the others are measured, dropped, and read again by `read_again`.
  SectionReader(std::string repo_config_dir, std::size_t keep_bytes);

  // read_section_file's outcome for the section, the body trimmed of trailing white space.
  Result<SectionText> read(const Section& section);

  // The trimmed body of a section that `read` measured and dropped, read again and kept
  // from then on. Null when it cannot be read now, or no longer has the measured size.
  std::shared_ptr<const std::string> read_again(const Section& section);

 private:
  // Where a located file is read: its path, and whether a final link is refused there.
  using Source = std::pair<std::string, bool>;

  // Messages in these maps lack their subject: entries of any name share them.
  const Result<Source>& locate(const Section& section);
  const Result<SectionText>& measure(const Source& source);

  std::string repo_config_dir_;
  std::size_t keep_bytes_;
  std::size_t kept_bytes_ = 0;
  std::map<std::pair<bool, std::string>, Result<Source>> located_;  // by layer and `file` text
  std::map<Source, Result<SectionText>> measured_;
  std::set<Source> changed_;  // dropped texts that could not be read again as measured
};

}  // namespace vesk
