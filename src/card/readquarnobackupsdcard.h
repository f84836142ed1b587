// CReadQuarnoBackupSDCard: the backup card reader.
//
// A stenotype writer keeps a running backup of every job on its memory card, in
// a circular area of 512-byte records outside the file system; sector 0 of the
// card says where that area lies. This class reads the card raw through the
// physical drive behind its volume, locates the area and its write position,
// walks the jobs backwards from the newest, and exports one job at a time as a
// ".qmstn" steno file, a GSM 6.10 ".wav" file and a ".qmapr" file.
//
// Calling order: the owner sets m_nSourceDrive (and, to export, m_nDestDrive,
// m_bToFolder, m_strFolder); then BuildCrcTable, OpenDevice, LocateBackup, the
// walk (BeginJobWalk, then TakeNextWalkJob until it takes no job or returns
// kCardOldestJobReached) or the export (BeginJobExport, ExportNextRecord until
// it returns 1, EndJobExport), and at the end CloseDevice. The members are
// public because the owning dialogs set the cursor and read the positions.
//
// Result codes: CardResult (card/cardresult.h). The work is spread over
// card_medium.cpp (opening, sector reads, read-ahead), card_locate.cpp (the
// record area and its write position), card_walk.cpp (the backward job walk),
// card_export.cpp (one job's export and its packet stream) and
// card_output.cpp (the output files).
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "card/cardformat.h"
#include "card/cardresult.h"
#include "framework/core/cstring.h"
#include "platform/destination.h"
#include "platform/iobuffer.h"
#include "platform/win32.h"

// One job the backward walk took (TakeNextWalkJob).
struct CardWalkJob {
  // "%4.4d%2.2d%2.2d-%2.2d%2.2d%2.2d" of the job's time stamp; empty when no
  // job started at the records the step stood on.
  char szName[256];
  // The cursor at which the step began.
  DWORD dwStartRecord;
  // The named job's start record: the extraction exports from there only.
  DWORD dwJobStart;
  // The job is incomplete: its start record or its last records could not be
  // read, and the walk stepped over them.
  bool bDamaged;
  // The job's length that the walk found, in bytes of card records.
  DWORD cbSize;
  // The job's time stamp; meaningful only when szName is not empty.
  DWORD tJobTime;
};

class CReadQuarnoBackupSDCard {
 public:
  // Size of each of the two record buffers taken from the free store.
  static constexpr DWORD kRecordBufferSize = 131072;

  CReadQuarnoBackupSDCard();
  // Releases what an owner stopped midway left open: output files are closed
  // with what they hold (provisional headers stay), then the device and buffers.
  virtual ~CReadQuarnoBackupSDCard();
  CReadQuarnoBackupSDCard(const CReadQuarnoBackupSDCard&) = delete;
  CReadQuarnoBackupSDCard& operator=(const CReadQuarnoBackupSDCard&) = delete;

  // ---- Raw medium access ------------------------------------------------------------

  // Fills m_crcTable. Call before LocateBackup.
  void BuildCrcTable();
  // Opens the card of drive m_nSourceDrive: its volume, then the physical drive
  // behind it when the volume names one. A failure leaves m_hDevice invalid, and
  // LocateBackup then returns kCardNoBackupArea.
  void OpenDevice();
  // Closes the device and frees both record buffers; output files are left to
  // the export. The object may be opened again.
  void CloseDevice();
  // Reads cb bytes (a multiple of 512) from sector `first` of hDevice into buf.
  // A sector that cannot be read in full comes back as 512 zero bytes in its
  // place; one whose read failed (not one past the device's end) is counted in
  // m_nUnreadableSectors. Always returns 0.
  // kCardSuccess, or kCardMediumGone once the medium is gone (see MediumGone);
  // *pDelivered, when given, receives the whole sectors that came from the
  // device (all of them unless the medium went).
  [[nodiscard]] CardResult ReadSectors(HANDLE hDevice, DWORD first, BYTE* buf, DWORD cb,
                                       DWORD* pDelivered = nullptr);
  // ReadSectors on m_hDevice at an absolute sector; count taken modulo 2^24.
  [[nodiscard]] CardResult ReadDiskSectors(DWORD sector, DWORD count, BYTE* buf);
  // The same at record `index` of the area (sector m_dwAreaStart + index).
  [[nodiscard]] CardResult ReadAreaSectors(DWORD index, DWORD count, BYTE* buf);
  // The medium is gone (pulled out, or a whole read window unreadable) since
  // OpenDevice: every read fails from then on. The system's words for it.
  bool MediumGone() const { return m_bMediumGone; }
  const std::string& MediumGoneReason() const { return m_strMediumGoneReason; }
  // CRC-32/JAMCRC of len bytes with m_crcTable.
  DWORD CalcCrc32(const void* data, DWORD len) const;
  // The disk number behind a volume handle, or -1 when the volume cannot name it.
  int GetPhysicalDriveNumber(HANDLE hVolume);
  // Nonzero when the device reported its geometry into *pGeometry.
  BOOL GetDriveGeometry(HANDLE hDevice, DISK_GEOMETRY* pGeometry);

  // ---- Locating the record area -------------------------------------------------------

  // Validates sector 0 and the area and finds the write position. Returns
  // kCardSuccess (located) or kCardNoBackupArea; the result is kept in
  // m_nLastError.
  [[nodiscard]] CardResult LocateBackup();
  // The chosen partition of m_sector0; false when sector 0 is no partition table.
  bool GetPartitionExtent(DWORD* pFirstSector, DWORD* pSectorCount);
  // Takes version, generation, area start and record count from a card header
  // whose checksum matches; false (nothing taken) when it does not.
  bool ParseCardHeader(const BYTE* sector);
  // True when rec carries the sector number of record `index` and, when pGen is
  // given, the generation byte *pGen. *pGen receives the record's byte 7 (0 when
  // the sector number did not match).
  bool CheckRecord(DWORD index, const BYTE* rec, BYTE* pGen);
  // Reads record `index` into buf and checks it: kCardSuccess on a match,
  // kCardRecordUnreadable when its sector failed, kCardMediumGone, or
  // kCardRecordMismatch.
  [[nodiscard]] CardResult ReadRecord(DWORD index, BYTE* buf, BYTE* pGen);
  // Samples every 131,072nd record and the last one against m_byGeneration:
  // kCardSuccess when all match, else kCardNoBackupArea. *pHighest receives
  // the highest generation seen.
  [[nodiscard]] CardResult CheckGenerations(DWORD count, BYTE* pHighest);
  // Finds the write position by the records' valid and phase bits:
  // kCardSuccess or kCardNoBackupArea.
  [[nodiscard]] CardResult FindWritePosition(BYTE generation);
  // Sets m_dwWritePos and m_dwCursor from the write and newest indexes. buf is
  // null for an empty area. kCardSuccess, or kCardPositionsFailChecks when the
  // positions or the newest record fail (a newest record whose back-link
  // reaches outside the area fails too).
  [[nodiscard]] CardResult SetJournalPosition(DWORD writeIndex, DWORD newestIndex, BYTE* buf);

  // ---- Output files -----------------------------------------------------------------

  // Writes the 640-byte steno header with m_nStrokes at offset 0 of the steno file.
  void WriteStenoHeader();
  // Writes the 60-byte WAV header for cbAudio data bytes at offset 0 of the audio file.
  void WriteWavHeader(DWORD cbAudio);

  // ---- Job walk and export ----------------------------------------------------------

  // Names the job whose start record is at m_dwCursor (into szName, at least 16
  // characters, cleared by the caller) and steps to the start of the job before.
  // kCardSuccess, kCardNothingBeforeCursor, kCardBrokenChain,
  // kCardOldestJobReached, kCardBackAtFirstJob, or m_nLastError when the
  // location failed.
  [[nodiscard]] CardResult ScanJobBackward(char* szName);
  // Sets the walk at the write position of a located area: the cursor there,
  // no job length yet, and the guard against going round the area cleared.
  void BeginJobWalk();
  // Takes the next job of the walk, newest first, into *pJob: one
  // ScanJobBackward, and a second one when the first named nothing (the cursor
  // did not stand on a job's start, so the first call found the length of the
  // job before it, which the second names). Before stepping, the walk ends when
  // the cursor has risen above the previous step's a second time or the walk
  // has taken more steps than the area has records.
  // Returns kCardSuccess (a job taken, the walk goes on), kCardOldestJobReached
  // (a job taken, the last one), or any other code: no job taken and the walk
  // is over (kCardWalkWentRound for the guard, else ScanJobBackward's result).
  [[nodiscard]] CardResult TakeNextWalkJob(CardWalkJob* pJob);
  // Opens the steno file of the job a scan listed, after checking that the
  // record at startRecord is still that job's start record (its own sector
  // number, the job-start mark, the time word tJobTime). A row marked damaged
  // whose start record cannot be read is taken from the record after it,
  // which must carry the same time word and a back-link of 1; its stream
  // cannot be taken up in the middle, so its steno file stays empty.
  // kCardSuccess, kCardJobChanged (nothing opened), kCardMediumGone,
  // kCardBackAtFirstJob, kCardStenoFileNotCreated, or m_nLastError.
  [[nodiscard]] CardResult BeginListedJobExport(DWORD startRecord, DWORD tJobTime,
                                                bool bDamagedRow);
  // Finishes and closes the job's files. kCardSuccess, or kCardJobDamaged
  // when the job's data was cut by a record that is not the job's.
  [[nodiscard]] CardResult FinishJobExport();
  // Opens the steno file of the job whose start record is at m_dwCursor.
  // kCardSuccess (with nothing opened when no job starts there),
  // kCardBackAtFirstJob, kCardStenoFileNotCreated, or m_nLastError.
  [[nodiscard]] CardResult BeginJobExport();
  // Passes one record's payload on and reads the next record:
  // kCardJobDataEnded once the job's stream has ended (or, after
  // BeginListedJobExport, the next record is not the job's: the job is then
  // cut), kCardMediumGone when the next record cannot come, else kCardSuccess.
  [[nodiscard]] CardResult ExportNextRecord();
  // Steps to the start of the job before, then finishes and closes the job's
  // files. Returns the step's result: kCardSuccess, kCardNothingBeforeCursor
  // or kCardBrokenChain.
  [[nodiscard]] CardResult EndJobExport();
  // Takes packets out of one record's payload: kCardSuccess, or
  // kCardStreamEnded when the stream ended.
  [[nodiscard]] CardResult DemuxPayload(const BYTE* data, DWORD count);

  // ---- Members ----------------------------------------------------------------------

  DWORD m_crcTable[256];
  DWORD m_dwHeaderVersion;
  DWORD m_dwAreaStart;
  DWORD m_dwRecordCount;
  DWORD m_dwWritePos;
  DWORD m_dwFirstJob;
  DWORD m_dwJobLength;
  DWORD m_dwCursor;
  DWORD m_dwExportPos;
  BYTE m_byGeneration;
  BYTE m_sector0[512];
  char m_szDevicePath[256];
  HANDLE m_hDevice;
  std::unique_ptr<BYTE[]> m_pLocateBuf;
  // kPacketBufferSize bytes of the work area (below), taken when the first
  // payload arrives; not cleared: only bytes appended are ever read.
  BYTE* m_packetBuf;
  DWORD m_cbPacketFill;
  DWORD m_cbPacketPos;
  HANDLE m_hStenoFile;
  HANDLE m_hWavFile;
  HANDLE m_hAprFile;
  DWORD m_nStrokes;
  DWORD m_cbAudio;
  DWORD m_tJobTime;
  int m_nSourceDrive;
  int m_nDestDrive;
  BYTE m_bToFolder;
  CString m_strFolder;
  // Set by the owner: a job's files replace files of the same name. Off, a
  // job whose name is taken (its .qmstn, .wav or .qmapr exists, a dangling
  // link included) is written under the next free name, "NAME-2" and on.
  // Either way, no job replaces the files of another job of this run.
  BYTE m_bOverwrite = 0;
  std::unique_ptr<BYTE[]> m_pRecordBuf;
  CardResult m_nLastError;
  int m_bWrapped;
  // The walk's guard against going round the circular area again: the cursor
  // at the previous step (0xFFFFFFFF before the first), how many steps found
  // it above the previous one, and the steps taken. A card of N records holds
  // at most N jobs, so a walk still going after N + 1 steps is going round.
  DWORD m_dwPrevCursor;
  DWORD m_nCursorRises;
  DWORD m_nWalkSteps;
  // Records passed on by the current export; a stream that never ends stops
  // after one whole turn around the area.
  DWORD m_dwExportRecords;
  // The sector m_pRecordBuf holds, so that the walk does not read the record
  // it has just stepped to a second time; kNoSector when unknown.
  static constexpr DWORD kNoSector = 0xFFFFFFFFu;
  DWORD m_dwRecordBufSector;
  // Read-ahead window of the export, which passes records on in order: the
  // sectors from m_dwAheadFirst on, m_dwAheadCount of them (none when 0).
  // Windows end on a multiple of kAheadSectors (a 128 KiB boundary of the
  // device), so that after the first one each read is one aligned block.
  static constexpr DWORD kAheadSectors = 256;
  BYTE* m_pAheadBuf;  // in the work area; null until it is taken
  DWORD m_dwAheadFirst;
  DWORD m_dwAheadCount;
  // The record the export passes on next: m_pRecordBuf, or the record's place
  // in the read-ahead window (which is not copied into m_pRecordBuf; the walk
  // reads what it needs itself). Null when m_pRecordBuf holds it.
  const BYTE* m_pExportRecord;
  // Data waiting to be appended to each output file, so that small packets do
  // not each cost a write. A flush ends at a multiple of the buffer's size in
  // the file (the data is cut there, whatever packet it belongs to), so that
  // the file system is handed whole aligned blocks. Flushed before a header
  // is rewritten and before the file is closed.
  struct OutputBuffer {
    OutputBuffer(DWORD size, DWORD areaOffset) : cbSize(size), cbAreaOffset(areaOffset) {}
    const DWORD cbSize;
    const DWORD cbAreaOffset;  // where in the work area the data is held
    BYTE* pData = nullptr;     // null until the work area is taken
    DWORD cbHeld = 0;
    // Where in the file the first byte held goes.
    std::uint64_t filePos = 0;
  };
  static constexpr DWORD kStenoBufferSize = 65536;
  static constexpr DWORD kWavBufferSize = 262144;  // the audio is nearly all of a job
  static constexpr DWORD kAprBufferSize = 65536;
  // The work area: the read-ahead window, the three output buffers and the
  // packet buffer in one block, taken when the first of them is needed (the
  // walk needs none) and kept until the reader is destroyed. The block is a
  // large-read buffer (platform/iobuffer.h): a whole 2 MiB mapped at once,
  // with one huge page where offered, not one page fault per 4 KiB page. The
  // buffers lie 4 KiB apart (kept out of reach under AddressSanitizer).
  static constexpr DWORD kAreaGap = 4096;
  static constexpr DWORD kAheadOffset = 0;
  static constexpr DWORD kWavOffset = kAheadOffset + kAheadSectors * 512 + kAreaGap;
  static constexpr DWORD kStenoOffset = kWavOffset + kWavBufferSize + kAreaGap;
  static constexpr DWORD kAprOffset = kStenoOffset + kStenoBufferSize + kAreaGap;
  static constexpr DWORD kPacketOffset = kAprOffset + kAprBufferSize + kAreaGap;
  static constexpr DWORD kWorkAreaSize = 2 * 1024 * 1024;
  // Gives the area back to the system (after lifting the sanitizer's marks).
  struct FreeWorkArea {
    cardlark::IoBufferRelease release;
    void operator()(BYTE* p) const;
  };
  std::unique_ptr<BYTE, FreeWorkArea> m_pWorkArea;
  OutputBuffer m_stenoOut{kStenoBufferSize, kStenoOffset};
  OutputBuffer m_wavOut{kWavBufferSize, kWavOffset};
  OutputBuffer m_aprOut{kAprBufferSize, kAprOffset};
  // The name the current (or last) job's files were given: the job's time
  // stamp "YYYYMMDD-hhmmss", and "-n" after it when that name was taken.
  CString m_strExportName;
  // Whether m_strExportName is not the job's own name.
  bool ExportRenamed() const { return m_nNameSuffix > 1; }
  // Names of the current job's output files, for the failure reports.
  CString m_strStenoPath;
  CString m_strWavPath;
  CString m_strAprPath;
  // The first failure to create, write or close an output file since
  // OpenDevice. The export does not stop for it (a later job may still fit);
  // the owner reports it. `format` takes the path, then the reason:
  // "Unable to write File: %s\n%s" and its kin.
  struct OutputFailure {
    bool failed = false;
    const char* format = "";
    CString path;
    std::string reason;  // the system's words ("No space left on device")
  };
  OutputFailure m_outputFailure;
  // Sectors that failed to read and were read as zeros since OpenDevice, each
  // counted once however often it was read again (the read-ahead window and
  // the single-record reads meet the same sector).
  DWORD m_nUnreadableSectors;
  // How many records either side of an unreadable probe or generation sample
  // the location tries, and how many unreadable records at the end of a job
  // the walk steps over.
  static constexpr DWORD kProbeNeighbours = 4;
  static constexpr DWORD kStepOverRecords = 4;
  // A read of at least this many sectors of which none can be read is a
  // medium gone, whatever the system calls it (a few bad sectors side by
  // side at the end of a short window are not).
  static constexpr DWORD kGoneWindowSectors = 16;

 private:
  // Notes that the medium is gone, with the system's reason; kCardMediumGone.
  CardResult NoteMediumGone();
  // ReadRecord at `index`, or when its sector cannot be read at the nearest
  // readable record within [lo, hi] (at most kProbeNeighbours away); *pAt
  // receives the record read.
  [[nodiscard]] CardResult ProbeRecord(DWORD index, DWORD lo, DWORD hi, BYTE* buf, BYTE* pGen,
                                       DWORD* pAt);
  // A location step's failure as LocateBackup reports it.
  static CardResult Unlocated(CardResult r);
  // True when rec is a written record that carries sector's number.
  static bool RecordBelongsAt(const BYTE* rec, DWORD sector);
  // True when rec, at `sector`, is the record `distance` after the start of
  // the job being exported.
  bool RecordOfExportedJob(const BYTE* rec, DWORD sector, DWORD distance) const;
  // Takes the complete packets still held when the stream stops at a record
  // that is not the job's.
  void DrainHeldPackets();
  // Takes the packets held in the packet buffer (DemuxPayload's loop).
  [[nodiscard]] CardResult TakePackets(bool bFinal);

  bool m_bMediumGone = false;
  std::string m_strMediumGoneReason;
  // The last ReadSectors met a sector that failed (it reads as zeros).
  bool m_bLastReadFailed = false;
  // The walk: the start record its last backward step reached by a
  // back-link (kNoSector when none), whether that step stepped over damaged
  // records to get there, and the time word of the record it came from.
  DWORD m_dwLinkedStart = kNoSector;
  bool m_bLinkedStepDamaged = false;
  DWORD m_tLinkedTime = 0;
  // ScanJobBackward's last named job is damaged.
  bool m_bNamedJobDamaged = false;
  // The export after BeginListedJobExport: the job's start record, whether
  // the records it passes on are checked against it, whether a damaged
  // record cut the job, and whether its stream cannot be read at all.
  DWORD m_dwExportStart = 0;
  bool m_bCheckExportRecords = false;
  bool m_bExportCut = false;
  bool m_bExportNoStream = false;
  // Reads one sector into m_pRecordBuf and notes which one it holds.
  [[nodiscard]] CardResult ReadIntoRecordBuf(DWORD sector);
  // Makes `sector` the export's next record (m_pExportRecord) through the
  // read-ahead window: the window is refilled with up to kAheadSectors
  // sectors, never past the end of the area, when it does not hold the
  // sector. A sector outside the area is read into m_pRecordBuf.
  [[nodiscard]] CardResult ReadAheadExportRecord(DWORD sector);
  // The backward step shared by ScanJobBackward (bScan) and EndJobExport.
  [[nodiscard]] CardResult StepBackward(bool bScan);
  [[nodiscard]] CardResult LocateBackupSteps();
  // Builds the name of one of the job's output files ("%s\\YYYYMM\\YYYYMMDD-hhmmss",
  // "-n" for a suffix n above 1, and the extension; or the month folder alone
  // when ext is null) into a buffer of 256 characters. False when it would
  // not fit.
  bool FormatOutputName(const char* ext, char* out, DWORD nSuffix) const;
  bool FormatOutputName(const char* ext, char* out) const {
    return FormatOutputName(ext, out, m_nNameSuffix);
  }
  // Chooses m_nNameSuffix for the job at m_tJobTime: 1 (its own name) unless
  // a job of this run used it or, without m_bOverwrite, any of its three
  // files' names is taken; else the first free suffix from 2 on. False when
  // none is free.
  bool ChooseExportName();
  // Creates one of the job's output files (replacing a file of that name only
  // with m_bOverwrite); INVALID_HANDLE_VALUE when its name does not fit or the
  // creation fails (noted as the output failure when bNoteFailure is set).
  // Keeps the name for the failure reports.
  HANDLE CreateOutputFile(const char* ext, bool bNoteFailure);
  // Creates the steno file of the job at m_tJobTime into m_hStenoFile, making
  // its month folder when that is what is missing. False (the failure noted)
  // when neither the file nor its folder could be created.
  bool CreateStenoFile();
  // Closes the .qmapr file, then the audio and steno files with their final headers.
  void CloseOutputFiles();

 public:
  // An export stopped midway (the operator's Cancel): the job's files are
  // closed with headers that count what they hold, as its end would leave them.
  void FinishStoppedExport() { CloseOutputFiles(); }

 private:
  // Closes whatever output file is still open with what it holds, leaving its
  // headers as they are (an export stopped midway).
  void ReleaseOutputFiles();
  // Writes data to an output file. A failure is noted (the first one counts)
  // and the export goes on; the counts in the headers are those of the data
  // offered.
  void WriteOutput(HANDLE h, const BYTE* data, DWORD cb);
  // Takes the work area and points the buffers into it, once.
  void TakeWorkArea();
  // Appends data to an output file through its buffer.
  void AppendOutput(HANDLE h, OutputBuffer& out, const BYTE* data, DWORD cb);
  // Writes what the buffer holds to the file.
  void FlushOutput(HANDLE h, OutputBuffer& out);
  // Writes what `out` holds, then `header` over the file's first bytes; the
  // data goes on after the header. Nothing for a file that is not open.
  void RewriteHeader(HANDLE h, OutputBuffer& out, const BYTE* header, DWORD cbHeader);
  // Closes an output file, noting a failure; the handle ends invalid.
  void CloseOutput(HANDLE& h);
  // Notes the first output failure with the system's reason for the call
  // that just failed.
  void NoteOutputFailure(const char* format, const CString& path);
  void NoteOutputFailure(const char* format, const CString& path, const std::string& reason);
  const CString& OutputPathOf(HANDLE h) const;

  // The suffix of the current job's name (1: none), and the names the jobs
  // exported since OpenDevice were given (with their month folders), which
  // no later job takes until the next OpenDevice.
  DWORD m_nNameSuffix = 1;
  std::set<std::string> m_usedExportNames;
  // Below the destination nothing is followed or written through; taken
  // when the first steno file is created.
  std::unique_ptr<cardlark::OutputFolderScope> m_pOutputScope;

  // The sectors m_nUnreadableSectors counts.
  std::set<DWORD> m_unreadableSectors;
};
