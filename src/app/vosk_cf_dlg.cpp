#include "app/vosk_cf_dlg.h"

#include <vector>

#include "app/about_dlg.h"
#include "platform/drivetable.h"
#include "res/resource.h"

namespace cardlark {

CString SelectedDriveText(CComboBox& list) {
  const int sel = static_cast<int>(list.SendMessage(CB_GETCURSEL, 0, 0));
  const int len = static_cast<int>(list.SendMessage(CB_GETLBTEXTLEN, static_cast<WPARAM>(sel), 0));
  // CB_ERR (-1) leaves a one-byte buffer that stays empty.
  std::vector<char> buf(static_cast<std::size_t>(std::max(len, -1) + 2), '\0');
  list.SendMessage(CB_GETLBTEXT, static_cast<WPARAM>(sel), reinterpret_cast<LPARAM>(buf.data()));
  buf.back() = '\0';
  return CString(buf.data());
}

}  // namespace cardlark

CVoskCFDlg::CVoskCFDlg(CWnd* pParent)
    : CDialog(IDD, pParent),
      m_pJobList(nullptr),
      m_nSortColumn(0),
      m_bSortAscending(true),
      m_hIcon(LoadIconResource(IDR_MAINFRAME)),
      m_cbSource(0),
      m_bMissingMarker(false),
      m_bRawDrive(false),
      m_bToFolder(false),
      m_bPrintList(false),
      m_bCardSource(false),
      m_bSourceUnreadable(false),
      m_nUnreadableSectors(0),
      m_nExtractUnreadableSectors(0),
      m_bAdvanced(false),
      m_bStartRawDrive(false),
      m_bStartMissingMarker(false) {
  m_header.Clear();
}

CVoskCFDlg::~CVoskCFDlg() { FreeJobList(); }

void CVoskCFDlg::DoDataExchange(CDataExchange* pDX) {
  CDialog::DoDataExchange(pDX);
  DDX_Control(pDX, IDC_PRINT_LIST, m_btnPrintList);
  DDX_Control(pDX, IDC_OUTPUT_FOLDER_TEXT, m_stcOutputFolder);
  DDX_Control(pDX, IDC_OPTION, m_btnOption);
  DDX_Control(pDX, IDC_ALL_IN_ONE, m_btnAllInOne);
  DDX_Control(pDX, IDC_CARD_VERSION, m_stcCardVersion);
  DDX_Control(pDX, IDC_WRITER_VERSION, m_stcWriterVersion);
  DDX_Control(pDX, IDC_LIST_JOBS, m_lstJobs);
  DDX_Control(pDX, IDC_COMBO_DEST, m_cmbDest);
  DDX_Control(pDX, IDC_COMBO_SOURCE, m_cmbSource);
}

// clang-format off
BEGIN_MESSAGE_MAP(CVoskCFDlg, CDialog)
  ON_WM_SYSCOMMAND()
  ON_WM_DESTROY()
  ON_WM_PAINT()
  ON_WM_QUERYDRAGICON()
  ON_CBN_SELCHANGE(IDC_COMBO_SOURCE, OnSelchangeSource)
  ON_CBN_SELCHANGE(IDC_COMBO_DEST, OnSelchangeDest)
  ON_CBN_DROPDOWN(IDC_COMBO_SOURCE, OnDropdownDrives)
  ON_CBN_DROPDOWN(IDC_COMBO_DEST, OnDropdownDrives)
  ON_WM_TIMER()
  ON_BN_CLICKED(IDC_OPTION, OnOption)
  ON_NOTIFY(LVN_COLUMNCLICK, IDC_LIST_JOBS, OnColumnClickJobs)
  ON_NOTIFY(NM_DBLCLK, IDC_LIST_JOBS, OnDblclkJobs)
  ON_BN_CLICKED(IDC_PRINT_LIST, OnPrintList)
  ON_BN_CLICKED(IDC_READ_SELECTED, OnReadSelected)
  ON_BN_CLICKED(IDC_ALL_IN_ONE, OnAllInOne)
END_MESSAGE_MAP()
// clang-format on

BOOL CVoskCFDlg::OnInitDialog() {
  CDialog::OnInitDialog();

  // The About item: in the system menu, and so in the window's context menu.
  if (CMenu* pSysMenu = GetSystemMenu(FALSE)) {
    CString strAboutMenu;
    strAboutMenu.LoadString(IDS_ABOUTBOX);
    if (!strAboutMenu.IsEmpty()) {
      pSysMenu->AppendMenu(MF_SEPARATOR);
      pSysMenu->AppendMenu(MF_STRING, IDM_ABOUTBOX, strAboutMenu);
    }
    CString strAdvancedMenu;
    strAdvancedMenu.LoadString(IDS_ADVANCED_OPTIONS);
    if (!strAdvancedMenu.IsEmpty())
      pSysMenu->AppendMenu(MF_STRING, IDM_ADVANCED_OPTIONS, strAdvancedMenu);
  }

  SetIcon(m_hIcon, TRUE);
  SetIcon(m_hIcon, FALSE);

  m_pJobList = nullptr;
  m_nSortColumn = 0;
  m_bSortAscending = true;

  m_stcOutputFolder.ShowWindow(SW_HIDE);
  m_bMissingMarker = false;
  m_bRawDrive = false;
  m_bToFolder = false;
  m_bPrintList = false;
  m_btnPrintList.ShowWindow(SW_HIDE);
  // The modes the command line asked for; they exclude each other.
  m_bRawDrive = m_bStartRawDrive;
  m_bMissingMarker = m_bStartMissingMarker && !m_bRawDrive;
  ShowAllInOneState();

  FillDriveLists();
  SetupJobColumns();
  // Nowhere to write but the source: the user's own folder for recovered
  // jobs takes the destination's place.
  if (m_strStartFolder.IsEmpty() && !m_strRecoveredJobsFolder.IsEmpty() &&
      m_cmbDest.GetCount() == 1) {
    static_cast<void>(OfferRecoveredJobsFolder());
  }
  // The drive the command line chose (a restart with administrator rights
  // names the drive it was for): the first scan reads it.
  if (!m_strStartSource.IsEmpty()) {
    const int entry = m_cmbSource.FindStringExact(-1, m_strStartSource);
    if (entry >= 0) {
      m_cmbSource.SetCurSel(entry);
      static_cast<void>(SelectDestinationOtherThan(m_strStartSource));
      m_bStartSourceSelected = true;
    }
  }
  if (!m_strStartFolder.IsEmpty()) {
    // What ShowOptionState shows for the option, without the caption: the
    // base caption is only taken at the first timer tick.
    m_bToFolder = true;
    m_strFolder = m_strStartFolder;
    m_cmbDest.EnableWindow(FALSE);
    m_stcOutputFolder.SetWindowText(m_strFolder);
    m_stcOutputFolder.ShowWindow(SW_SHOW);
    // The greyed destination list shows the folder's drive, which OK and
    // All-in-One compare with the source drive.
    const char drive[3] = {m_strFolder.GetString()[0], ':', '\0'};
    const int entry = m_cmbDest.FindStringExact(-1, drive);
    if (entry >= 0) m_cmbDest.SendMessage(CB_SETCURSEL, static_cast<WPARAM>(entry), 0);
  }

  SetTimer(1, 1, nullptr);
  return TRUE;
}

void CVoskCFDlg::FillDriveLists() {
  m_cmbSource.SendMessage(CB_RESETCONTENT, 0, 0);
  m_cmbDest.SendMessage(CB_RESETCONTENT, 0, 0);

  const DWORD mask = GetLogicalDrives();
  UINT type = 0;  // the type obtained last
  CString first;  // the entry the source list starts on
  for (int n = 0; n < 26; ++n) {
    // A letter without a root directory ends the walk after it is listed.
    if (type == DRIVE_NO_ROOT_DIR) break;
    if (!(mask & (1u << n))) continue;
    const char letter = static_cast<char>('A' + n);
    const char root[4] = {letter, ':', '\\', '\0'};
    type = GetDriveTypeA(root);
    if (type == DRIVE_UNKNOWN || type == DRIVE_REMOTE || type == DRIVE_CDROM ||
        type == DRIVE_RAMDISK) {
      continue;
    }
    const char text[3] = {letter, ':', '\0'};
    m_cmbSource.SendMessage(CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
    m_cmbDest.SendMessage(CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
    if (first.IsEmpty()) first = text;
  }

  if (m_cmbSource.SendMessage(CB_GETCOUNT, 0, 0) > 0) m_cmbSource.SendMessage(CB_SETCURSEL, 0, 0);
  if (m_cmbDest.SendMessage(CB_GETCOUNT, 0, 0) > 0) m_cmbDest.SendMessage(CB_SETCURSEL, 0, 0);
  // The same drive on both sides is refused by OK: the first choice offered
  // is one that can be written to.
  static_cast<void>(SelectDestinationOtherThan(first));
}

bool CVoskCFDlg::SelectDestinationOtherThan(const CString& source) {
  const int count = static_cast<int>(m_cmbDest.SendMessage(CB_GETCOUNT, 0, 0));
  for (int i = 0; i < count; ++i) {
    CString entry;
    m_cmbDest.GetLBText(i, entry);
    if (entry != source) {
      m_cmbDest.SendMessage(CB_SETCURSEL, static_cast<WPARAM>(i), 0);
      return true;
    }
  }
  return false;
}

bool CVoskCFDlg::OfferRecoveredJobsFolder() {
  std::string drivePath = cardlark::DriveTable::Instance().DrivePathOf(
      m_strRecoveredJobsFolder.str(), /*mapOutside=*/true);
  if (drivePath.empty()) return false;
  // "Y:\" is a drive's root: the option holds it as "Y:".
  while (drivePath.back() == '\\') drivePath.pop_back();
  // A folder outside every drive got a drive of its own: the lists name it.
  const char letter[3] = {drivePath[0], ':', '\0'};
  if (m_cmbDest.FindStringExact(-1, letter) < 0) FillDriveLists();
  m_strStartFolder = drivePath.c_str();
  m_strOfferedFolder = m_strStartFolder;
  return true;
}

namespace {
// Selects `entry` again in a refilled drive list. The entry of a drive that
// has gone stays listed while it is chosen, so that the job list beside it
// still says where its jobs came from; choosing it again tells the operator
// that the medium is missing.
void KeepDriveEntry(CComboBox& list, const CString& entry) {
  if (entry.IsEmpty()) return;
  int index = list.FindStringExact(-1, entry);
  if (index == CB_ERR) index = list.AddString(entry);
  list.SetCurSel(index);
}
}  // namespace

// Cards are inserted and removed while the program runs: the drive lists are
// read again whenever one of them opens, keeping what is chosen in both.
void CVoskCFDlg::OnDropdownDrives() {
  if (!cardlark::DriveTable::Instance().Refresh()) return;
  CString source;
  CString dest;
  m_cmbSource.GetLBText(m_cmbSource.GetCurSel(), source);
  m_cmbDest.GetLBText(m_cmbDest.GetCurSel(), dest);
  FillDriveLists();
  KeepDriveEntry(m_cmbSource, source);
  KeepDriveEntry(m_cmbDest, dest);
}

void CVoskCFDlg::FreeJobList() { cardlark::FreeBackupJobs(m_pJobList); }

void CVoskCFDlg::SetupJobColumns() {
  m_lstJobs.DeleteAllItems();
  for (int col = 4; col >= 0; --col) m_lstJobs.DeleteColumn(col);
  m_lstJobs.SetExtendedStyle(m_lstJobs.GetExtendedStyle() | LVS_EX_FULLROWSELECT);

  const UINT headings[5] = {IDS_JOB_NAME, IDS_DATE,
                            m_bMissingMarker ? IDS_MISSING_MARKER : IDS_JOB_DICTIONARY,
                            IDS_TIME_FILE, IDS_STROKES};
  for (int col = 0; col < 5; ++col) {
    CString heading;
    heading.LoadString(headings[col]);
    m_lstJobs.InsertColumn(col, heading, LVCFMT_CENTER, 0);
  }
  m_lstJobs.DeleteAllItems();

  SizeColumnToContentsAndHeading(0);
  for (int col = 1; col < 5; ++col) m_lstJobs.SetColumnWidth(col, LVSCW_AUTOSIZE_USEHEADER);
}

void CVoskCFDlg::OnSysCommand(UINT nID, LPARAM lParam) {
  if ((nID & 0xFFF0u) == IDM_ABOUTBOX) {
    CAboutDlg dlgAbout;
    dlgAbout.DoModal();
  } else if ((nID & 0xFFF0u) == IDM_ADVANCED_OPTIONS) {
    m_bAdvanced = true;
    ShowAllInOneState();
    OnOption();
  } else {
    CDialog::OnSysCommand(nID, lParam);
  }
}

void CVoskCFDlg::OnPaint() {
  if (IsIconic()) {
    CPaintDC dc(this);
    SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), 0);
    const int cxIcon = GetSystemMetrics(SM_CXICON);
    const int cyIcon = GetSystemMetrics(SM_CYICON);
    RECT rect;
    GetClientRect(&rect);
    const int x = (rect.right - rect.left - cxIcon + 1) / 2;
    const int y = (rect.bottom - rect.top - cyIcon + 1) / 2;
    dc.DrawIcon(x, y, m_hIcon);
  } else {
    CDialog::OnPaint();
  }
}

HCURSOR CVoskCFDlg::OnQueryDragIcon() { return static_cast<HCURSOR>(m_hIcon); }

void CVoskCFDlg::OnDestroy() {
  FreeJobList();
  CDialog::OnDestroy();
}

void CVoskCFDlg::OnSelchangeDest() { m_bDestChosen = true; }

void CVoskCFDlg::OnSelchangeSource() {
  m_stcWriterVersion.ShowWindow(SW_HIDE);
  m_stcCardVersion.ShowWindow(SW_HIDE);
  ScanSource(true);
}

void CVoskCFDlg::OnTimer(UINT_PTR nIDEvent) {
  KillTimer(1);
  GetWindowText(m_strBaseTitle);
  // A mode set from the command line shows in the caption as one set in
  // the Options dialog does.
  if (m_bRawDrive || m_bMissingMarker) ShowOptionState();
  ScanSource(false);
  CDialog::OnTimer(nIDEvent);
}
