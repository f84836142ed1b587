// The main window (template 102): the source and destination drive lists, the
// job list, the version labels and the commands. It owns the job list that
// the Reading dialog builds.
#pragma once

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "framework/afx.h"
#include "scan/backupheader.h"
#include "scan/backupjob.h"
#include "scan/sourcekind.h"

class CExtractDlg;

class CVoskCFDlg : public CDialog {
 public:
  enum { IDD = 102 };

  explicit CVoskCFDlg(CWnd* pParent = nullptr);
  ~CVoskCFDlg() override;

  CButton m_btnPrintList;      // 1024, "Print List", hidden
  CStatic m_stcOutputFolder;   // 1020, the output folder while that option is on
  CButton m_btnOption;         // 1012, "&Option"
  CButton m_btnAllInOne;       // 4, "&All-in-One", shown in advanced mode
  CStatic m_stcCardVersion;    // 1011, CF version label
  CStatic m_stcWriterVersion;  // 1010, writer version label
  CListCtrl m_lstJobs;         // 1001, the job list
  CComboBox m_cmbDest;         // 1003, destination drives
  CComboBox m_cmbSource;       // 1002, source drives
  BackupJob* m_pJobList;       // owned: every record of the last successful scan
  int m_nSortColumn;           // last clicked header column
  bool m_bSortAscending;       // toggled by header clicks
  HICON m_hIcon;               // icon 128
  CString m_strSource;         // path formed by the last scan that passed its source check
  ULONGLONG m_cbSource;        // size of the backup file the last scan matched (64-bit)
  BackupHeader m_header;       // header kept from the last successful scan, or zero
  CString m_strBaseTitle;      // the caption at the first timer tick
  CString m_strFolder;         // output folder chosen in the Options dialog
  bool m_bMissingMarker;       // the four options, adjacent, all off at start
  bool m_bRawDrive;
  bool m_bToFolder;
  bool m_bPrintList;
  bool m_bCardSource;  // the last scan matched "???Backup.BIN"
  // The last scan could not open its source, or the backup on it, for a
  // reason other than "not found", and said so.
  bool m_bSourceUnreadable;
  // ... because the system lets only administrators read the drive directly
  // and the program runs without their rights (Windows).
  bool m_bSourceNeedsAdministrator = false;
  // Sectors of the source that the last scan could not read and read as
  // zeros instead; 0 when every sector read.
  DWORD m_nUnreadableSectors;
  // The same for the last extraction (a raw volume's sectors read as zeros).
  DWORD m_nExtractUnreadableSectors;
  // Set before DoModal from the program's --output-folder (drive form, no
  // trailing backslash): the window opens with the Output Folder option on
  // and this folder, as the Options dialog leaves them after OK, and the
  // destination list on the folder's drive.
  CString m_strStartFolder;
  // Set before DoModal by the window program: the host folder offered for
  // recovered jobs ("~/Documents/Cardlark") when the destination list holds
  // no entry but the source's. The window then opens with the Output Folder
  // option on and this folder, which is made on first use only after the
  // operator says Yes. Empty: nothing is offered (the command line).
  CString m_strRecoveredJobsFolder;
  // The drive form of that folder once offered; empty while none is.
  CString m_strOfferedFolder;
  // The operator picked a destination entry: a source change leaves it be.
  bool m_bDestChosen = false;
  // The source list is on the drive of --source and the first scan has not
  // run yet.
  bool m_bStartSourceSelected = false;
  // A card job's files replace files of the same name instead of taking the
  // next free name (cardlark-cli extract --overwrite); off in the window.
  bool m_bOverwrite = false;
  // The card jobs the last extraction wrote under new names.
  struct RenamedJob {
    int row;           // the job's row (0-based)
    CString job;       // its name in the list
    CString nameUsed;  // the name its files got
  };
  std::vector<RenamedJob> m_renamedJobs;
  // The records whose jobs an extraction since the last scan wrote: their
  // rows keep the mark " (written)" until the next scan.
  std::set<const BackupJob*> m_writtenRecords;
  // Set before DoModal from the program's --advanced, --recovery and
  // --missing-marker: advanced mode (the Options dialog shows every switch,
  // the window shows All-in-One) and the two scan modes at start.
  bool m_bAdvanced;
  bool m_bStartRawDrive;
  bool m_bStartMissingMarker;
  // Set before DoModal from the program's --source ("E:"): the source list
  // opens on this drive, and the first scan reads it as a drive the operator
  // chose. Empty: the list opens on its first entry.
  CString m_strStartSource;
  // Set before DoModal by the window program: its own arguments, which a
  // restart with administrator rights is given again
  // (cardlark::AdministratorRestartArguments). Empty: none were given.
  std::vector<std::string> m_programArgs;

  // Refills both drive lists from the drive table: the source list on its
  // first entry, the destination list on the first entry that is not the
  // source.
  void FillDriveLists();
  // Moves the destination list to the first entry that is not `source`;
  // false when there is none.
  bool SelectDestinationOtherThan(const CString& source);
  // Releases every record of the job list; m_pJobList ends null.
  void FreeJobList();
  // Builds the five-column job layout with no rows.
  void SetupJobColumns();
  // Builds the two-column card layout (name, size) with no rows.
  void SetupCardColumns();
  // Fill the current layout from m_pJobList: row i is the i-th record.
  void ShowJobRows();
  void ShowCardRows();
  // Runs a scan of the selected source drive; showMessages false suppresses
  // the messages of a missing medium and an empty result (the first scan).
  // A source that could not be opened is then reported in one more notice;
  // when only administrators may read it, the operator who chose it (a
  // source change, or --source for the first scan) is first asked whether
  // to restart the program with their rights, and on Yes the program starts
  // again that way, on this source, and this window ends.
  void ScanSource(bool showMessages);
  // Shows the option flags in the window: the Print List button, the caption
  // (" - Missing Maker", " - Steno Recovery" on the base caption), the
  // destination list greyed and line 1020 showing m_strFolder while output
  // goes to a folder.
  void ShowOptionState();
  // All-in-One: shown in advanced mode only, greyed while the source is a
  // backup card (a card's jobs are written one by one).
  void ShowAllInOneState();
  // The kind of source the last scan found, read from its flags the way the
  // worker dialogs read theirs (a card when m_bCardSource is set).
  SourceKind ScannedSourceKind() const;

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  BOOL OnInitDialog() override;

  void OnSysCommand(UINT nID, LPARAM lParam);
  void OnDestroy();
  void OnPaint();
  HCURSOR OnQueryDragIcon();
  void OnSelchangeSource();
  void OnSelchangeDest();
  void OnDropdownDrives();
  void OnTimer(UINT_PTR nIDEvent);
  void OnColumnClickJobs(NMHDR* pNMHDR, LRESULT* pResult);
  // Enter: in the job list it runs "OK" on the selection; anywhere else in
  // the window it does nothing (the window has no default button, and Enter
  // must not end the program).
  void OnOK() override;
  // A double click on a row runs "OK" on the selection the click made.
  void OnDblclkJobs(NMHDR* pNMHDR, LRESULT* pResult);
  // Runs the Options dialog and, on OK, takes its flags and folder over.
  void OnOption();
  // Writes the whole job list as a text file named in a Save As dialog.
  void OnPrintList();
  // "OK" (3): extracts the selected jobs, one set of files each.
  void OnReadSelected();
  // "&All-in-One" (4, never shown): extracts the selected jobs into one pair
  // of files.
  void OnAllInOne();

  DECLARE_MESSAGE_MAP()

 private:
  // Turns the Output Folder option on with m_strRecoveredJobsFolder, as the
  // command line's --output-folder does; false when it has no drive path.
  bool OfferRecoveredJobsFolder();
  // Before a run into the offered folder that is not there yet: asks the
  // operator, and makes it on Yes. False when nothing may be written.
  bool MakeOfferedFolderIfAsked();
  // The scan itself: the source check, the Reading dialog, the rows.
  void ScanSelectedSource(bool showMessages);
  // "No files were found or there is no media in drive", when showMessages
  // and no part of the source failed to read.
  void ReportNoMedia(bool showMessages, bool withRecoveryHint = false);
  // The notice naming the drive, the path or device that could not be opened
  // during the scan, and the system's reason; nothing when all opened. With
  // `offerRestart`, a drive that only administrators may read is the
  // question of RestartAsAdministratorIfAsked first; true when the program
  // was started again (no notice then: this window is ending).
  bool ReportUnreadableSource(bool offerRestart);
  // "Reading drive E: directly needs administrator rights. Restart Cardlark
  // as administrator?" (Yes/No), when the program can be restarted so; on
  // Yes, starts it again with administrator rights and ends this window.
  // False when not asked, answered No, or the restart did not happen (the
  // operator declined the system's own question, or it failed).
  bool RestartAsAdministratorIfAsked(const CString& source);
  // The notice naming the drive and how many of its sectors a scan or an
  // extraction read as zeros (`count`); nothing when it read them all.
  void ReportUnreadableSectors(DWORD count);
  // The box after an extraction: how many jobs were written to which
  // folder, those selected but not written (Cancel or an error) and
  // m_renamedJobs, with "Open Folder" once anything was written.
  void ReportRun(const std::vector<int>& selected, const std::vector<CString>& selectedNames,
                 const CExtractDlg& dlg);
  // The name shown in a record's row: its own, marked once it was written.
  CString RowName(const BackupJob* job) const;
  // Sets and shows the writer and card version labels after a scan.
  void ShowVersionLabels();
  // The two extraction commands: the checks, the Extracting dialog and the
  // rows rebuilt afterwards.
  void ExtractSelected(bool allInOne);
  // Sizes a column to the wider of its contents and its heading; returns that width.
  int SizeColumnToContentsAndHeading(int column);
};

namespace cardlark {

// The text of the entry selected in a drive list, read as the scan and the
// commands read it (CB_GETCURSEL, CB_GETLBTEXTLEN, CB_GETLBTEXT into a buffer
// of the length plus 2 bytes): empty when nothing is selected.
CString SelectedDriveText(CComboBox& list);

// A drive text's letter as an index: (first character AND 0xDF) - 'A', so 0
// stands for drive A.
int DriveIndex(const CString& driveText);

// The version labels: "Vosk Version: %X.%02X" / "Vosk Version: Unknown" and
// "CF Version: %X.%02X" / "CF Version: Old Beta Format" from the header's words
// (bits 8-15, then bits 0-7).
CString WriterVersionText(const BackupHeader& header);
CString CardVersionText(const BackupHeader& header);

}  // namespace cardlark
