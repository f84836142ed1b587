/*
 * Turns the active modal dialog's status text and bars into one terminal line, built by Render and
 * RenderCount. Follow writes it only when it differs from shown_, which holds the line last drawn.
 * Clear erases that line and empties shown_, so the next Follow draws again even if the dialog has
 * not changed.
 */
#include "cli/status_line.h"

#include <algorithm>

#include "platform/drivetable.h"
#include "res/resource.h"

namespace cardlark::cli {

std::string StatusLine::Render(const std::string& status, int low, int high, int pos) {
  constexpr int kWidth = 30;
  const long long span = static_cast<long long>(high) - low;
  // Widened before multiplying by 100. Position 50 in 0..200 gives 25, which fills 7 of the 30
  // cells; an empty or reversed range gives 0.
  long long done = span > 0 ? (static_cast<long long>(pos) - low) * 100 / span : 0;
  done = std::clamp(done, 0LL, 100LL);
  const int filled = static_cast<int>(done * kWidth / 100);
  return status + "  [" + std::string(static_cast<std::size_t>(filled), '#') +
         std::string(static_cast<std::size_t>(kWidth - filled), '.') + "] " + std::to_string(done) +
         "%";
}

std::string StatusLine::RenderCount(int total, int done) {
  constexpr int kWidth = 10;
  // A negative total must become 0 first: std::clamp requires a lower bound no greater than the
  // upper one.
  total = std::max(total, 0);
  done = std::clamp(done, 0, total);
  const int filled = total > 0 ? done * kWidth / total : 0;
  return "files [" + std::string(static_cast<std::size_t>(filled), '#') +
         std::string(static_cast<std::size_t>(kWidth - filled), '.') + "] " + std::to_string(done) +
         "/" + std::to_string(total);
}

void StatusLine::Follow() {
  const HWND dialog = ActiveModalWindow();
  const WindowData* data = dialog ? FindWindowData(dialog) : nullptr;
  if (data == nullptr) return;
  int statusId = 0;
  if (data->id == static_cast<int>(IDD_READING)) {
    statusId = IDC_STATUS;
  } else if (data->id == static_cast<int>(IDD_EXTRACTING)) {
    statusId = IDC_TEXT_STATUS;
  } else {
    return;
  }
  const WindowData* status = FindChild(dialog, statusId);
  const WindowData* bar = FindChild(dialog, IDC_PROGRESS);
  if (status == nullptr || bar == nullptr || !status->visible) return;
  const std::string text = ShowHostPaths(status->text);
  std::string line = bar->visible ? Render(text, bar->rangeLow, bar->rangeHigh, bar->pos) : text;
  // The Extracting dialog's "Files Read" bar: jobs done of the jobs selected.
  const WindowData* files =
      statusId == IDC_TEXT_STATUS ? FindChild(dialog, IDC_PROGRESS_FILES) : nullptr;
  if (files != nullptr && files->visible) line += "  " + RenderCount(files->rangeHigh, files->pos);
  if (line == shown_) return;
  // Back to the first column, then erase to the line's end, so a shorter line leaves no tail of a
  // longer one.
  out_ << "\r\033[K" << line << std::flush;
  shown_ = line;
}

void StatusLine::Clear() {
  if (shown_.empty()) return;
  out_ << "\r\033[K" << std::flush;
  shown_.clear();
}

}  // namespace cardlark::cli
