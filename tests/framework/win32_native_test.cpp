// The native layer on the system itself (Windows, or Wine): the windows it
// makes from a frame and a control list, the state it shows read back with the
// system's own calls, input reported as the bridge's events (and its own
// changes never reported as input), its wake-ups and alarms, and the program
// started again through the shell's "runas" verb.
#include <windows.h>
// After <windows.h>:
#include <commctrl.h>
#include <gtest/gtest.h>
#include <shellapi.h>

#include <optional>
#include <string>
#include <vector>

#include "framework/win32/native_layer.h"
#include "platform/host_windows/wide.h"

namespace cardlark::win32 {
namespace {

// Writes down every event the layer reports.
class Recorder : public NativeEvents {
 public:
  std::vector<std::string> events;
  int wakes = 0, alarms = 0;

  void Command(NativeWindow, int id, bool fromKey) override {
    events.push_back("command " + std::to_string(id) + (fromKey ? " key" : ""));
  }
  void ComboPicked(NativeWindow, int id, int index) override {
    events.push_back("picked " + std::to_string(id) + " " + std::to_string(index));
  }
  void ComboOpening(NativeWindow, int id) override {
    events.push_back("opening " + std::to_string(id));
  }
  void TextEdited(NativeWindow, int id, const std::string& text) override {
    events.push_back("edited " + std::to_string(id) + " " + text);
  }
  void ListRowChanged(NativeWindow, int id, int row, bool selected, bool) override {
    events.push_back("row " + std::to_string(id) + " " + std::to_string(row) +
                     (selected ? " selected" : " unselected"));
  }
  void ListDoubleClicked(NativeWindow, int id) override {
    events.push_back("double " + std::to_string(id));
  }
  void ListColumnClicked(NativeWindow, int id, int column) override {
    events.push_back("column " + std::to_string(id) + " " + std::to_string(column));
  }
  void FocusTaken(NativeWindow, int) override {}
  void SystemCommand(NativeWindow, unsigned id) override {
    events.push_back("system " + std::to_string(id));
  }
  void Minimized(NativeWindow, bool) override {}
  void Resized(NativeWindow, int, int) override {}
  void Wake() override { ++wakes; }
  void Alarm() override { ++alarms; }
};

constexpr int kButton = 10, kEdit = 11, kCombo = 12, kList = 13, kBar = 14;

HWND H(NativeWindow w) { return reinterpret_cast<HWND>(w); }

std::wstring TextOf(HWND h) {
  wchar_t buf[256] = L"";
  GetWindowTextW(h, buf, 256);
  return buf;
}

class NativeLayerTest : public ::testing::Test {
 protected:
  NativeLayerTest() : layer_(MakeSystemLayer()) {
    layer_->SetEvents(&recorder_);
    DialogFrame frame;
    frame.caption = "Native test";
    frame.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
    frame.widthDu = 200;
    frame.heightDu = 120;
    frame.fontName = "MS Sans Serif";
    frame.pointSize = 8;
    dialog_ = layer_->CreateDialogFrame(frame);
  }
  ~NativeLayerTest() override {
    if (dialog_) layer_->DestroyDialog(dialog_);
    layer_->SetEvents(nullptr);
  }

  NativeWindow Add(const char* className, int id, const char* text, DWORD style, NativeRect r) {
    ControlPlacement p;
    p.className = className;
    p.id = id;
    p.text = text;
    p.style = WS_CHILD | WS_VISIBLE | style;
    p.rect = r;
    return layer_->CreateControl(dialog_, p);
  }

  // Runs the layer's loop until `done` answers true, with a deadline so a
  // fault fails the test instead of hanging it.
  void RunUntil(const std::function<bool()>& done) {
    const ULONGLONG deadline = GetTickCount64() + 5000;
    layer_->RunModalLoop(dialog_, [&] {
      if (GetTickCount64() > deadline) {
        ADD_FAILURE() << "the loop ran out of time";
        return true;
      }
      return done();
    });
  }

  Recorder recorder_;
  std::unique_ptr<NativeLayer> layer_;
  NativeWindow dialog_ = 0;
};

TEST_F(NativeLayerTest, FrameHasTheTemplatesCaptionAndClientSizeAndStaysHidden) {
  ASSERT_NE(dialog_, 0u);
  EXPECT_EQ(TextOf(H(dialog_)), L"Native test");
  EXPECT_FALSE(IsWindowVisible(H(dialog_)));
  int bx = 0, by = 0;
  layer_->DialogBaseUnits(dialog_, &bx, &by);
  EXPECT_GT(bx, 0);
  EXPECT_GT(by, bx);
  RECT client;
  GetClientRect(H(dialog_), &client);
  EXPECT_EQ(client.right, MulDiv(200, bx, 4));
  EXPECT_EQ(client.bottom, MulDiv(120, by, 8));
}

TEST_F(NativeLayerTest, ControlsSitAtTheirRectsInTemplateOrder) {
  struct Case {
    const char* className;
    int id;
    DWORD style;
    NativeRect rect;
  };
  const Case cases[] = {
      {"Button", kButton, WS_TABSTOP | BS_PUSHBUTTON, {10, 10, 85, 31}},
      {"Edit", kEdit, WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL, {10, 40, 200, 61}},
      {"ComboBox", kCombo, WS_TABSTOP | CBS_DROPDOWN | WS_VSCROLL, {10, 70, 80, 170}},
      {"SysListView32", kList, WS_TABSTOP | WS_BORDER | LVS_REPORT, {100, 70, 300, 170}},
      {"msctls_progress32", kBar, WS_BORDER, {10, 180, 300, 200}},
  };
  for (const Case& c : cases) ASSERT_NE(Add(c.className, c.id, "", c.style, c.rect), 0u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.className);
    HWND h = GetDlgItem(H(dialog_), c.id);
    ASSERT_NE(h, nullptr);
    wchar_t cls[64] = L"";
    GetClassNameW(h, cls, 64);
    EXPECT_EQ(lstrcmpiW(cls, std::wstring(c.className, c.className + strlen(c.className)).c_str()),
              0);
    RECT r;
    GetWindowRect(h, &r);
    MapWindowPoints(nullptr, H(dialog_), reinterpret_cast<POINT*>(&r), 2);
    EXPECT_EQ(r.left, c.rect.left);
    EXPECT_EQ(r.top, c.rect.top);
    EXPECT_EQ(r.right - r.left, c.rect.right - c.rect.left);
    if (std::string(c.className) != "ComboBox") {
      EXPECT_EQ(r.bottom, c.rect.bottom);
    }
    // A bordered edit or list has the sunken edge a dialog gives it.
    if (c.style & WS_BORDER && std::string(c.className) != "msctls_progress32") {
      EXPECT_NE(GetWindowLongW(h, GWL_EXSTYLE) & WS_EX_CLIENTEDGE, 0);
    }
  }
  // The tab order is the template order.
  HWND tab = GetNextDlgTabItem(H(dialog_), nullptr, FALSE);
  std::vector<int> order;
  for (int i = 0; i < 4 && tab; ++i) {
    order.push_back(GetDlgCtrlID(tab));
    tab = GetNextDlgTabItem(H(dialog_), tab, FALSE);
  }
  EXPECT_EQ(order, (std::vector<int>{kButton, kEdit, kCombo, kList}));
}

TEST_F(NativeLayerTest, StateSetIsWhatTheSystemShowsAndIsNotReportedAsInput) {
  NativeWindow edit = Add("Edit", kEdit, "", WS_BORDER, {10, 10, 200, 30});
  NativeWindow combo = Add("ComboBox", kCombo, "", CBS_DROPDOWN, {10, 40, 80, 140});
  NativeWindow list = Add("SysListView32", kList, "", LVS_REPORT, {10, 70, 300, 170});
  NativeWindow bar = Add("msctls_progress32", kBar, "", 0, {10, 180, 300, 200});

  layer_->SetText(edit,
                  "Gr\xC3\xB6\xC3\x9F"
                  "e");  // "Größe": UTF-8 in, UTF-16 shown
  EXPECT_EQ(TextOf(H(edit)), L"Gr\u00F6\u00DFe");

  layer_->SetComboItems(combo, {"C:", "E:", "A:"});
  layer_->SetComboSelection(combo, 1, "E:");
  EXPECT_EQ(SendMessageW(H(combo), CB_GETCOUNT, 0, 0), 3);
  EXPECT_EQ(SendMessageW(H(combo), CB_GETCURSEL, 0, 0), 1);
  wchar_t entry[8] = L"";
  SendMessageW(H(combo), CB_GETLBTEXT, 2, reinterpret_cast<LPARAM>(entry));
  EXPECT_STREQ(entry, L"A:") << "entries stay in the program's order";

  layer_->SetListColumns(list, {{"Job", LVCFMT_LEFT, 80}, {"Size", LVCFMT_RIGHT, 50}});
  layer_->SetListRowCount(list, 3);
  layer_->SetListCell(list, 2, 1, "42");
  layer_->SetListRowState(list, 2, true, true);
  EXPECT_EQ(SendMessageW(H(list), LVM_GETITEMCOUNT, 0, 0), 3);
  wchar_t cell[16] = L"";
  LVITEMW item{};
  item.iSubItem = 1;
  item.pszText = cell;
  item.cchTextMax = 16;
  SendMessageW(H(list), LVM_GETITEMTEXTW, 2, reinterpret_cast<LPARAM>(&item));
  EXPECT_STREQ(cell, L"42");
  EXPECT_EQ(SendMessageW(H(list), LVM_GETITEMSTATE, 2, LVIS_SELECTED), LVIS_SELECTED);
  layer_->SetListRowCount(list, 1);
  EXPECT_EQ(SendMessageW(H(list), LVM_GETITEMCOUNT, 0, 0), 1);

  layer_->SetProgress(bar, 0, 40, 30);
  EXPECT_EQ(SendMessageW(H(bar), PBM_GETPOS, 0, 0), 30);
  EXPECT_EQ(SendMessageW(H(bar), PBM_GETRANGE, FALSE, 0), 40);

  layer_->SetEnabled(edit, false);
  layer_->SetVisible(bar, false);
  EXPECT_FALSE(IsWindowEnabled(H(edit)));
  EXPECT_EQ(GetWindowLongW(H(bar), GWL_STYLE) & WS_VISIBLE, 0);

  EXPECT_TRUE(recorder_.events.empty()) << recorder_.events.front();

  // The same changes made by someone else are input.
  SetWindowTextW(H(edit), L"typed");
  LVITEMW select{};
  select.stateMask = LVIS_SELECTED;
  select.state = LVIS_SELECTED;
  SendMessageW(H(list), LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&select));
  EXPECT_EQ(recorder_.events, (std::vector<std::string>{"edited 11 typed", "row 13 0 selected"}));
}

TEST_F(NativeLayerTest, ClicksAndEscapeAreCommandsAndTheCloseBoxIsASystemCommand) {
  NativeWindow button = Add("Button", kButton, "Go", WS_TABSTOP | BS_PUSHBUTTON, {10, 10, 85, 31});
  Add("Button", IDCANCEL, "Cancel", WS_TABSTOP | BS_PUSHBUTTON, {100, 10, 175, 31});
  layer_->ShowDialog(dialog_);
  EXPECT_TRUE(IsWindowVisible(H(dialog_)));
  SendMessageW(H(button), BM_CLICK, 0, 0);
  PostMessageW(H(button), WM_KEYDOWN, VK_ESCAPE, 0);
  PostMessageW(H(dialog_), WM_SYSCOMMAND, SC_CLOSE, 0);
  RunUntil([&] { return recorder_.events.size() >= 3; });
  EXPECT_EQ(recorder_.events, (std::vector<std::string>{"command 10", "command 2 key",
                                                        "system " + std::to_string(SC_CLOSE)}));
}

TEST_F(NativeLayerTest, ARightClickInsideOpensTheSystemMenuAndItsChoiceIsASystemCommand) {
  layer_->ShowDialog(dialog_);
  layer_->SetSystemMenu(dialog_,
                        {{true, 0, ""}, {false, 0x0010, "About"}, {false, 0x0020, "Advanced"}});
  RECT client;
  GetClientRect(H(dialog_), &client);
  POINT at{client.right / 2, client.bottom / 2};
  ClientToScreen(H(dialog_), &at);
  // Waiting in the queue when the menu opens, its loop takes them: Up selects
  // the last item, Enter picks it. Without a menu they would reach the dialog.
  PostMessageW(H(dialog_), WM_KEYDOWN, VK_UP, 0);
  PostMessageW(H(dialog_), WM_KEYDOWN, VK_RETURN, 0);
  // A menu that does not take them is closed, so that the test fails rather
  // than waits.
  const UINT_PTR guard = SetTimer(nullptr, 0, 3000, [](HWND, UINT, UINT_PTR, DWORD) { EndMenu(); });
  SendMessageW(H(dialog_), WM_CONTEXTMENU, reinterpret_cast<WPARAM>(H(dialog_)),
               MAKELPARAM(at.x, at.y));
  KillTimer(nullptr, guard);
  RunUntil([&] { return !recorder_.events.empty(); });
  EXPECT_EQ(recorder_.events, (std::vector<std::string>{"system 32"}));
}

TEST_F(NativeLayerTest, WakeRequestsComeOnceAndAlarmsAfterTheirDelay) {
  layer_->ShowDialog(dialog_);
  layer_->RequestWake();
  layer_->RequestWake();
  RunUntil([&] { return recorder_.wakes > 0; });
  EXPECT_EQ(recorder_.wakes, 1);
  const std::uint64_t start = layer_->NowMs();
  layer_->SetAlarm(60);
  RunUntil([&] { return recorder_.alarms > 0; });
  EXPECT_GE(layer_->NowMs() - start, 50u);
  EXPECT_EQ(recorder_.wakes, 1) << "two requests before the answer give one wake-up";
  layer_->SetAlarm(30);
  layer_->CancelAlarm();
  layer_->RequestWake();
  RunUntil([&] { return recorder_.wakes > 1; });
  Sleep(60);
  layer_->RequestWake();
  RunUntil([&] { return recorder_.wakes > 2; });
  EXPECT_EQ(recorder_.alarms, 1) << "a cancelled alarm never rings";
}

// A restart as administrator starts this very program again: given this
// variable (the started program inherits it), the program writes its working
// folder and the arguments after its name (UTF-16, each ended by a zero)
// into the file it names, and ends, instead of running the tests.
constexpr wchar_t kArgumentsFile[] = L"CARDLARK_TEST_WRITE_ARGUMENTS_TO";

// What a started copy wrote, once it has (nothing after 60 s).
std::optional<std::vector<std::wstring>> WrittenWords(const std::wstring& file) {
  const ULONGLONG deadline = GetTickCount64() + 60000;
  while (GetFileAttributesW(file.c_str()) == INVALID_FILE_ATTRIBUTES) {
    if (GetTickCount64() > deadline) return std::nullopt;
    Sleep(50);
  }
  HANDLE h =
      CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  std::wstring data(GetFileSize(h, nullptr) / sizeof(wchar_t), L'\0');
  DWORD got = 0;
  const BOOL read =
      ReadFile(h, data.data(), static_cast<DWORD>(data.size() * sizeof(wchar_t)), &got, nullptr);
  CloseHandle(h);
  DeleteFileW(file.c_str());
  if (!read) return std::nullopt;
  std::vector<std::wstring> words;
  std::size_t from = 0;
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (data[i] != L'\0') continue;
    words.push_back(data.substr(from, i - from));
    from = i + 1;
  }
  return words;
}

// UAC itself is not there to be seen under Wine, where every program runs
// elevated and "runas" starts it at once; what is seen is the system
// starting the program's own file with every argument exactly as given, in
// this run's working folder.
TEST(NativeRestartTest, TheProgramStartsAgainWithItsArgumentsExactlyInTheSameFolder) {
  const auto layer = MakeSystemLayer();
  wchar_t temp[MAX_PATH + 1];
  ASSERT_GT(GetTempPathW(MAX_PATH + 1, temp), 0u);
  const std::wstring file =
      std::wstring(temp) + L"cardlark-restart-" + std::to_wstring(GetCurrentProcessId()) + L".bin";
  DeleteFileW(file.c_str());
  const std::vector<std::string> args = {"--drive",
                                         "E=C:\\My Cards\\card.img",
                                         "--output-folder",
                                         "C:\\Recovered Jobs\\",
                                         "say \"hi\"",
                                         "",
                                         "a\\\\\"b",
                                         "J\xC3\xB6"
                                         "b caf\xC3\xA9",
                                         "--source",
                                         "E:",
                                         "--recovery"};
  ASSERT_TRUE(SetEnvironmentVariableW(kArgumentsFile, file.c_str()));
  const ElevatedStart started = layer->StartAsAdministrator(0, args);
  SetEnvironmentVariableW(kArgumentsFile, nullptr);
  ASSERT_EQ(started, ElevatedStart::kStarted);

  const std::optional<std::vector<std::wstring>> written = WrittenWords(file);
  ASSERT_TRUE(written.has_value()) << "the program did not start";
  std::vector<std::wstring> expected;
  const DWORD need = GetCurrentDirectoryW(0, nullptr);
  std::wstring folder(need, L'\0');
  folder.resize(GetCurrentDirectoryW(need, folder.data()));
  expected.push_back(folder);
  for (const std::string& a : args) expected.push_back(host::Widen(a));
  EXPECT_EQ(*written, expected);
}

}  // namespace
}  // namespace cardlark::win32

int main(int argc, char** argv) {
  wchar_t file[MAX_PATH + 1];
  const DWORD named = GetEnvironmentVariableW(cardlark::win32::kArgumentsFile, file, MAX_PATH + 1);
  if (named > 0 && named <= MAX_PATH) {
    std::wstring data;
    const DWORD need = GetCurrentDirectoryW(0, nullptr);
    std::wstring folder(need, L'\0');
    folder.resize(GetCurrentDirectoryW(need, folder.data()));
    data += folder + L'\0';
    int count = 0;
    LPWSTR* words = CommandLineToArgvW(GetCommandLineW(), &count);
    for (int i = 1; words != nullptr && i < count; ++i) data += std::wstring(words[i]) + L'\0';
    LocalFree(words);
    // Written whole under another name first: the waiting test reads it
    // only once it is complete.
    const std::wstring part = std::wstring(file) + L".part";
    HANDLE h = CreateFileW(part.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 1;
    DWORD done = 0;
    WriteFile(h, data.data(), static_cast<DWORD>(data.size() * sizeof(wchar_t)), &done, nullptr);
    CloseHandle(h);
    return MoveFileW(part.c_str(), file) ? 0 : 1;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
