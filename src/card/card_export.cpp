// One job's export: its start record opens the steno file, each record's
// payload is passed on in area order, and the packet stream is taken apart
// into the steno, audio and .qmapr files.
#include <cstdint>
#include <cstring>

#include "card/readquarnobackupsdcard.h"

using namespace cardlark::card;
using cardlark::ReadLe16;
using cardlark::ReadLe32;

CardResult CReadQuarnoBackupSDCard::BeginJobExport() {
  if (m_nLastError != kCardSuccess) return m_nLastError;
  if (!m_pRecordBuf) return kCardNothingBeforeCursor;
  BYTE* rec = m_pRecordBuf.get();
  m_dwExportPos = m_dwCursor;
  m_dwExportRecords = 0;
  m_bCheckExportRecords = false;
  m_bExportCut = false;
  m_bExportNoStream = false;
  if (ReadIntoRecordBuf(m_dwExportPos) == kCardMediumGone) return kCardMediumGone;
  if (!RecordIsJobStart(rec)) return kCardSuccess;

  if (m_dwCursor == m_dwFirstJob) {
    CloseOutputFiles();
    return kCardBackAtFirstJob;
  }
  if (m_dwFirstJob == 0) m_dwFirstJob = m_dwCursor;
  m_tJobTime = ReadLe32(rec + kRecordTimeOffset);

  CloseOutputFiles();
  if (!CreateStenoFile()) return kCardStenoFileNotCreated;
  m_nStrokes = 0;
  WriteStenoHeader();
  return kCardSuccess;
}

bool CReadQuarnoBackupSDCard::RecordOfExportedJob(const BYTE* rec, DWORD sector,
                                                  DWORD distance) const {
  return RecordBelongsAt(rec, sector) && !RecordIsJobStart(rec) &&
         RecordBackLink(rec) == distance && ReadLe32(rec + kRecordTimeOffset) == m_tJobTime;
}

CardResult CReadQuarnoBackupSDCard::BeginListedJobExport(DWORD startRecord, DWORD tJobTime,
                                                         bool bDamagedRow) {
  if (m_nLastError != kCardSuccess) return m_nLastError;
  if (!m_pRecordBuf) return kCardNothingBeforeCursor;
  if (startRecord < m_dwAreaStart || startRecord - m_dwAreaStart >= m_dwRecordCount)
    return kCardJobChanged;
  BYTE* rec = m_pRecordBuf.get();
  m_dwExportPos = startRecord;
  m_dwExportStart = startRecord;
  m_dwExportRecords = 0;
  m_bExportCut = false;
  m_bExportNoStream = false;
  // Nothing is created before the record is known to be the listed job's.
  if (ReadIntoRecordBuf(startRecord) == kCardMediumGone) return kCardMediumGone;
  const bool bListedStart = RecordIsJobStart(rec) && RecordBelongsAt(rec, startRecord) &&
                            ReadLe32(rec + kRecordTimeOffset) == tJobTime;
  if (!bListedStart) {
    // A damaged row's start record that still cannot be read: the record
    // after it must show the same job.
    if (!bDamagedRow || RecordBelongsAt(rec, startRecord)) return kCardJobChanged;
    m_tJobTime = tJobTime;
    DWORD next = startRecord + 1;
    if (next == m_dwAreaStart + m_dwRecordCount) next = m_dwAreaStart;
    if (ReadIntoRecordBuf(next) == kCardMediumGone) return kCardMediumGone;
    if (!RecordOfExportedJob(rec, next, 1)) return kCardJobChanged;
    m_bExportNoStream = true;
    m_bExportCut = true;
  }
  if (startRecord == m_dwFirstJob) return kCardBackAtFirstJob;
  if (m_dwFirstJob == 0) m_dwFirstJob = startRecord;
  m_tJobTime = tJobTime;
  m_bCheckExportRecords = true;

  CloseOutputFiles();
  if (!CreateStenoFile()) return kCardStenoFileNotCreated;
  m_nStrokes = 0;
  WriteStenoHeader();
  return kCardSuccess;
}

CardResult CReadQuarnoBackupSDCard::ExportNextRecord() {
  if (!m_pRecordBuf) return kCardJobDataEnded;
  if (m_bExportNoStream) return kCardJobDataEnded;
  const BYTE* rec = m_pExportRecord != nullptr ? m_pExportRecord : m_pRecordBuf.get();
  if (DemuxPayload(rec + kRecordPayloadOffset, kRecordPayloadSize) != kCardSuccess)
    return kCardJobDataEnded;
  // A stream that has not ended after one whole turn around the area (and the
  // one record its last packet may wait for) never will: the records from here
  // on are its own beginning again.
  if (++m_dwExportRecords > m_dwRecordCount) {
    m_cbPacketFill = 0;
    m_cbPacketPos = 0;
    return kCardJobDataEnded;
  }
  ++m_dwExportPos;
  if (m_dwExportPos == m_dwAreaStart + m_dwRecordCount) m_dwExportPos = m_dwAreaStart;
  if (ReadAheadExportRecord(m_dwExportPos) == kCardMediumGone) return kCardMediumGone;
  if (m_bCheckExportRecords) {
    const BYTE* next = m_pExportRecord != nullptr ? m_pExportRecord : m_pRecordBuf.get();
    const DWORD distance = m_dwExportPos >= m_dwExportStart
                               ? m_dwExportPos - m_dwExportStart
                               : m_dwExportPos + (m_dwRecordCount - m_dwExportStart);
    if (!RecordOfExportedJob(next, m_dwExportPos, distance)) {
      // The stream goes on but the job's records do not: what is held and
      // whole is taken, and the job is cut there.
      DrainHeldPackets();
      m_bExportCut = true;
      return kCardJobDataEnded;
    }
  }
  return kCardSuccess;
}

CardResult CReadQuarnoBackupSDCard::EndJobExport() {
  const CardResult nResult = StepBackward(false);
  CloseOutputFiles();
  return nResult;
}

CardResult CReadQuarnoBackupSDCard::FinishJobExport() {
  CloseOutputFiles();
  m_bCheckExportRecords = false;
  return m_bExportCut ? kCardJobDamaged : kCardSuccess;
}

CardResult CReadQuarnoBackupSDCard::DemuxPayload(const BYTE* data, DWORD count) {
  TakeWorkArea();
  BYTE* buf = m_packetBuf;
  // The bytes still waiting lie from m_cbPacketPos to m_cbPacketFill. They are
  // moved to the start of the buffer only when the payload would not fit after
  // them, which saves moving a large packet's bytes once per record.
  if (count > kPacketBufferSize - m_cbPacketFill) {
    const DWORD cbKept = m_cbPacketFill - m_cbPacketPos;
    std::memmove(buf, buf + m_cbPacketPos, cbKept);
    m_cbPacketFill = cbKept;
    m_cbPacketPos = 0;
  }
  if (count > kPacketBufferSize - m_cbPacketFill) {
    // Cannot happen with one record's payload; refuse rather than overrun.
    m_cbPacketFill = 0;
    m_cbPacketPos = 0;
    return kCardStreamEnded;
  }
  std::memcpy(buf + m_cbPacketFill, data, count);
  m_cbPacketFill += count;
  return TakePackets(false);
}

void CReadQuarnoBackupSDCard::DrainHeldPackets() {
  if (m_packetBuf == nullptr) return;
  static_cast<void>(TakePackets(true));  // the stream stops here whatever it says
  m_cbPacketFill = 0;
  m_cbPacketPos = 0;
}

CardResult CReadQuarnoBackupSDCard::TakePackets(bool bFinal) {
  BYTE* buf = m_packetBuf;
  // No more bytes will come after the last ones held when bFinal is set: a
  // packet held whole is taken without waiting for what follows it.
  const DWORD cbAfter = bFinal ? 0 : 3;
  for (;;) {
    if (bFinal && m_cbPacketPos >= m_cbPacketFill) return kCardStreamEnded;
    const DWORD pos = m_cbPacketPos;
    const BYTE type = buf[pos];
    const bool bKnownType = type == kPacketStrokes || type == kPacketAudio || type == kPacketApr;
    if (bKnownType) {
      // Wait for the whole packet and the three bytes after it.
      const bool bHeaderHeld = m_cbPacketFill - pos >= kPacketHeaderSize;
      const DWORD len = bHeaderHeld ? ReadLe16(buf + pos + 1) : 0;
      if (!bHeaderHeld || (len >= kPacketHeaderSize && pos + len + cbAfter > m_cbPacketFill)) {
        if (bFinal) return kCardStreamEnded;
        m_cbPacketPos = pos;
        return kCardSuccess;
      }
      if (len >= kPacketHeaderSize) {
        BYTE* pData = buf + pos + kPacketHeaderSize;
        const DWORD cbData = len - kPacketHeaderSize;
        if (type == kPacketStrokes) {
          const DWORD nEntries = cbData / kStrokeEntrySize;
          if (m_hStenoFile != INVALID_HANDLE_VALUE) {
            // The writer stores each entry's first word byte-reversed.
            for (DWORD i = 0; i < nEntries; ++i) {
              std::uint32_t word;
              std::memcpy(&word, pData + i * 8, 4);
              word = __builtin_bswap32(word);
              std::memcpy(pData + i * 8, &word, 4);
            }
            AppendOutput(m_hStenoFile, m_stenoOut, pData, cbData);
          }
          m_nStrokes += nEntries;
        } else if (type == kPacketAudio) {
          if (m_hWavFile == INVALID_HANDLE_VALUE) {
            m_hWavFile = CreateOutputFile(".wav", true);
            m_cbAudio = 0;
            WriteWavHeader(0);
          }
          if (m_hWavFile != INVALID_HANDLE_VALUE) AppendOutput(m_hWavFile, m_wavOut, pData, cbData);
          m_cbAudio += cbData;
        } else {
          if (m_hAprFile == INVALID_HANDLE_VALUE) {
            m_hAprFile = CreateOutputFile(".qmapr", true);
            m_aprOut.filePos = 0;
          }
          if (m_hAprFile != INVALID_HANDLE_VALUE) AppendOutput(m_hAprFile, m_aprOut, pData, cbData);
        }
        m_cbPacketPos = pos + len;
        continue;
      }
      // A length below 3 cannot describe a packet: the stream ends here.
    }
    m_cbPacketFill = 0;
    m_cbPacketPos = 0;
    return kCardStreamEnded;
  }
}
