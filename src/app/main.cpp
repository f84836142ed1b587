// cardlark: the windowed program. Qt shows the dialogs; this file sees no Qt.
#include <iostream>

#include "app/vosk_cf_app.h"
#include "framework/qt/qt_backend.h"

int main(int argc, char** argv) {
  // --help, --version and a missing display are answered before the toolkit
  // starts: without a display Qt would abort with its own plug-in error.
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (const auto status = cardlark::AnswerWithoutWindow(args, cardlark::WindowCanBeShown(args),
                                                        std::cout, std::cerr)) {
    return *status;
  }
  return cardlark::qt::RunWithQt(argc, argv, cardlark::RunCardlarkProgram);
}
