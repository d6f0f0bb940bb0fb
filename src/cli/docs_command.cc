// `vesk docs`: prints the page, the search hits or the topic list the words ask for.
#include "cli/commands.h"
#include "docs/docs_request.h"
#include "platform/exit_code.h"
#include "platform/stdio.h"
#include "platform/text.h"

namespace vesk {

int run_docs_command(const Args& args) {
  const std::vector<DocPage>& pages = page_registry();
  auto request = parse_docs_args(args);
  Result<std::string> answer = request ? run_docs_request(pages, *request) : fail(request.error());
  if (!answer) {
    print_error(format_text("{}\n{}", {answer.error(), print_docs_topics()}));
    return kExitFailed;
  }
  write_stdout(*answer);
  return kExitOk;
}

}  // namespace vesk
