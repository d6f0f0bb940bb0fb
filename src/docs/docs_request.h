// `vesk docs`: what the words after `docs` ask for, and the text that answers it.
#pragma once

#include <string>
#include <vector>

#include "docs/pages.h"
#include "platform/result.h"

namespace vesk {

struct DocsRequest {
  enum class Kind { List, Topic, Search, All };
  Kind kind = Kind::List;
  std::string word;  // the topic or the query
};

Result<DocsRequest> parse_docs_args(const std::vector<std::string>& words);

// The pages compiled into the executable, loaded on first use.
const std::vector<DocPage>& page_registry();

// The text that answers a request (the topic list for `List`).
Result<std::string> run_docs_request(const std::vector<DocPage>& pages, const DocsRequest& request);

// "Topics (vesk docs <topic>):" and the listing of every page.
std::string print_docs_topics();

}  // namespace vesk
