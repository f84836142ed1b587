/*
 * Keeps a record for each window and control created, updates it on every setter, and mostly adds
 * a line to `calls`, so a test can check both the final state and the traffic that led to it.
 * Records are marked destroyed but never erased, so they can still be read after a dialog has
 * closed. The modal loop drives the backend through its event interface, taking wake-ups first,
 * then scripted input, then the alarm on a simulated clock. Questions to the operator return at
 * once with answers the test stored beforehand.
 */
#include "fake_native_layer.h"

#include <algorithm>

namespace cardlark::test {

// Searches in creation order, so the first of several controls with the same id is returned, even
// one already destroyed. 0 is free to mean none because handles start at 257.
NativeWindow FakeNativeLayer::Control(NativeWindow dialog, int id) const {
  for (NativeWindow w : created) {
    const Window& c = windows.at(w);
    if (!c.isDialog && c.parent == dialog && c.placement.id == id) return w;
  }
  return 0;
}

// Searches from the newest back and compares the present text, so a dialog renamed through SetText
// is found by its new caption only.
NativeWindow FakeNativeLayer::Dialog(const std::string& caption) const {
  for (auto it = created.rbegin(); it != created.rend(); ++it) {
    const Window& d = windows.at(*it);
    if (d.isDialog && !d.destroyed && d.text == caption) return *it;
  }
  return 0;
}

// rfind from position 0 is a starts-with test. Handles are logged in decimal, so the prefix
// "SetText 25" also counts calls for 257; a trailing space after the handle prevents that.
std::size_t FakeNativeLayer::CountCalls(const std::string& prefix) const {
  return static_cast<std::size_t>(std::count_if(
      calls.begin(), calls.end(), [&](const auto& c) { return c.rfind(prefix, 0) == 0; }));
}

NativeWindow FakeNativeLayer::CreateDialogFrame(const win32::DialogFrame& frame) {
  // Dialogs and controls share one counter, so a handle identifies a window of either kind.
  const NativeWindow h = ++next_;
  Window& w = windows[h];
  w.isDialog = true;
  w.parent = frame.owner;
  w.frame = frame;
  w.text = frame.caption;
  created.push_back(h);
  return h;
}

NativeWindow FakeNativeLayer::CreateControl(NativeWindow dialog, const win32::ControlPlacement& c) {
  const NativeWindow h = ++next_;
  Window& w = windows[h];
  w.parent = dialog;
  w.placement = c;
  // `placement` keeps the rectangle as created, while `rect` follows later moves.
  w.rect = c.rect;
  w.text = c.text;
  w.visible = (c.style & 0x10000000u) != 0;  // WS_VISIBLE
  w.enabled = (c.style & 0x08000000u) == 0;  // WS_DISABLED
  created.push_back(h);
  return h;
}

void FakeNativeLayer::MoveControl(NativeWindow control, const win32::NativeRect& rect) {
  W(control).rect = rect;
  calls.push_back("Move " + std::to_string(control));
}

void FakeNativeLayer::ShowDialog(NativeWindow dialog) {
  W(dialog).visible = true;
  calls.push_back("Show " + W(dialog).text);
}

// Marks the dialog and its controls. A dialog owned by this one also has it as parent, but is left
// alone and needs its own call.
void FakeNativeLayer::DestroyDialog(NativeWindow dialog) {
  for (auto& [h, w] : windows) {
    if (h == dialog || (!w.isDialog && w.parent == dialog)) w.destroyed = true;
  }
  calls.push_back("Destroy " + W(dialog).text);
}

void FakeNativeLayer::SetText(NativeWindow w, const std::string& text) {
  W(w).text = text;
  calls.push_back("SetText " + std::to_string(w) + " " + text);
}

void FakeNativeLayer::SetEnabled(NativeWindow w, bool enabled) {
  W(w).enabled = enabled;
  calls.push_back("SetEnabled " + std::to_string(w));
}

void FakeNativeLayer::SetVisible(NativeWindow w, bool visible) {
  W(w).visible = visible;
  calls.push_back("SetVisible " + std::to_string(w));
}

void FakeNativeLayer::SetMinimized(NativeWindow dialog, bool minimized) {
  W(dialog).minimized = minimized;
  calls.push_back("SetMinimized " + std::to_string(dialog));
}

void FakeNativeLayer::SetChecked(NativeWindow w, bool checked) {
  W(w).checked = checked;
  calls.push_back("SetChecked " + std::to_string(w));
}

void FakeNativeLayer::SetComboItems(NativeWindow combo, const std::vector<std::string>& items) {
  W(combo).items = items;
  // New items drop the selection, so the backend has to send it again after the list; the text is
  // left as it was.
  W(combo).curSel = -1;
  calls.push_back("SetComboItems " + std::to_string(combo));
}

void FakeNativeLayer::SetComboSelection(NativeWindow combo, int index, const std::string& text) {
  W(combo).curSel = index;
  W(combo).text = text;
  calls.push_back("SetComboSelection " + std::to_string(combo));
}

void FakeNativeLayer::SetListColumns(NativeWindow list,
                                     const std::vector<win32::NativeColumn>& columns) {
  Window& w = W(list);
  w.columns = columns;
  // Existing rows stay but lose their texts, and each gets one blank cell per new column, so cells
  // must be sent again after the columns.
  for (auto& row : w.cells) row.assign(columns.size(), std::string());
  calls.push_back("SetListColumns " + std::to_string(list));
}

void FakeNativeLayer::SetListExtendedStyle(NativeWindow list, std::uint32_t exStyle) {
  W(list).listExStyle = exStyle;
}

void FakeNativeLayer::SetListRowCount(NativeWindow list, int rows) {
  Window& w = W(list);
  // Rows that remain keep their texts, and only added ones are blank: going from 2 rows to 5 with
  // 3 columns adds three rows of three empty cells. Shrinking drops rows from the end.
  w.cells.resize(static_cast<std::size_t>(rows), std::vector<std::string>(w.columns.size()));
  w.rowState.resize(static_cast<std::size_t>(rows));
  calls.push_back("SetListRowCount " + std::to_string(rows));
}

void FakeNativeLayer::SetListCell(NativeWindow list, int row, int column, const std::string& text) {
  Window& w = W(list);
  EXPECT_LT(static_cast<std::size_t>(row), w.cells.size()) << "a cell past the rows";
  EXPECT_LT(static_cast<std::size_t>(column), w.columns.size()) << "a cell past the columns";
  // EXPECT_LT records a failure but carries on, so the bounds are tested again before the write. A
  // negative index turns into a huge unsigned value and is caught as well.
  if (static_cast<std::size_t>(row) >= w.cells.size() ||
      static_cast<std::size_t>(column) >= w.columns.size()) {
    return;
  }
  w.cells[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)] = text;
  calls.push_back("SetListCell " + std::to_string(row) + "," + std::to_string(column));
}

void FakeNativeLayer::SetListRowState(NativeWindow list, int row, bool selected, bool focused) {
  Window& w = W(list);
  // ASSERT_LT returns from the function when it fails, so the write below is never reached with a
  // bad row.
  ASSERT_LT(static_cast<std::size_t>(row), w.rowState.size());
  w.rowState[static_cast<std::size_t>(row)] = {selected, focused};
  calls.push_back("SetListRowState " + std::to_string(row));
}

void FakeNativeLayer::SetProgress(NativeWindow bar, int low, int high, int pos) {
  Window& w = W(bar);
  w.low = low;
  w.high = high;
  w.pos = pos;
  calls.push_back("SetProgress " + std::to_string(pos));
}

void FakeNativeLayer::SetIcon(NativeWindow w, const win32::NativeIcon& icon, bool big) {
  (big ? W(w).bigIcon : W(w).smallIcon) = icon.resourceId;
  calls.push_back(std::string("SetIcon ") + (big ? "big " : "small ") +
                  std::to_string(icon.pictures.size()));
}

void FakeNativeLayer::SetSystemMenu(NativeWindow dialog,
                                    const std::vector<win32::NativeMenuItem>& items) {
  W(dialog).menu = items;
  calls.push_back("SetSystemMenu " + std::to_string(items.size()));
}

// `ended` is asked before every turn, so a dialog that has already ended takes none. Each turn
// does one thing and starts over, which keeps wake-ups ahead of input and input ahead of the
// alarm.
void FakeNativeLayer::RunModalLoop(NativeWindow dialog, const std::function<bool()>& ended) {
  // Bounded: a backend that keeps asking for turns without end fails the test
  // instead of hanging it.
  for (int turns = 0; !ended(); ++turns) {
    if (turns > 100000) {
      ADD_FAILURE() << "the loop of " << W(dialog).text << " never ends";
      return;
    }
    if (wakeRequested_) {
      // Cleared before the call, so that a wake requested during Wake is kept for the next turn.
      wakeRequested_ = false;
      events_->Wake();
      continue;
    }
    // Takes the first entry for this caption that is ready; entries for other dialogs, or not yet
    // ready, stay in the script without blocking later ones.
    auto input = std::find_if(script.begin(), script.end(), [&](const Input& in) {
      return in.caption == W(dialog).text && (!in.ready || in.ready());
    });
    if (input != script.end()) {
      // The action is copied and its entry erased before it runs, because it may open a nested
      // loop that searches the same script.
      const auto act = input->act;
      script.erase(input);
      act(dialog);
      continue;
    }
    if (alarm_) {
      // Time jumps instead of passing: at 1000 an alarm of 30 ms moves the clock to 1030. The
      // alarm is cleared first so that the handler can set the next one.
      now += *alarm_;
      alarm_.reset();
      events_->Alarm();
      continue;
    }
    // With no wake, input or alarm left, nothing could end the dialog, so the test fails here
    // instead of waiting forever.
    ADD_FAILURE() << "the loop of " << W(dialog).text << " waits with nothing to come";
    return;
  }
}

int FakeNativeLayer::ShowMessageBox(NativeWindow owner, const std::string& text,
                                    const std::string& caption, std::uint32_t type,
                                    const std::vector<std::string>& labels) {
  messageBoxes.push_back(std::to_string(owner) + "|" + caption + "|" + text + "|" +
                         std::to_string(type));
  messageBoxLabels.push_back(labels);
  return messageBoxAnswer;
}

std::optional<std::string> FakeNativeLayer::ChooseFile(const win32::FileQuestion& question) {
  // Only the latest question is kept, so a test must look at it before the next one is asked.
  lastFileQuestion = question;
  return fileAnswer;
}

std::optional<std::string> FakeNativeLayer::BrowseForFolder(
    NativeWindow, const std::string&, const win32::FolderBrowserHooks& hooks) {
  // The start folder is asked for before any move. With moves "A" and "B", folderStatus ends as
  // the answer for "B" and "B" is returned; with no moves the result is empty.
  folderStart = hooks.opened();
  std::optional<std::string> last;
  for (const std::string& path : folderMoves) {
    folderStatus = hooks.moved(path);
    last = path;
  }
  return last;
}

}  // namespace cardlark::test
