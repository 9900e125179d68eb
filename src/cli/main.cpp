#include <unistd.h>

#include <iostream>

#include "cli/cli.h"
#include "core/codecs.h"
#include "core/stop_signals.h"

namespace {

std::atomic<bool> interrupted{false};

}  // namespace

int main(int argc, char** argv) {
  rastello::RegisterCodecs();
  // The first Ctrl-C (or SIGTERM, SIGHUP) lets the files in progress finish;
  // a second one removes their temporary files and ends the program at once.
  rastello::InstallStopSignals(interrupted);

  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return rastello::cli::RunCommandLine(args, std::cout, std::cerr, interrupted, ::isatty(STDERR_FILENO) == 1);
}
