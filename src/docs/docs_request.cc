/*
 * Turns the words after `docs` into a request and answers it from the page lookups.
 * parse_docs_args picks the kind, and run_docs_request dispatches on that kind to find_page,
 * search_pages or render_all_pages. The List kind falls through to print_docs_topics. The registry
 * is built on the first call to page_registry, and a bundled page that fails to load aborts the
 * process.
 */
#include "docs/docs_request.h"

#include <cstdlib>

#include "docs/bundled_pages.h"
#include "platform/stdio.h"
#include "platform/text.h"

namespace vesk {

Result<DocsRequest> parse_docs_args(const std::vector<std::string>& words) {
  using Kind = DocsRequest::Kind;
  // No words and a lone `list` both ask for the listing; `list` followed by anything else reaches
  // the final error.
  if (words.empty() || (words.size() == 1 && words[0] == "list")) return DocsRequest{Kind::List, {}};
  if (words.size() == 1) {
    if (words[0] == "--all" || words[0] == "-a") return DocsRequest{Kind::All, {}};
    if (words[0] == "search") return fail("docs search needs a query");
    // Any other single word is a topic, even a dash word such as `--help`.
    return DocsRequest{Kind::Topic, words[0]};
  }
  if (words[0] == "search") {
    // An empty query is accepted here; search_pages then matches every page.
    if (words.size() == 2) return DocsRequest{Kind::Search, words[1]};
    return fail("docs search takes one query");
  }
  return fail("docs takes a topic, or `search <query>`, or --all");
}

const std::vector<DocPage>& page_registry() {
  // The lambda runs once, as a function-local static initializer; every later call returns the
  // same vector.
  static const std::vector<DocPage> pages = [] {
    auto loaded = load_bundled_pages(bundled_page_sources());
    if (!loaded) {
      // The pages are fixed when the executable is built; this is a defect of the build.
      write_stderr(format_text("every bundled page parses: {}\n", {loaded.error()}));
      std::abort();
    }
    return std::move(*loaded);
  }();
  return pages;
}

Result<std::string> run_docs_request(const std::vector<DocPage>& pages, const DocsRequest& request) {
  switch (request.kind) {
    case DocsRequest::Kind::Topic: {
      const DocPage* page = find_page(pages, request.word);
      if (!page) return fail(format_text("no documentation topic {}", {request.word}));
      return page->body;
    }
    case DocsRequest::Kind::Search: {
      const std::vector<const DocPage*> found = search_pages(pages, request.word);
      if (found.empty()) return fail(format_text("no docs matching '{}'", {request.word}));
      return print_two_column_listing(found);
    }
    case DocsRequest::Kind::All:
      return render_all_pages(pages);
    case DocsRequest::Kind::List:
      break;
  }
  // List answers from page_registry(), not from the `pages` argument.
  return print_docs_topics();
}

std::string print_docs_topics() {
  std::vector<const DocPage*> all;
  for (const DocPage& page : page_registry()) all.push_back(&page);
  return "Topics (vesk docs <topic>):\n" + print_two_column_listing(all);
}

}  // namespace vesk
