// A wait in a Qt test that always ends: a test whose timed steps lose their
// way (a dialog that never opened, a box nobody answers) fails with a message
// naming what was on top, and every open dialog is closed so that the run
// goes on. Construct it inside RunWithQt's body, where the application exists.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QSettings>
#include <QTimer>
#include <cstdlib>
#include <string>

#include "framework/window.h"
#include "framework/wnd.h"

namespace cardlark_test {

// The window remembers its size in the user's settings: the tests keep
// theirs in a folder of their own, so that neither the user's nor an earlier
// run's size reaches a test. Set once, before any window opens.
inline const QString kQtTestSettingsFolder = [] {
  // The handler below runs after this QString is destroyed (its destructor is
  // registered when its initialiser returns); the path it removes is a local
  // static made before the handler, so it outlives it.
  static const std::string path =
      (QDir::tempPath() +
       QString("/cardlark-qt-settings-%1").arg(QCoreApplication::applicationPid()))
          .toStdString();
  const QString folder = QString::fromStdString(path);
  QDir(folder).removeRecursively();
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder);
  std::atexit([] { QDir(QString::fromStdString(path)).removeRecursively(); });
  return folder;
}();

class QtWatchdog {
 public:
  explicit QtWatchdog(std::string what, int seconds = 60) : what_(std::move(what)) {
    timer_.setSingleShot(true);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      QWidget* top = QApplication::activeModalWidget();
      ADD_FAILURE() << what_ << " did not finish; on top: "
                    << (top ? top->metaObject()->className() : "nothing") << " \""
                    << (top ? top->windowTitle().toStdString() : "") << "\"";
      CloseEverything();
    });
    timer_.start(seconds * 1000);
  }

 private:
  // Closes the innermost dialog, then looks again until none is left.
  void CloseEverything() {
    QTimer::singleShot(50, &timer_, [this] {
      auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      if (QWidget* popup = QApplication::activePopupWidget()) {
        popup->close();
      } else if (dialog &&
                 (qobject_cast<QMessageBox*>(dialog) || qobject_cast<QFileDialog*>(dialog))) {
        dialog->done(QDialog::Rejected);
      } else if (HWND h = cardlark::ActiveModalWindow()) {
        SendMessageA(h, WM_COMMAND, IDCANCEL, 0);
      } else {
        return;
      }
      CloseEverything();
    });
  }

  std::string what_;
  QTimer timer_;
};

}  // namespace cardlark_test
