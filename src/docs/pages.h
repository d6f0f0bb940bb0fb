// The documentation pages compiled into the executable: their metadata, the registry
// built from them, and the lookups `vesk docs` answers with.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.h"

namespace vesk {

// The metadata block of one page. Keys other than these are ignored.
struct DocFrontmatter {
  std::optional<std::string> title;
  std::optional<std::string> description;
  std::optional<std::string> type;
};

enum class PageKind : std::uint8_t { Tutorial, HowTo, Reference, Explanation };

// "tutorial", "how-to", "reference", "explanation"; "untyped" for none.
std::string_view page_kind_name(std::optional<PageKind> kind);

struct DocPage {
  std::string name;
  std::string title;
  std::string description;
  std::string body;
  std::optional<PageKind> kind;
};

// One page as compiled in: its source path and its whole text.
struct PageSource {
  std::string_view path;
  std::string_view text;
};

struct DocumentHead {
  std::string metadata;
  std::string body;
};

// Separates the metadata block ("<!-- metadata" ... "-->" or "---" ... "---") from the body.
Result<DocumentHead> split_document_head(std::string_view text);

// Reads the metadata text as YAML: a mapping (or nothing) whose known keys hold text.
Result<DocFrontmatter> parse_frontmatter(std::string_view metadata);

Result<PageKind> parse_page_type(std::string_view text);

// The registry: every page, sorted by name (stable, byte order). An error names the
// path of the page at fault.
Result<std::vector<DocPage>> load_bundled_pages(const std::vector<PageSource>& sources);

// By exact name, then case-insensitive name, then case-insensitive title, then a
// prefix of exactly one name.
const DocPage* find_page(const std::vector<DocPage>& pages, std::string_view word);

// The pages, in registry order, whose name, title, description or body holds the
// query, ignoring case.
std::vector<const DocPage*> search_pages(const std::vector<DocPage>& pages, std::string_view query);

// Every page behind a "<!-- page: name (kind) -->" header, for an agent's context.
std::string render_all_pages(const std::vector<DocPage>& pages);

// One line per page: two blanks, the name padded to the widest (at least 20), a blank,
// the description.
std::string print_two_column_listing(const std::vector<const DocPage*>& pages);

}  // namespace vesk
