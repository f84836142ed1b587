// cardlark.exe: the windowed program on Windows. The system's own dialogs
// show the program; this file sees neither <windows.h> nor the system's
// window names (the native layer keeps them).
#include <iostream>

#include "app/vosk_cf_app.h"
#include "framework/win32/native_layer.h"
#include "framework/win32/win32_backend.h"

int main() {
  // A window program: --help and --version answer on the console it was
  // started from. Arguments come from the system in UTF-16, whatever the
  // code page.
  cardlark::win32::UseParentConsole();
  const std::vector<std::string> args = cardlark::win32::SystemCommandLine();
  if (const auto status =
          cardlark::AnswerWithoutWindow(args, /*haveDisplay=*/true, std::cout, std::cerr)) {
    return *status;
  }
  const auto layer = cardlark::win32::MakeSystemLayer();
  return cardlark::win32::RunWithNativeLayer(*layer, args, cardlark::RunCardlarkProgram);
}
