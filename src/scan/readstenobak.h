// CReadStenoBak: the modal "Reading" dialog that scans the source and builds
// the job catalogue.
//
// The scan is a state machine that takes one step per WM_SCANSTEP message:
//   0            dispatch: backup card -> 2000, raw volume -> 1000, else the
//                backup file "steno.bak" (states 0 to 21, 800)
//   1000..1101   recovery mode: the raw volume, sector by sector
//   2000..2003   backup card, through m_card
// Each step ends in exactly one way: it posts the next step, starts timer 1 for
// a pause, posts IDOK (finished: the list is ready), or shows an error and
// posts WM_CLOSE (IDCANCEL). Cancel ends the dialog between two steps.
//
// Inputs (set before DoModal): m_strSource, m_cbSource, m_bMissingMarker,
// m_bRawDrive, m_bCardSource (SetSourceKind sets both from the kind the main
// window decided), m_card.m_nSourceDrive and m_card.m_nDestDrive.
// Outputs (read only after IDOK): m_pJobList, whose records the reader then
// owns, and m_header. A scan that ends otherwise releases its partial list.
#pragma once

#include <memory>

#include "card/readquarnobackupsdcard.h"
#include "framework/afx.h"
#include "platform/iobuffer.h"
#include "scan/backupheader.h"
#include "scan/backupjob.h"
#include "scan/sourcekind.h"

constexpr UINT WM_SCANSTEP = WM_USER + 0x100;

class CReadStenoBak : public CDialog {
 public:
  explicit CReadStenoBak(CWnd* pParent = nullptr);
  ~CReadStenoBak() override;

  // Runs the scan; a result other than IDOK releases the partial job list.
  INT_PTR DoModal() override;

  // Sectors of the source that failed to read and were read as zeros by this
  // scan (the raw volume's and the card's); read after DoModal.
  DWORD UnreadableSectors() const;

  // The kind of source to scan, as the two flags name it (SourceKindOf), and
  // the flags set from a kind.
  SourceKind GetSourceKind() const { return cardlark::SourceKindOf(m_bCardSource, m_bRawDrive); }
  void SetSourceKind(SourceKind kind) {
    m_bRawDrive = kind == SourceKind::RawVolume;
    m_bCardSource = kind == SourceKind::Card;
  }

  CString m_strSource;
  BackupJob* m_pJobList = nullptr;
  CReadQuarnoBackupSDCard m_card;
  // 64-bit: a backup file may be 4 GiB or more (the positions below too).
  ULONGLONG m_cbSource = 0;
  CFile m_file;
  DWORD m_dwHeaderSector = 0;
  DWORD m_dwSector = 0;  // raw volume: first sector held in the window
  HANDLE m_hDrive = INVALID_HANDLE_VALUE;
  int m_nState = 0;
  // While a step runs: ContinueScan notes the next step here, and the step
  // posts it once its slice is done.
  bool m_bInStep = false;
  bool m_bNextStepWanted = false;
  DWORD m_dwLastTime = 0;
  BackupHeader m_header;
  BYTE m_bMissingMarker = 0;
  BYTE m_bRawDrive = 0;
  BYTE m_bCardSource = 0;
  CProgressCtrl m_progress;
  CStatic m_status;
  ULONGLONG m_dwScanStart = 0;
  ULONGLONG m_dwWindowPos = 0;
  DWORD m_cbWindow = 0;  // bytes of the source held in the window
  DWORD m_nNewestSlot = 0;
  BYTE m_bWrapPending = 0;
  DWORD m_dwOffset = 0;  // scan position inside the window
  std::unique_ptr<BYTE[]> m_pZeroSector;
  cardlark::IoBuffer m_pWindow;  // kWindowBytes (the raw volume's: kHeldBytes)
  BackupJob* m_pLastJob = nullptr;
  BYTE* m_pRecord = nullptr;  // next stroke record, inside m_pWindow
  int m_nJobNumber = 0;
  TIME_ZONE_INFORMATION m_tzi{};
  // The job the card walk took last: its name, start record and size. The
  // walk's guard against going round the area lives in m_card.
  CardWalkJob m_cardJob{};
  // Bytes the backup file's job search has passed since it began: once it has
  // gone around the whole data area, the data ends there.
  ULONGLONG m_cbSearched = 0;

  static constexpr DWORD kWindowBytes = 1048576;

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  BOOL OnInitDialog() override;
  void OnTimer(UINT_PTR nIDEvent);
  void OnDestroy();
  LRESULT OnScanStep(WPARAM wParam, LPARAM lParam);

  DECLARE_MESSAGE_MAP()

 private:
  void RunStep();
  // States that search or follow records: a step repeats them for as long as
  // its work slice allows.
  static bool ScansInSlices(int state);

  // How a step ends.
  void ContinueScan();
  void PauseScan(UINT ms);
  void FinishScan();
  void FailScan(const CString& text);

  void ShowStatus(const CString& text);
  void SetProgressRange(ULONGLONG upper);
  void SetProgressPos(ULONGLONG pos);

  BackupJob* AppendJob();
  // Inline: every search calls it for every sector it passes.
  bool IsJobStartSector(const BYTE* sector) const {
    return cardlark::SectorWord(sector, 0) == cardlark::kJobMarker ||
           (m_bMissingMarker && sector[7] != 0);
  }
  void TakeVoskJob(const BYTE* sector, BackupJob* job);

  // ---- Backup file -----------------------------------------------------------------
  void OpenBackupFile();          // state 0
  void TestForHeader();           // state 1
  void SearchEofBackward();       // state 2
  void StartJobSearch();          // state 3
  void SearchNextJob();           // state 4
  void FollowJobRecords();        // state 5
  void SearchEofForward();        // states 20 and 21
  void ReportMissingBeginning();  // state 800
  // Makes the window hold up to `len` bytes of the file from offset `pos`,
  // zeros after them; the count held. Bytes the window held already at a
  // lower offset are kept, not read again.
  DWORD ReadFileWindow(ULONGLONG pos, DWORD len = kWindowBytes);
  // Slot table entry i (byte 512 + 4i of the file), 0 past the end of the
  // file. Called with ascending indexes, it reads the table in whole windows
  // (the window then holds the file from m_dwWindowPos on).
  DWORD SlotEntry(DWORD index);
  ULONGLONG CircularDistance(ULONGLONG pos) const;
  ULONGLONG DataAreaBytes() const;
  // Moves the window on by what it holds, wrapping at the end of the file.
  void AdvanceFileWindowWrapping();

  // ---- Raw volume ------------------------------------------------------------------
  void OpenVolume();          // state 1000
  void SearchVolume();        // state 1001
  void EnterArea();           // state 1002
  void SearchAreaJob();       // state 1003
  void FollowAreaJob();       // state 1004
  void WrapToDataStart();     // state 1005
  void FollowContinuation();  // state 1006
  void CloseVolume();         // state 1020
  void TakeStrayJob();        // state 1100
  void FollowStrayJob();      // state 1101
  // Makes the window (m_pView, m_cbWindow bytes) hold the volume from sector
  // s on, up to kWindowBytes: m_dwSector = s. Sectors the buffer already holds
  // are not read again; m_cbWindow is short at the volume's end (or where the
  // medium is gone), and 0 there, and where at least kShortWindowBytes held
  // from s on are the window (the next window is then read whole).
  void ReadVolumeWindow(DWORD s);
  // Reads len bytes of the volume from sector `first` into buf and returns
  // the count read: short at the end of the volume, when the medium is gone
  // (not ready), or 0 when not one sector of them can be read. A sector that
  // fails to read in between comes back as 512 zero bytes and is counted in
  // m_nUnreadableSectors.
  DWORD ReadVolumeSectors(ULONGLONG first, BYTE* buf, DWORD len);
  // m_dwSector += the sectors the window holds, then the window there, with
  // m_dwOffset = 0 (m_cbWindow is 0 at the end of the volume).
  void AdvanceVolumeWindow();
  // How following a job's records ended: a unit that does not continue the
  // job (m_dwOffset on it), a unit taken into a sector past the area's end, or
  // a window read that returned nothing (m_dwSector is where it failed).
  enum class RecordsEnd { kJobEnded, kAreaEnd, kVolumeEnd, kWindowUsed };
  // Takes the units from m_pRecord on into the tail job while they continue it
  // (stroke word neither 0 nor the marker, time's high half not falling),
  // moving the window on as each is used up; stops at areaEnd (a sector
  // number, or beyond any) as the area-job follower must. Never kWindowUsed.
  RecordsEnd FollowVolumeRecords(ULONGLONG areaEnd);
  void FinishArea();
  DWORD AreaEndSector() const;
  // The header in m_header, met at sector `header`, describes an area: its
  // data start and its end both lie after the header and inside the volume.
  bool IsUsableArea(DWORD header) const;

  // ---- Backup card -----------------------------------------------------------------
  void OpenCard();            // state 2000
  void LocateCardBackup();    // state 2001
  void TakeCardJob();         // state 2002
  void CloseCard();           // state 2003
  void NoteCardMediumGone();  // the card went while it was read

  void ReleaseScanResources();
  static DWORD RoundUpToSector(DWORD offset);

  ULONGLONG m_dwLastProgressPos = UINT64_MAX;
  // Bytes the forward search for the end of the data has passed (states 20, 21).
  ULONGLONG m_cbEofSearched = 0;
  // Bits by which the bar's range and positions are shifted down so that the
  // range fits the bar's signed 32-bit numbers (1 for sources of 2 GiB or more).
  int m_nProgressShift = 0;
  // Sectors of the raw volume (2^32 when its size is unknown).
  ULONGLONG m_nVolumeSectors = 0;
  // What the raw volume's buffer (m_pWindow, kHeldBytes) holds: m_cbHeld
  // bytes of the volume from sector m_dwHeldSector on. The window is a view
  // into it (m_pView): a window at a sector the buffer holds moves the view
  // and reads only what lies past the held bytes, so that no search that
  // starts again a little further on, and no job followed where the search
  // met it, reads the same sectors again. The bytes move to the buffer's
  // start only when a window would run past its end. Room for two windows:
  // with eight, a search resumed after each small stray job moved far less,
  // but a fresh process pays for clearing every page it maps, and the larger
  // buffer was the slower of the two (a 2 GiB volume 5% slower, 64 MiB of
  // stray jobs the same).
  DWORD m_dwHeldSector = 0;
  DWORD m_cbHeld = 0;
  BYTE* m_pView = nullptr;
  static constexpr DWORD kHeldBytes = 2 * kWindowBytes;
  // Held bytes that make a window of their own (fewer are filled up to a
  // window behind them, moved to the buffer's start first where the window
  // would run past its end).
  static constexpr DWORD kShortWindowBytes = 65536;
  // What the backup file's window holds: m_cbFileHeld bytes of the file from
  // offset m_dwFileHeldPos on.
  ULONGLONG m_dwFileHeldPos = 0;
  DWORD m_cbFileHeld = 0;
  // Raw volume sectors that failed to read and were read as zeros.
  DWORD m_nUnreadableSectors = 0;
};
