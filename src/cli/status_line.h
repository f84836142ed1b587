// The status line and progress bar that cardlark-cli shows on a terminal while
// a Reading or Extracting dialog runs: one line, redrawn in place.
#pragma once

#include <ostream>
#include <string>

#include "framework/window.h"

namespace cardlark::cli {

class StatusLine {
 public:
  explicit StatusLine(std::ostream& out) : out_(out) {}
  ~StatusLine() { Clear(); }
  StatusLine(const StatusLine&) = delete;
  StatusLine& operator=(const StatusLine&) = delete;

  // Redraws the line from the running dialog's status text and progress bar
  // when what it would show has changed.
  void Follow();
  // Erases the line (before a message box's text, and at the end).
  void Clear();

  // The line for a status text and a bar's range and position.
  static std::string Render(const std::string& status, int low, int high, int pos);
  // The jobs done of a "Files Read" bar ranging 0..total, as a short bar and
  // a count: "files [####......] 2/5".
  static std::string RenderCount(int total, int done);

 private:
  std::ostream& out_;
  std::string shown_;
};

}  // namespace cardlark::cli
