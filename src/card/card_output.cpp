// The export's output files: their names, creation, buffered appends, the
// steno and WAV headers rewritten at the end, and the first failure noted
// for the owner to report. Also the work area that holds the output buffers,
// the read-ahead window and the packet buffer.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#if defined(__SANITIZE_ADDRESS__)
#define CARDLARK_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CARDLARK_ASAN 1
#endif
#endif
#ifndef CARDLARK_ASAN
#define CARDLARK_ASAN 0
#endif
#if CARDLARK_ASAN
#include <sanitizer/asan_interface.h>
#endif

#include "card/readquarnobackupsdcard.h"
#include "platform/errors.h"

using namespace cardlark::card;

namespace {
constexpr int kNameBufferSize = 256;
constexpr const char kCreateFailed[] = "Unable to create File: %s\n%s";
constexpr const char kWriteFailed[] = "Unable to write File: %s\n%s";
constexpr const char kCloseFailed[] = "Unable to close File: %s\n%s";
}  // namespace

void CReadQuarnoBackupSDCard::ReleaseOutputFiles() {
  const std::pair<HANDLE*, OutputBuffer*> outputs[] = {
      {&m_hAprFile, &m_aprOut}, {&m_hWavFile, &m_wavOut}, {&m_hStenoFile, &m_stenoOut}};
  for (const auto& [h, out] : outputs) {
    if (*h != INVALID_HANDLE_VALUE) {
      FlushOutput(*h, *out);
      CloseOutput(*h);
    }
    out->cbHeld = 0;
  }
}

void CReadQuarnoBackupSDCard::NoteOutputFailure(const char* format, const CString& path) {
  NoteOutputFailure(format, path, cardlark::LastFailureReason());
}

void CReadQuarnoBackupSDCard::NoteOutputFailure(const char* format, const CString& path,
                                                const std::string& reason) {
  if (m_outputFailure.failed) return;
  m_outputFailure.failed = true;
  m_outputFailure.format = format;
  m_outputFailure.path = path;
  m_outputFailure.reason = reason;
}

const CString& CReadQuarnoBackupSDCard::OutputPathOf(HANDLE h) const {
  if (h == m_hWavFile) return m_strWavPath;
  if (h == m_hAprFile) return m_strAprPath;
  return m_strStenoPath;
}

void CReadQuarnoBackupSDCard::WriteOutput(HANDLE h, const BYTE* data, DWORD cb) {
  DWORD cbWritten = 0;
  if (!WriteFile(h, data, cb, &cbWritten, nullptr) || cbWritten != cb) {
    NoteOutputFailure(kWriteFailed, OutputPathOf(h));
  }
}

void CReadQuarnoBackupSDCard::CloseOutput(HANDLE& h) {
  const CString path = OutputPathOf(h);
  if (!CloseHandle(h)) NoteOutputFailure(kCloseFailed, path);
  h = INVALID_HANDLE_VALUE;
}

static_assert(CReadQuarnoBackupSDCard::kPacketOffset + kPacketBufferSize <=
              CReadQuarnoBackupSDCard::kWorkAreaSize);

void CReadQuarnoBackupSDCard::FreeWorkArea::operator()(BYTE* p) const {
#if CARDLARK_ASAN
  ASAN_UNPOISON_MEMORY_REGION(p, kWorkAreaSize);
#endif
  release(p);
}

void CReadQuarnoBackupSDCard::TakeWorkArea() {
  if (m_pWorkArea) return;
  cardlark::IoBuffer area = cardlark::AllocateIoBuffer(kWorkAreaSize);
  const FreeWorkArea free{area.get_deleter()};
  m_pWorkArea = std::unique_ptr<BYTE, FreeWorkArea>(area.release(), free);
  BYTE* base = m_pWorkArea.get();
#if CARDLARK_ASAN
  // Each buffer ends where a gap begins: running over one is caught.
  for (const DWORD end : {kAheadOffset + kAheadSectors * kSectorSize, kWavOffset + kWavBufferSize,
                          kStenoOffset + kStenoBufferSize, kAprOffset + kAprBufferSize}) {
    ASAN_POISON_MEMORY_REGION(base + end, kAreaGap);
  }
  ASAN_POISON_MEMORY_REGION(base + kPacketOffset + kPacketBufferSize,
                            kWorkAreaSize - kPacketOffset - kPacketBufferSize);
#endif
  m_pAheadBuf = base + kAheadOffset;
  m_packetBuf = base + kPacketOffset;
  for (OutputBuffer* out : {&m_stenoOut, &m_wavOut, &m_aprOut})
    out->pData = base + out->cbAreaOffset;
}

void CReadQuarnoBackupSDCard::AppendOutput(HANDLE h, OutputBuffer& out, const BYTE* data,
                                           DWORD cb) {
  TakeWorkArea();
  while (cb != 0) {
    // The buffer is full when the file's next multiple of cbSize is reached.
    const DWORD cbRoom = out.cbSize - static_cast<DWORD>(out.filePos % out.cbSize);
    if (out.cbHeld >= cbRoom) {
      FlushOutput(h, out);
      continue;
    }
    const DWORD n = std::min(cb, cbRoom - out.cbHeld);
    std::memcpy(out.pData + out.cbHeld, data, n);
    out.cbHeld += n;
    data += n;
    cb -= n;
  }
}

void CReadQuarnoBackupSDCard::FlushOutput(HANDLE h, OutputBuffer& out) {
  if (out.cbHeld == 0) return;
  WriteOutput(h, out.pData, out.cbHeld);
  out.filePos += out.cbHeld;
  out.cbHeld = 0;
}

void CReadQuarnoBackupSDCard::RewriteHeader(HANDLE h, OutputBuffer& out, const BYTE* header,
                                            DWORD cbHeader) {
  if (h == INVALID_HANDLE_VALUE) return;
  FlushOutput(h, out);
  SetFilePointer(h, 0, nullptr, FILE_BEGIN);
  WriteOutput(h, header, cbHeader);
  out.filePos = cbHeader;
}

void CReadQuarnoBackupSDCard::WriteStenoHeader() {
  BYTE header[kStenoHeaderSize];
  BuildStenoHeader(header, m_nStrokes);
  RewriteHeader(m_hStenoFile, m_stenoOut, header, kStenoHeaderSize);
}

void CReadQuarnoBackupSDCard::WriteWavHeader(DWORD cbAudio) {
  BYTE header[kWavHeaderSize];
  BuildWavHeader(header, cbAudio);
  RewriteHeader(m_hWavFile, m_wavOut, header, kWavHeaderSize);
}

bool CReadQuarnoBackupSDCard::FormatOutputName(const char* ext, char* out, DWORD nSuffix) const {
  const CardDateTime t = BreakDownCardTime(m_tJobTime);
  const char drive[2] = {static_cast<char>('A' + m_nDestDrive), 0};
  const char* root = m_bToFolder ? m_strFolder.GetString() : drive;
  const char* sep = m_bToFolder ? "" : ":";
  char suffix[16] = "";
  if (nSuffix > 1) std::snprintf(suffix, sizeof suffix, "-%u", static_cast<unsigned>(nSuffix));
  int n = 0;
  if (ext) {
    n = std::snprintf(out, kNameBufferSize, "%s%s\\%4.4d%2.2d\\%4.4d%2.2d%2.2d-%2.2d%2.2d%2.2d%s%s",
                      root, sep, t.year, t.month, t.year, t.month, t.day, t.hour, t.minute,
                      t.second, suffix, ext);
  } else {
    n = std::snprintf(out, kNameBufferSize, "%s%s\\%4.4d%2.2d", root, sep, t.year, t.month);
  }
  return n >= 0 && n < kNameBufferSize;
}

namespace {

// True when a directory entry of exactly this name exists (a dangling link
// included): the search names no wildcard.
bool NameIsTaken(const char* path) {
  WIN32_FIND_DATAA found{};
  HANDLE h = FindFirstFileA(path, &found);
  if (h == INVALID_HANDLE_VALUE) return false;
  FindClose(h);
  return true;
}

// How many names "NAME-2" to "NAME-n" a job may try before its export fails.
constexpr DWORD kLastNameSuffix = 9999;

}  // namespace

bool CReadQuarnoBackupSDCard::ChooseExportName() {
  for (DWORD nSuffix = 1; nSuffix <= kLastNameSuffix; ++nSuffix) {
    char szSteno[kNameBufferSize];
    // A name that does not fit is the job's own name still: its creation
    // fails and says why.
    const bool bFits = FormatOutputName(".qmstn", szSteno, nSuffix);
    if (!bFits && nSuffix > 1) break;
    // A name used by a job of this run is never taken again, --overwrite or
    // not: two jobs stamped in the same second are both written.
    if (m_usedExportNames.count(szSteno) != 0) continue;
    bool bTaken = false;
    if (bFits && !m_bOverwrite) {
      for (const char* ext : {".qmstn", ".wav", ".qmapr"}) {
        char szName[kNameBufferSize];
        bTaken = bTaken || (FormatOutputName(ext, szName, nSuffix) && NameIsTaken(szName));
      }
    }
    if (bTaken) continue;
    m_nNameSuffix = nSuffix;
    m_usedExportNames.insert(szSteno);
    const CardDateTime t = BreakDownCardTime(m_tJobTime);
    m_strExportName.Format("%4.4d%2.2d%2.2d-%2.2d%2.2d%2.2d", t.year, t.month, t.day, t.hour,
                           t.minute, t.second);
    if (nSuffix > 1) {
      CString suffix;
      suffix.Format("-%u", static_cast<unsigned>(nSuffix));
      m_strExportName += suffix;
    }
    return true;
  }
  return false;
}

HANDLE CReadQuarnoBackupSDCard::CreateOutputFile(const char* ext, bool bNoteFailure) {
  char szName[kNameBufferSize];
  const bool bFits = FormatOutputName(ext, szName);
  CString& path = std::strcmp(ext, ".wav") == 0     ? m_strWavPath
                  : std::strcmp(ext, ".qmapr") == 0 ? m_strAprPath
                                                    : m_strStenoPath;
  path = szName;
  if (!bFits) {
    if (bNoteFailure) NoteOutputFailure(kCreateFailed, path, std::strerror(ENAMETOOLONG));
    return INVALID_HANDLE_VALUE;
  }
  // Without the operator's say, a file that appeared since the name was
  // chosen is not replaced either.
  HANDLE h =
      CreateFileA(szName, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                  m_bOverwrite ? CREATE_ALWAYS : CREATE_NEW, FILE_FLAG_RANDOM_ACCESS, nullptr);
  if (h == INVALID_HANDLE_VALUE && bNoteFailure) NoteOutputFailure(kCreateFailed, path);
  return h;
}

void CReadQuarnoBackupSDCard::CloseOutputFiles() {
  if (m_hAprFile != INVALID_HANDLE_VALUE) {
    FlushOutput(m_hAprFile, m_aprOut);
    CloseOutput(m_hAprFile);
  }
  if (m_hWavFile != INVALID_HANDLE_VALUE) {
    WriteWavHeader(m_cbAudio);
    CloseOutput(m_hWavFile);
  }
  if (m_hStenoFile != INVALID_HANDLE_VALUE) {
    WriteStenoHeader();
    CloseOutput(m_hStenoFile);
  }
}

bool CReadQuarnoBackupSDCard::CreateStenoFile() {
  if (!m_pOutputScope) {
    CString root = m_strFolder;
    if (!m_bToFolder) root.Format("%c:", static_cast<char>('A' + m_nDestDrive));
    m_pOutputScope = std::make_unique<cardlark::OutputFolderScope>(root.str());
  }
  if (!ChooseExportName()) {
    char szName[kNameBufferSize];
    FormatOutputName(".qmstn", szName, 1);
    m_strStenoPath = szName;
    NoteOutputFailure(kCreateFailed, m_strStenoPath, "every name up to -9999 is taken");
    return false;
  }
  m_hStenoFile = CreateOutputFile(".qmstn", false);
  if (m_hStenoFile == INVALID_HANDLE_VALUE) {
    // Only a missing month folder is worth a second try.
    const std::string firstReason = cardlark::LastFailureReason();
    char szFolder[kNameBufferSize];
    if (!FormatOutputName(nullptr, szFolder) || !CreateDirectoryA(szFolder, nullptr)) {
      // A folder that is there already says nothing of why the file failed.
      NoteOutputFailure(
          kCreateFailed, m_strStenoPath,
          GetLastError() == ERROR_ALREADY_EXISTS ? firstReason : cardlark::LastFailureReason());
      return false;
    }
    m_hStenoFile = CreateOutputFile(".qmstn", true);
  }
  return true;
}
