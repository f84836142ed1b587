// CExtractDlg: the modal "Extracting File(s)" dialog (template 130) that
// writes the jobs selected in the main window's job list.
//
// The work is a state machine that takes one step per WM_EXTRACTSTEP message:
//   0            dispatch: backup card -> 2000; else the destination checks
//   0..4         media, disk size, space, the "Text" folder, the set number
//   5, 100..102, 200..204        the backup file "steno.bak" in the diskette
//                layout (one pair of files per job, or one pair for all)
//   1000, 1100..1110, 1200..1206 the raw volume, sector by sector, the same way
//   900          finished: the buffers are freed and the dialog closes
//   2000..2010   backup card, through m_card: month folders of steno and audio
// Each step ends in exactly one way: it posts the next step, starts timer 1
// (one second), posts WM_CLOSE (a prompt answered "Cancel", an error, the end
// of a diskette-layout run) or posts WM_COMMAND IDOK (the end of a card run).
// "Cancel" ends the dialog between two steps.
//
// Inputs (set before DoModal): m_strSource, m_cbSource, m_dwDataStart,
// m_pJobList, m_pListCtrl, m_strDestDrive, m_strFolder, m_bToFolder,
// m_bRawDrive, m_bCardSource, m_bAllInOne, m_card.m_nSourceDrive and
// m_card.m_nDestDrive. The job list and the list control stay the caller's.
//
// A failed read, write, seek or close of an output file or of the backup file
// ends the run with an error naming the file and the system's reason; what
// was written stays. An unreadable sector of a raw volume or a card reads as
// zeros and is counted (UnreadableSectors); a volume whose medium has gone ends the run
// with an error naming the drive. Cancel and every failure release the source
// and the three buffers; an output file still open keeps what reached it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "card/readquarnobackupsdcard.h"
#include "extract/diskette_layout.h"
#include "extract/job_progress.h"
#include "framework/afx.h"
#include "platform/clock.h"
#include "platform/destination.h"
#include "scan/backupjob.h"
#include "scan/sourcekind.h"

constexpr UINT WM_EXTRACTSTEP = WM_USER + 0x100;
constexpr UINT_PTR EXTRACT_TIMER = 1;

class CExtractDlg : public CDialog {
 public:
  explicit CExtractDlg(CWnd* pParent = nullptr);
  ~CExtractDlg() override;

  // Sectors of the raw volume or the card that failed to read and were read
  // as zeros by this run (a backup file's unreadable sector ends the run
  // instead).
  DWORD UnreadableSectors() const {
    return static_cast<DWORD>(m_unreadableSectors.size()) + m_card.m_nUnreadableSectors;
  }

  // A card job written under another name than its own, because its name was
  // taken (by an earlier run's files, or by a job of the same second).
  struct RenamedJob {
    int item;          // the job's list item
    CString job;       // the job's name in the list, "20250310-090000"
    CString nameUsed;  // the name its files got, "20250310-090000-2"
  };
  // The card jobs of this run that got new names, in the order written.
  const std::vector<RenamedJob>& RenamedJobs() const { return m_renamedJobs; }

  // A job this run wrote in full (its files closed with all they hold), and
  // the folder its files are in (a drive path, "E:\\202503").
  struct WrittenJob {
    int item;
    CString folder;
  };
  // In the order written; after Cancel or an error, the jobs finished before.
  const std::vector<WrittenJob>& WrittenJobs() const { return m_writtenJobs; }

  // ---- Inputs --------------------------------------------------------------------
  CString m_strSource;               // "X:\steno.bak" or "\\.\X:"; unused for a card
  ULONGLONG m_cbSource = 0;          // size of the backup file (64-bit); 0 for a raw volume
  DWORD m_dwDataStart = 0;           // the backup header's dataStart, 0 without one
  BackupJob* m_pJobList = nullptr;   // borrowed: head of the job list
  CListCtrl* m_pListCtrl = nullptr;  // borrowed: the selection is read from it
  CString m_strDestDrive;            // destination drive text, "A:"
  CString m_strFolder;               // output folder, no trailing backslash
  BYTE m_bToFolder = 0;              // output below m_strFolder, not the drive's root
  BYTE m_bRawDrive = 0;              // the source is read as a raw volume
  BYTE m_bCardSource = 0;            // the source scan found a backup card
  BYTE m_bAllInOne = 0;              // one pair of files for all selected jobs
  BYTE m_bOverwrite = 0;             // a card job replaces files of its name
  CReadQuarnoBackupSDCard m_card;    // m_nSourceDrive, m_nDestDrive set by the caller
  // The clock the status line's time left is measured with, in microseconds
  // (tests give a virtual one).
  std::function<std::uint64_t()> m_clock = cardlark::MonotonicMicroseconds;

  // The path the run takes, as the two flags name it (SourceKindOf): a card
  // exports through m_card, the others write the diskette layout.
  SourceKind GetSourceKind() const { return cardlark::SourceKindOf(m_bCardSource, m_bRawDrive); }

  // ---- Working state -----------------------------------------------------------------
  int m_nState = 0;
  // While a step runs: ContinueRun notes the next step here, and the step
  // posts it once its slice is done.
  bool m_bInStep = false;
  bool m_bNextStepWanted = false;
  bool m_bJobBarPending = false;  // m_cbJobPos is ahead of the job bar
  DWORD m_tFileTime = 0;          // seconds since 1970 UTC given to the finished files
  int m_nNextSel = 0;             // index of the next selected item + 1; 0: none left
  BackupJob* m_pJob = nullptr;
  DWORD m_cbDone = 0;  // bytes of the current job done (raw volume, card)
  DWORD m_nSetNumber = 0;
  DWORD m_cbDiskFree = 0;
  DWORD m_cbDiskTotal = 0;
  CFile m_fileStrokes;
  CFile m_fileTimes;
  std::unique_ptr<BYTE[]> m_pStrokeBuf;  // kWriteBufBytes
  DWORD m_cbStrokeBuf = 0;
  std::unique_ptr<BYTE[]> m_pTimeBuf;  // kWriteBufBytes
  DWORD m_cbTimeBuf = 0;
  CFile m_fileSource;
  HANDLE m_hDrive = INVALID_HANDLE_VALUE;
  std::unique_ptr<BYTE[]> m_pReadBuf;  // kReadBufBytes
  DWORD m_cbRead = 0;
  DWORD m_cbOffset = 0;
  ULONGLONG m_dwReadPos = 0;  // backup file: where the next load starts (64-bit)
  // A backup file: the bytes of the last load (m_cbLoaded from file offset
  // m_dwLoadPos), kept for the next jobs that start inside them, and where the
  // current job's bytes begin in the buffer (m_cbRead of them from m_pLoad).
  ULONGLONG m_dwLoadPos = 0;
  DWORD m_cbLoaded = 0;
  const BYTE* m_pLoad = nullptr;
  DWORD m_dwSector = 0;
  DWORD m_dwFirstTime = 0;

  CProgressCtrl m_progressJob;    // 1004: within the current job
  CProgressCtrl m_progressFiles;  // 1007: jobs done
  CStatic m_textFiles;            // 1008: "Files Read"
  CStatic m_textStatus;           // 1009: the status line

  static constexpr DWORD kReadBufBytes = 1048576;
  static constexpr DWORD kWriteBufBytes = 16384;

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  BOOL OnInitDialog() override;
  void OnTimer(UINT_PTR nIDEvent);
  void OnDestroy();
  LRESULT OnExtractStep(WPARAM wParam, LPARAM lParam);

  DECLARE_MESSAGE_MAP()

 private:
  void RunStep();
  // States that copy blocks or card records: a step repeats them for as long
  // as its work slice allows.
  static bool CopiesInSlices(int state);

  // How a step ends.
  void ContinueRun();
  void PauseRun();
  void CloseRun();
  // An error box, then the close; the source and buffers are released first.
  void FailRun(const CString& text);
  // A question with "OK" and "Cancel": OK sets `retryState` and posts the next
  // step, Cancel closes.
  void PromptRetry(const CString& text, int retryState);

  // ---- Selection and progress ------------------------------------------------------
  void StartFilesRead();  // m_nNextSel from the first selected item, "Files Read" bar
  // The run's job count and start time, for the status line.
  void StartRunProgress();
  // The next job's number; the bytes of the job before it count as done.
  void StartJobProgress();
  // "Job 3 of 12: NAME - 14 of 39 MB, about 20 s left", set when it changes.
  void ShowJobStatus();
  // The current item's index, moving m_nNextSel on to the item after it.
  int TakeNextSelected();
  // The job record of a list item. Items are taken in list order, so the walk
  // along the job list goes on from the last one found.
  BackupJob* JobAt(int index) const;
  mutable const BackupJob* m_pJobCursorList = nullptr;
  mutable BackupJob* m_pJobCursor = nullptr;
  mutable int m_nJobCursorIndex = 0;
  bool BeginJobCommon(int index, bool keepFirstTime);
  void StartJobBar();
  // Moves the job bar and its status line. Inside a copying step the bar is
  // moved once, when the step's units are done (nothing of a step reaches the
  // screen before it ends), rather than after each record or block.
  void SetJobBarPos(DWORD pos);
  void ShowPendingJobBar();
  void StepFilesRead();

  // ---- Destination checks (states 0 to 4) ---------------------------------------------
  CString DestinationBase() const;
  // The folder everything of this run goes below: the destination base, or
  // for a card the drive or folder its month folders go into.
  CString OutputRoot() const;
  void CheckMedia();       // state 0
  void MeasureDisk();      // state 1
  void CheckSpace();       // state 2
  void CheckTextFolder();  // state 3
  void FindSetNumber();    // state 4

  // ---- Diskette-layout output -------------------------------------------------------
  // Creates both files of a pair; false after reporting the failure.
  bool OpenOutputPair(const CString& strokeName, const CString& timeName);
  bool OpenJobOutput(int index);  // "OK": the pair of list item `index`
  bool OpenCombinedOutput();      // "&All-in-One": the single pair
  // Buffer one code each; a full buffer is written first, as one 16,384-byte
  // write. A failed write raises ExtractFailure.
  void AppendStroke(DWORD s);
  void AppendTime(DWORD t);
  // Writes what the buffers hold, the closing 0x1A of each file, closes both
  // and dates them m_tFileTime. Any failure raises ExtractFailure.
  void FinishOutputPair();
  // Writes every byte or raises ExtractFailure naming the file and the reason.
  void WriteOutput(CFile& file, const BYTE* data, UINT count);
  void FinishOutputFile(CFile& file);

  // ---- Backup file ------------------------------------------------------------------
  void OpenBackupFile();  // state 5
  // False when the item has no job record (the state then moves to the job's
  // end); a failed seek raises ExtractFailure.
  bool BeginFileJob(int index, bool allInOne);  // states 100 and 201
  // A failed read or seek raises ExtractFailure; a file that yields no bytes
  // ends the run with "Ran Over the End of the File: %s".
  void CopyFileBlock(int endState);  // states 101 and 202
  // Closes the backup file; a failed close raises ExtractFailure.
  void CloseBackupFile();

  // ---- Raw volume -------------------------------------------------------------------
  void OpenRawVolume();                           // state 1000
  bool BeginVolumeJob(int index, bool allInOne);  // states 1100 and 1201
  // Fills the read buffer from `sector` on, at most to lastSector (the run's
  // last sector; at least one sector); m_cbRead is the count read (0 at the
  // volume's end or where not one sector could be read, which the zeros then
  // end). Unreadable sectors read as zeros, counted in
  // m_unreadableSectors; a medium gone before anything was read raises
  // ExtractFailure.
  void ReadVolumeAt(DWORD sector, DWORD lastSector);
  // m_dwSector moves past what the buffer held, which is read anew; m_cbOffset = 0.
  void AdvanceVolumeRun(DWORD lastSector);
  void TakeVolumeRecords(int endState);
  void CopyVolumeRun(DWORD lastSector, int runDoneState, int endState);
  void StartRunWithBuffers(int nextState);  // after state 5 or 1000 opened the source
  void CopyFirstRun(int continuationState, int endState);  // 1101, 1202
  void MoveToContinuation(int copyState, int endState);    // 1102, 1203
  void CopyContinuation(int endState);                     // 1103, 1204
  void CloseRawVolume();

  // ---- Backup card ------------------------------------------------------------------
  void StartCard();       // state 2000
  void LocateCard();      // state 2001
  void BeginCardJob();    // state 2002
  void CopyCardRecord();  // state 2003
  void EndCardJob();      // state 2004
  void EndCard();         // state 2010
  // Ends the run when the card reader could not write its output; false then.
  bool CheckCardOutput();
  // Ends the run when the card's medium is gone: "Unable to read Drive: ..."
  // with the system's reason.
  void FailCardMediumGone();

  // The source, the three buffers and, after a failure, the output files
  // (closed with what they hold).
  void ReleaseRunResources();

  // Bytes of records taken in the backup-file job so far: a job whose data
  // never ends stops after one whole turn around the data area.
  ULONGLONG m_cbJobTaken = 0;
  std::set<ULONGLONG> m_unreadableSectors;
  // Below the output root nothing is followed or written through, for the
  // whole run.
  std::unique_ptr<cardlark::OutputFolderScope> m_pOutputScope;
  std::vector<RenamedJob> m_renamedJobs;

  // The status line's figures.
  int m_nJobNumber = 0;
  int m_nJobCount = 0;
  std::uint64_t m_tRunStart = 0;
  ULONGLONG m_cbRunBefore = 0;  // bytes of the run's earlier jobs
  DWORD m_cbJobPos = 0;         // the job bar's last position
  CString m_strStatusShown;

  std::vector<WrittenJob> m_writtenJobs;
  // The job being written: its list item and, for a card, the folder of its
  // files (empty while no export is open).
  int m_nCurrentItem = -1;
  CString m_strCurrentFolder;
  // All-in-One: the jobs copied into the single pair, written once it closes.
  std::vector<int> m_combinedItems;
  // What the shown line was made of.
  std::optional<cardlark::JobStatusFigures> m_statusFigures;
  std::string m_strStatusName;
};

// Called once per stroke record: inline, with the flush of a full buffer out of line.
inline void CExtractDlg::AppendStroke(DWORD s) {
  if (m_cbStrokeBuf + 4 > kWriteBufBytes) {
    WriteOutput(m_fileStrokes, m_pStrokeBuf.get(), m_cbStrokeBuf);
    m_cbStrokeBuf = 0;
  }
  const auto code = cardlark::StrokeCode(s);
  BYTE* out = m_pStrokeBuf.get() + m_cbStrokeBuf;
  out[0] = code[0];
  out[1] = code[1];
  out[2] = code[2];
  out[3] = code[3];
  m_cbStrokeBuf += 4;
}

inline void CExtractDlg::AppendTime(DWORD t) {
  if (m_cbTimeBuf + 2 > kWriteBufBytes) {
    WriteOutput(m_fileTimes, m_pTimeBuf.get(), m_cbTimeBuf);
    m_cbTimeBuf = 0;
  }
  const WORD code = cardlark::TimeCode(t);
  m_pTimeBuf[m_cbTimeBuf] = static_cast<BYTE>(code & 0xFF);
  m_pTimeBuf[m_cbTimeBuf + 1] = static_cast<BYTE>(code >> 8);
  m_cbTimeBuf += 2;
}
