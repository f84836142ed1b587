// cardlark-cli: the program's dialogs from the command line.
#include <iostream>
#include <string>
#include <vector>

#include "cli/cli.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // Questions are answered Cancel/No: the terminal check lives with the
  // operating-system layer and comes with the commands that ask questions.
  return cardlark::cli::Run(args, std::cin, std::cout, std::cerr, false);
}
