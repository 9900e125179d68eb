#include <unistd.h>

#include <csignal>
#include <iostream>

#include "cli/cli.h"
#include "core/codecs.h"

namespace {

std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");

extern "C" void OnInterrupt(int) { interrupted.store(true); }

}  // namespace

int main(int argc, char** argv) {
  rastello::RegisterCodecs();
  // The first Ctrl-C lets the files in progress finish; a second one ends
  // the program at once.
  struct sigaction action = {};
  action.sa_handler = OnInterrupt;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);

  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return rastello::cli::RunCommandLine(args, std::cout, std::cerr, interrupted, ::isatty(STDERR_FILENO) == 1);
}
