/*
 * Loads the documentation pages from their source texts and answers lookups over them.
 * load_bundled_pages splits each text with split_document_head, reads the metadata with
 * parse_frontmatter and the kind with parse_page_type, then sorts the pages by name. find_page and
 * search_pages return pointers into the vector they are given, so those pointers last only while
 * that vector is unchanged. render_all_pages and print_two_column_listing turn pages back into
 * text.
 */
#include "docs/pages.h"

#include <algorithm>
#include <array>

#include "config/records.h"
#include "platform/text.h"

namespace vesk {
namespace {

// Short names are all padded to this width, so their descriptions line up at offset 2 + 20 + 1 =
// 23.
constexpr std::size_t kMinListingWidth = 20;

// The opener's line break: its length at `at`, or nothing when the text goes on
// with something else.
std::optional<std::size_t> line_break_at(std::string_view text, std::size_t at) {
  // Text that ends right after the opener counts as a break of length 0; the closer loop then has
  // no lines to search, and the block fails as unclosed.
  if (at == text.size()) return 0;
  if (text[at] == '\n') return 1;
  // A '\r' not followed by '\n' is no break, so "---\rx" does not open a block.
  if (text.substr(at, 2) == "\r\n") return 2;
  return std::nullopt;
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

}  // namespace

std::string_view page_kind_name(std::optional<PageKind> kind) {
  if (!kind) return "untyped";
  switch (*kind) {
    case PageKind::Tutorial:
      return "tutorial";
    case PageKind::HowTo:
      return "how-to";
    case PageKind::Reference:
      return "reference";
    case PageKind::Explanation:
      return "explanation";
  }
  // Reached only for a value outside the four enumerators, which the switch does not name.
  return "untyped";
}

Result<DocumentHead> split_document_head(std::string_view text) {
  // The whole text is trimmed first, so blank lines or spaces before the opener are allowed and
  // any white space after the last line is gone.
  const std::string_view trimmed = trim_white_space(text);
  struct Form {
    std::string_view opener;
    std::string_view closer;
  };
  // The two openers differ in their first character, so at most one form can match a given text.
  const Form forms[] = {{"<!-- metadata", "-->"}, {"---", "---"}};
  for (const Form& form : forms) {
    if (!starts_with(trimmed, form.opener)) continue;
    const std::optional<std::size_t> line_break = line_break_at(trimmed, form.opener.size());
    if (!line_break) continue;
    // Example: for "---\r\na: 1", the break is 2 long and the metadata starts at offset 5.
    const std::size_t metadata_start = form.opener.size() + *line_break;
    // Lines are cut at '\n' only. End trimming drops a trailing '\r' and spaces before the
    // comparison, but leading spaces are kept, so " -->" is not a closer.
    for (std::size_t line_start = metadata_start; line_start < trimmed.size();) {
      std::size_t line_end = trimmed.find('\n', line_start);
      if (line_end == std::string_view::npos) line_end = trimmed.size();
      if (trim_end_white_space(trimmed.substr(line_start, line_end - line_start)) == form.closer) {
        // The min keeps body_start in range when the closer is the last line. The loop then skips
        // the blank lines after the closer, though only '\n' ones.
        std::size_t body_start = std::min(line_end + 1, trimmed.size());
        while (body_start < trimmed.size() && trimmed[body_start] == '\n') ++body_start;
        // The metadata runs from after the opener's break up to the closer line, so it keeps its
        // own last line break, as in "title: \"T\"\n".
        return DocumentHead{std::string(trimmed.substr(metadata_start, line_start - metadata_start)),
                            std::string(trimmed.substr(body_start))};
      }
      // On the last line, line_end equals the size, so line_start passes it and the loop ends.
      line_start = line_end + 1;
    }
    // An opener without its closer fails here rather than trying the other form, which could not
    // match this text anyway.
    return fail(format_text("the metadata block has no closing `{}` line", {form.closer}));
  }
  return fail("the page does not open with a metadata block (`<!-- metadata` or `---`)");
}

Result<DocFrontmatter> parse_frontmatter(std::string_view metadata) {
  constexpr std::array<std::string_view, 3> kKeys = {"title", "description", "type"};
  auto fields = read_text_fields(metadata, "DocFrontmatter", kKeys);
  if (!fields) return fail(fields.error());
  // The fields are taken by position, relying on them coming back in kKeys' order: title,
  // description, type.
  return DocFrontmatter{std::move((*fields)[0]), std::move((*fields)[1]), std::move((*fields)[2])};
}

Result<PageKind> parse_page_type(std::string_view text) {
  // Trimming and lower-casing let " Tutorial\n" and "HOW-TO" match, and the error message shows
  // the text in this trimmed, lowered form.
  const std::string type = to_ascii_lower(trim_white_space(text));
  if (type == "tutorial") return PageKind::Tutorial;
  if (type == "howto" || type == "guide" || type == "how-to" || type == "how_to" || type == "how-to-guide") {
    return PageKind::HowTo;
  }
  if (type == "reference") return PageKind::Reference;
  if (type == "explanation" || type == "discussion" || type == "background") return PageKind::Explanation;
  return fail(format_text("{} is not a Mobrelin type; use tutorial, how-to, reference, or explanation", {type}));
}

Result<std::vector<DocPage>> load_bundled_pages(const std::vector<PageSource>& sources) {
  std::vector<DocPage> pages;
  pages.reserve(sources.size());
  for (const PageSource& source : sources) {
    // Every failure below is prefixed with the source path, as in "docs/d.md: ...".
    auto at_fault = [&](const std::string& message) { return fail(format_text("{}: {}", {source.path, message})); };
    // With no '/', rfind gives npos, and npos + 1 wraps to 0, so the whole path becomes the name.
    // "docs/zeta.md" gives "zeta".
    std::string_view name = source.path.substr(source.path.rfind('/') + 1);
    if (name.ends_with(".md")) name.remove_suffix(3);
    auto head = split_document_head(source.text);
    if (!head) return at_fault(head.error());
    auto frontmatter = parse_frontmatter(head->metadata);
    if (!frontmatter) return at_fault(frontmatter.error());
    DocPage page;
    page.name = std::string(name);
    page.title = frontmatter->title && !frontmatter->title->empty() ? *frontmatter->title : page.name;
    page.description = frontmatter->description.value_or("");
    page.body = std::string(trim_white_space(head->body));
    // A page without `type` keeps an empty kind and renders as "untyped". A type that is present
    // but unknown fails the whole load.
    if (frontmatter->type) {
      auto kind = parse_page_type(*frontmatter->type);
      if (!kind) return at_fault(kind.error());
      page.kind = *kind;
    }
    pages.push_back(std::move(page));
  }
  // Byte order puts "alpha" before "alphabet" and capitals before lower case; stable_sort keeps
  // source order among equal names.
  std::stable_sort(pages.begin(), pages.end(), [](const DocPage& a, const DocPage& b) { return a.name < b.name; });
  return pages;
}

// Each stage scans every page before the next begins, so an exact name wins even when it also
// prefixes another name, as "alpha" does "alphabet".
const DocPage* find_page(const std::vector<DocPage>& pages, std::string_view word) {
  for (const DocPage& page : pages)
    if (page.name == word) return &page;
  const std::string lower = to_unicode_lower(word);
  for (const DocPage& page : pages)
    if (to_unicode_lower(page.name) == lower) return &page;
  for (const DocPage& page : pages)
    if (to_unicode_lower(page.title) == lower) return &page;
  const DocPage* only = nullptr;
  for (const DocPage& page : pages) {
    // A name counts if it starts with the word as given or with its lowered form. An empty word
    // prefixes every name, so with two or more pages it is ambiguous and gives null.
    if (!starts_with(page.name, word) && !starts_with(page.name, lower)) continue;
    if (only) return nullptr;  // ambiguous
    only = &page;
  }
  return only;
}

std::vector<const DocPage*> search_pages(const std::vector<DocPage>& pages, std::string_view query) {
  // Query and fields are lower-cased, not case-folded. An empty query is contained in every field,
  // so it returns every page.
  const std::string needle = to_unicode_lower(query);
  std::vector<const DocPage*> found;
  for (const DocPage& page : pages) {
    // The || stops at the first field that holds the query, so each page is pushed at most once.
    if (contains(to_unicode_lower(page.name), needle) || contains(to_unicode_lower(page.title), needle) ||
        contains(to_unicode_lower(page.description), needle) || contains(to_unicode_lower(page.body), needle)) {
      found.push_back(&page);
    }
  }
  return found;
}

std::string render_all_pages(const std::vector<DocPage>& pages) {
  std::string out;
  for (const DocPage& page : pages) {
    out += format_text("<!-- page: {} ({}) -->\n\n", {page.name, page_kind_name(page.kind)});
    // An empty body still leaves the blank line after the header and the two closing newlines,
    // which makes four newlines in a row.
    out += trim_end_white_space(page.body);
    out += "\n\n";
  }
  return out;
}

std::string print_two_column_listing(const std::vector<const DocPage*>& pages) {
  // With names of 5, 8 and 4 characters the width stays 20; a 22-character name raises it to 22
  // for every line.
  std::size_t width = kMinListingWidth;
  for (const DocPage* page : pages) width = std::max(width, page->name.size());
  std::string out;
  for (const DocPage* page : pages) {
    out += "  ";
    out += page->name;
    // This cannot underflow, since width is at least each name's size. The widest name gets no
    // padding, only the single blank that follows.
    out.append(width - page->name.size(), ' ');
    out += ' ';
    out += page->description;
    out += '\n';
  }
  return out;
}

}  // namespace vesk
