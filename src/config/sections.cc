/*
 * Turns a section's `file` text into a path and reads its body, putting the section it concerns in
 * front of each error. A path is first joined lexically below the user config directory or the
 * repository's `.vesk`. A repository path is then canonicalized and must stay inside the canonical
 * `.vesk`, while a user path is read as joined. read_body does the bounded read and turns file
 * errors into messages. SectionReader caches both steps for one pass: locate keys by layer and
 * `file` text, and measure keys by the resulting source, so entries that reach one file share one
 * read and one error; read_again reloads bodies that were dropped over the budget.
 */
#include "config/sections.h"

#include <vector>

#include "config/layered.h"
#include "platform/files.h"
#include "platform/text.h"

namespace vesk {
namespace {

// The messages below lack their subject (what was being read, "section `s`" for
// example), which the public operations put in front.
std::unexpected<std::string> fail_about(std::string_view subject, std::string_view message) {
  return fail(std::string(subject).append(": ").append(message));
}

template <class T>
Result<T> with_subject(std::string_view subject, Result<T> result) {
  // On success the value passes through untouched; only an error gets the subject, as in "section
  // `s`: the path ../x.md leaves .vesk/".
  if (result) return result;
  return fail_about(subject, result.error());
}

// A clone chooses the names and paths these messages show: they are shown escaped.
std::string section_subject(const Section& section) {
  return format_text("section `{}`", {escape_control_characters(section.name)});
}

// A regular UTF-8 file of at most `max_bytes`, opened without blocking.
Result<std::string> read_body(const std::string& path, bool refuse_final_link, std::size_t max_bytes) {
  auto body = read_text_file(path, ReadOptions{max_bytes, refuse_final_link});
  if (!body) {
    // Two error kinds get their own wording; every other failure, invalid UTF-8 included, falls to
    // the default branch with the error's own description.
    switch (body.error().kind) {
      case FileErrorKind::NotRegular:
        return fail(format_text("{} is not a regular file", {escape_control_characters(path)}));
      case FileErrorKind::TooLarge:
        return fail(
            format_text("{} is larger than {} bytes", {escape_control_characters(path), std::to_string(max_bytes)}));
      default:
        return fail(format_text("cannot read {}: {}", {escape_control_characters(path), body.error().describe()}));
    }
  }
  return std::move(*body);
}

// Splits on '/' and drops empty parts, so leading, doubled and trailing slashes vanish: "d//x/"
// gives ["d", "x"] and "/r/.vesk" gives ["r", ".vesk"]. The "." and ".." parts are kept as they
// are.
std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    std::size_t slash = path.find('/');
    std::string_view part = path.substr(0, slash);
    if (!part.empty()) parts.push_back(part);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return parts;
}

// Compared by components, so that "/r/.vesk-other/x" is not inside "/r/.vesk".
bool is_inside(std::string_view path, std::string_view directory) {
  auto inner = path_components(path);
  auto outer = path_components(directory);
  // A path equal to the directory counts as inside it; the loop stops at the first differing
  // component, so ["r", ".vesk-other", "x"] against ["r", ".vesk"] fails at index 1.
  if (inner.size() < outer.size()) return false;
  for (std::size_t i = 0; i < outer.size(); ++i) {
    if (inner[i] != outer[i]) return false;
  }
  return true;
}

Result<std::string> section_path(const Section& section, const std::string& repo_config_dir) {
  std::string base;
  std::string_view label;
  if (section.user_scoped) {
    auto user_dir = get_user_config_dir();
    if (!user_dir) return fail("no user config directory. Set HOME.");
    base = std::move(*user_dir);
    label = "the user config directory";
  } else {
    base = repo_config_dir;
    label = ".vesk/";
  }
  auto joined = join_contained_path(base, section.file);
  // The error from join_contained_path is dropped; the message rebuilds the text from
  // section.file, escaped, and names the layer it would leave.
  if (!joined) return fail(format_text("the path {} leaves {}", {escape_control_characters(section.file), label}));
  return joined;
}

// The resolved path of a file of the repository's `.vesk` directory, once it is known
// to lie inside that directory, which must not be a link itself.
Result<std::string> contained_repo_path(const std::string& repo_config_dir, const std::string& path) {
  // A missing directory passes this check and fails below at resolve_canonical_path with "cannot
  // resolve".
  auto dir_status = file_status(repo_config_dir, false);
  if (dir_status && dir_status->kind == FileKind::Link) {
    return fail(format_text("{} is a symlink. vesk reads a repo section from a real directory in the repo.",
                            {repo_config_dir}));
  }
  // Both sides are canonicalized so that links and `..` in either are followed before the
  // component comparison; a file that does not exist fails here, before any read.
  auto real_dir = resolve_canonical_path(repo_config_dir);
  if (!real_dir) return fail(format_text("cannot resolve {}: {}", {repo_config_dir, real_dir.error()}));
  auto real_path = resolve_canonical_path(path);
  if (!real_path) {
    return fail(format_text("cannot resolve {}: {}", {escape_control_characters(path), real_path.error()}));
  }
  if (!is_inside(*real_path, *real_dir)) {
    return fail(format_text(
        "{} resolves to {}, outside {}. A repo section reads a file inside .vesk/ only, because a link can point "
        "at any file vesk can read.",
        {escape_control_characters(path), escape_control_characters(*real_path), *real_dir}));
  }
  return real_path;
}

// A section body without its trailing white space, held in memory of its own size.
Result<std::string> read_trimmed_body(const std::string& path, bool refuse_final_link) {
  auto body = read_body(path, refuse_final_link, kMaxSectionBytes);
  if (!body) return body;
  const std::size_t size = trim_end_white_space(*body).size();
  // When nothing was trimmed, the string that was read is returned as it is, without a copy.
  if (size == body->size()) return body;
  return body->substr(0, size);
}

// The path a section's body is read from, and whether a final link is refused there.
Result<std::pair<std::string, bool>> locate_section_file(const Section& section, const std::string& repo_config_dir) {
  auto path = section_path(section, repo_config_dir);
  if (!path) return fail(path.error());
  // The user's own directory is trusted, links and all.
  if (section.user_scoped) return std::pair{std::move(*path), false};
  auto real_path = contained_repo_path(repo_config_dir, *path);
  if (!real_path) return fail(real_path.error());
  // The canonical path ends in no link, so refusing a final link when it is opened means a link
  // put there after resolution is not followed.
  return std::pair{std::move(*real_path), true};
}

}  // namespace

Result<std::string> join_contained_path(std::string_view base, std::string_view text) {
  if (text.starts_with('/')) return fail(std::string(text));
  // depth counts the components below the base as they are walked: a name adds one, ".." removes
  // one and "." adds nothing. It may return to zero but never go below: "d/./.." goes 1, 1, 0 and
  // is joined, while "d/../../x.md" goes 1, 0, -1 and is refused at the second "..". Nothing is
  // folded: an accepted text is joined as written.
  long depth = 0;
  for (std::string_view part : path_components(text)) {
    if (part == ".") continue;
    if (part == "..") {
      if (--depth < 0) return fail(std::string(text));
    } else {
      ++depth;
    }
  }
  // An empty text yields the base itself rather than a join. A repository section with an empty
  // `file` therefore reaches `.vesk` itself and is later refused as not a regular file.
  if (text.empty()) return std::string(base);
  return join_path(base, text);
}

Result<std::string> resolve_section_path(const Section& section, const std::string& repo_config_dir) {
  return with_subject(section_subject(section), section_path(section, repo_config_dir));
}

// No containment check is made here: the path is read as given, under the size limit and the
// optional final-link refusal only.
Result<std::string> read_section_text(const Section& section, const std::string& path, bool refuse_final_link) {
  return with_subject(section_subject(section), read_body(path, refuse_final_link, kMaxSectionBytes));
}

Result<std::string> read_repo_config_file(std::string_view subject, const std::string& repo_config_dir,
                                          const std::string& path, std::size_t max_bytes) {
  // Containment is checked before any byte is read, and the resolved path is then read with a
  // final link refused.
  auto real_path = contained_repo_path(repo_config_dir, path);
  if (!real_path) return fail_about(subject, real_path.error());
  return with_subject(subject, read_body(*real_path, true, max_bytes));
}

Result<std::string> read_section_file(const Section& section, const std::string& repo_config_dir) {
  auto source = locate_section_file(section, repo_config_dir);
  if (!source) return fail_about(section_subject(section), source.error());
  return with_subject(section_subject(section), read_body(source->first, source->second, kMaxSectionBytes));
}

std::string frame_section(std::string_view name, std::string_view body) {
  // The body is trimmed here too, so an untrimmed body frames the same as its trimmed form.
  return format_text("[vesk:{}]\n{}", {name, trim_end_white_space(body)});
}

std::uint64_t framed_section_length(std::string_view name, std::uint64_t trimmed_body_size) {
  // "[vesk:]\n" is the frame without its name, 8 bytes. For the name "s" and a 3-byte body this
  // gives 8 + 1 + 3 = 12, the length of "[vesk:s]\n" plus the body.
  return std::string_view("[vesk:]\n").size() + name.size() + trimmed_body_size;
}

SectionReader::SectionReader(std::string repo_config_dir, std::size_t keep_bytes)
    : repo_config_dir_(std::move(repo_config_dir)), keep_bytes_(keep_bytes) {}

const Result<SectionReader::Source>& SectionReader::locate(const Section& section) {
  // The key is the layer and the raw `file` text, so "plain.md" and "./plain.md" are located
  // separately and meet again only in measured_. Errors are cached too, so a failed lookup is not
  // retried in the pass.
  auto key = std::pair{section.user_scoped, section.file};
  auto found = located_.find(key);
  if (found == located_.end()) {
    found = located_.emplace(std::move(key), locate_section_file(section, repo_config_dir_)).first;
  }
  // std::map keeps element references valid across later inserts, so this reference stays usable
  // while other sections are located.
  return found->second;
}

const Result<SectionText>& SectionReader::measure(const Source& source) {
  auto found = measured_.find(source);
  if (found != measured_.end()) return found->second;
  Result<SectionText> measured = [&]() -> Result<SectionText> {
    auto body = read_trimmed_body(source.first, source.second);
    if (!body) return fail(body.error());
    SectionText text{nullptr, body->size()};
    // kept_bytes_ grows only by sizes that fit, so it never exceeds keep_bytes_ and the
    // subtraction cannot wrap. With a budget of 12, a 10-byte body is kept and leaves 2; later
    // bodies of 8 or 3 bytes are only measured, with their size recorded and a null text.
    if (text.size <= keep_bytes_ - kept_bytes_) {
      kept_bytes_ += text.size;
      text.text = std::make_shared<const std::string>(std::move(*body));
    }
    return text;
  }();
  // A failed read is cached as well, so an unreadable file is not opened twice in the pass.
  return measured_.emplace(source, std::move(measured)).first->second;
}

Result<SectionText> SectionReader::read(const Section& section) {
  const Result<Source>& source = locate(section);
  // The cached messages lack a subject, so each call adds its own section's name: two entries
  // naming one missing file get "section `x`: ..." and "section `y`: ...".
  if (!source) return fail_about(section_subject(section), source.error());
  const Result<SectionText>& text = measure(*source);
  if (!text) return fail_about(section_subject(section), text.error());
  // The copy shares its text pointer with every other entry that reached this source.
  return *text;
}

std::shared_ptr<const std::string> SectionReader::read_again(const Section& section) {
  const Result<Source>& source = locate(section);
  // A section that was never read finds no measurement and gets null, though locate may still add
  // an entry for it.
  if (!source) return nullptr;
  auto measured = measured_.find(*source);
  if (measured == measured_.end() || !measured->second) return nullptr;
  SectionText& known = *measured->second;
  // A kept text, including one read again earlier, is returned without touching the disk. A source
  // in changed_ stays null for the reader's lifetime, even if the file returns to its measured
  // size.
  if (!known.text && !changed_.contains(*source)) {
    auto body = read_trimmed_body(source->first, source->second);
    // A file that changed since it was measured is left out.
    if (!body || body->size() != known.size) {
      changed_.insert(*source);
      return nullptr;
    }
    // The reread text is kept from now on without being counted in kept_bytes_.
    known.text = std::make_shared<const std::string>(std::move(*body));
  }
  return known.text;
}

}  // namespace vesk
