#include <csignal>
#include <cstdint>

#include "cli/dispatch.h"
#include "platform/process.h"
#include "platform/stdio.h"
#include "platform/text.h"

int main(int argc, char** argv) {
  // A write into a pipe whose reader has gone must fail, not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  // An ignored SIGCHLD survives exec, and under it the kernel reaps every child itself:
  // no exit status of a handler, agent or gate could ever be read.
  std::signal(SIGCHLD, SIG_DFL);
  // Told to stop, vesk ends the child it is running, with its group, before it goes.
  vesk::install_stop_signal_handlers();

  // The program name is never read, so it need not be UTF-8: a vesk installed under such a
  // path still runs, and so do the git hook scripts that name that path.
  vesk::Args args;
  for (int i = 1; i < argc; ++i) {
    std::string arg(argv[i]);
    if (!vesk::is_valid_utf8(arg)) {
      vesk::print_error(vesk::format_text(
          "argument {} is not valid UTF-8; vesk takes every argument as UTF-8 text.",
          {std::to_string(i)}));
      return 1;
    }
    args.push_back(std::move(arg));
  }
  return static_cast<std::uint8_t>(vesk::dispatch_command(args));
}
