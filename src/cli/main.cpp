#include <atomic>
#include <cstdio>
#include <iostream>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "cli/cli.h"
#include "formats/registration.h"
#include "core/image.h"
#include "core/native_path.h"
#include "core/stop_signals.h"

namespace {

std::atomic<bool> interrupted{false};

bool StderrIsTerminal() {
#ifdef _WIN32
  return _isatty(_fileno(stderr)) != 0;
#else
  return ::isatty(STDERR_FILENO) == 1;
#endif
}

}  // namespace

int main(int argc, char** argv) {
  rastello::KeepPixelMemoryForReuse();
  rastello::RegisterCodecs();
  // The first Ctrl-C (or SIGTERM, SIGHUP) lets the files in progress finish;
  // a second one removes their temporary files and ends the program at once.
  rastello::InstallStopSignals(interrupted);
#ifdef _WIN32
  // Names and messages are UTF-8; a console shows them as such.
  SetConsoleOutputCP(CP_UTF8);
#endif
  return rastello::cli::RunCommandLine(rastello::ProgramArguments(argc, argv), std::cout, std::cerr, interrupted,
                                       StderrIsTerminal());
}
