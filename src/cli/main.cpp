#include <atomic>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "cli/cli.h"
#include "cli/console_output.h"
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
  // a second one removes their temporary files and ends the program at once
  // with status 130.
  rastello::InstallStopSignals(interrupted);
  // A console is written in UTF-16, so its code page (left as the user had
  // it) does not matter; redirected output stays UTF-8.
  using rastello::cli::StandardStream;
  const std::unique_ptr<std::streambuf> outConsole = rastello::cli::ConsoleBufferFor(StandardStream::Output);
  const std::unique_ptr<std::streambuf> errConsole = rastello::cli::ConsoleBufferFor(StandardStream::Error);
  std::optional<std::ostream> outStream, errStream;
  if (outConsole) outStream.emplace(outConsole.get());
  if (errConsole) {
    errStream.emplace(errConsole.get());
    errStream->setf(std::ios::unitbuf);  // as std::cerr: each message at once
  }
  return rastello::cli::RunCommandLine(rastello::ProgramArguments(argc, argv), outStream ? *outStream : std::cout,
                                       errStream ? *errStream : std::cerr, interrupted, StderrIsTerminal());
}
