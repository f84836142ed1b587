// cardlark: the windowed program. Qt shows the dialogs; this file sees no Qt.
#include "app/vosk_cf_app.h"
#include "framework/qt/qt_backend.h"

int main(int argc, char** argv) {
  return cardlark::qt::RunWithQt(argc, argv, cardlark::RunCardlarkProgram);
}
