// The card reader's life cycle: its members' first values and what it
// releases when it goes.
#include "card/readquarnobackupsdcard.h"

using namespace cardlark::card;

CReadQuarnoBackupSDCard::CReadQuarnoBackupSDCard()
    : m_crcTable{},
      m_dwHeaderVersion(0),
      m_dwAreaStart(0),
      m_dwRecordCount(0),
      m_dwWritePos(0),
      m_dwFirstJob(0),
      m_dwJobLength(0),
      m_dwCursor(0),
      m_dwExportPos(0),
      m_byGeneration(0),
      m_sector0{},
      m_szDevicePath{},
      m_hDevice(INVALID_HANDLE_VALUE),
      m_packetBuf(nullptr),
      m_cbPacketFill(0),
      m_cbPacketPos(0),
      m_hStenoFile(INVALID_HANDLE_VALUE),
      m_hWavFile(INVALID_HANDLE_VALUE),
      m_hAprFile(INVALID_HANDLE_VALUE),
      m_nStrokes(0),
      m_cbAudio(0),
      m_tJobTime(0),
      m_nSourceDrive(0),
      m_nDestDrive(0),
      m_bToFolder(0),
      // Nothing is located until LocateBackup succeeds, so the walk and the
      // export refuse to run on an object that was never located.
      m_nLastError(kCardNoBackupArea),
      m_bWrapped(0),
      m_dwPrevCursor(0xFFFFFFFFu),
      m_nCursorRises(0),
      m_nWalkSteps(0),
      m_dwExportRecords(0),
      m_dwRecordBufSector(kNoSector),
      m_pAheadBuf(nullptr),
      m_dwAheadFirst(0),
      m_dwAheadCount(0),
      m_pExportRecord(nullptr),
      m_nUnreadableSectors(0) {
  // A table of zeros would accept any header whose stored checksum is 0.
  FillCrc32Table(m_crcTable);
}

CReadQuarnoBackupSDCard::~CReadQuarnoBackupSDCard() {
  ReleaseOutputFiles();
  CloseDevice();
}
