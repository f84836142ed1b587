// cardlark-cli: the program's dialogs from the command line.
#include <iostream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "platform/heap.h"
#include "platform/stopsignals.h"
#include "platform/terminal.h"

int main(int argc, char** argv) {
  // SIGINT and SIGTERM press "Cancel" in the running dialog instead of
  // killing the program midway through a file.
  cardlark::CatchStopSignals();
  cardlark::WriteStandardStreamsAsBytes();
  std::vector<std::string> args(argv + 1, argv + argc);
  return cardlark::cli::Run(args, std::cin, std::cout, std::cerr,
                            cardlark::StandardInputIsTerminal(),
                            cardlark::StandardErrorIsTerminal(), [] {
                              // A listing of many jobs builds megabytes of rows
                              // and texts; --version, --help and a usage error
                              // map nothing.
                              cardlark::MapHeapForShortRun(4u << 20);
                            });
}
