// The framework's own exceptions. The program throws none of its own; the
// framework's file class raises CFileException, and the message delivery
// (window.h, DeliverMessage) catches every CException, reports it with
// ReportError and ends the handler that raised it.
#pragma once

#include "framework/winuser.h"

class CException {
 public:
  virtual ~CException() = default;
  // Shows the error in a message box; returns the box's result.
  virtual int ReportError(UINT nType = MB_ICONEXCLAMATION) const = 0;
};
