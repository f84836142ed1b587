// The framework's own exceptions. The program throws none of its own; the
// file class raises CFileException, and the dialog framework's message
// delivery (window.h, DeliverMessage) catches every CException, reports it
// with ReportError and ends the handler that raised it.
//
// The core has no windows: ReportError hands its text to the error reporter
// that the dialog framework installs (a message box with the application's
// title). Without one, the text goes to standard error.
#pragma once

#include "framework/core/messagebox.h"
#include "platform/win32.h"

class CException {
 public:
  virtual ~CException() = default;
  // Shows the error to the operator; returns the answer (IDOK and the like).
  virtual int ReportError(UINT nType = MB_ICONEXCLAMATION) const = 0;
};

namespace cardlark {

// Shows an error's text in a box of kind nType (MB_*) and returns the answer.
using ErrorReporter = int (*)(const char* text, UINT nType);

// Installs the reporter; returns the one installed before (null for none).
ErrorReporter InstallErrorReporter(ErrorReporter reporter);

// Reports text through the installed reporter and returns its answer. With
// none installed, writes the text and a line feed to standard error and
// returns 0.
int ReportErrorText(const char* text, UINT nType);

}  // namespace cardlark
