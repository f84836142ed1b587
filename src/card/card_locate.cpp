// Locating the card's record area: sector 0's partition table and card
// header, the generation samples, and the write position found by the
// records' valid and phase bits.
#include <algorithm>
#include <cstring>
#include <optional>

#include "card/readquarnobackupsdcard.h"
#include "platform/bootsector.h"
#include "platform/partitiontable.h"
#include "platform/sectors.h"

using namespace cardlark::card;
using cardlark::ReadLe32;

namespace {

// Every 131,072nd record (64 MiB of area) is sampled for its generation byte.
constexpr DWORD kGenerationSampleStep = 131072;
// Sector count used when the device cannot report its geometry: 125 x 255 x 63.
constexpr DWORD kDefaultDeviceSectors = 2008125;

// The device's size in sectors from its geometry: cylinders (their low 32
// bits) x tracks per cylinder x sectors per track, capped at 2^64 - 1.
std::uint64_t DeviceSectorsOf(const DISK_GEOMETRY& g) {
  std::uint64_t sectors = 0;
  if (__builtin_mul_overflow(static_cast<std::uint64_t>(static_cast<DWORD>(g.Cylinders.QuadPart)),
                             static_cast<std::uint64_t>(g.TracksPerCylinder), &sectors) ||
      __builtin_mul_overflow(sectors, static_cast<std::uint64_t>(g.SectorsPerTrack), &sectors)) {
    return UINT64_MAX;
  }
  return sectors;
}

}  // namespace

CardResult CReadQuarnoBackupSDCard::LocateBackup() {
  m_nLastError = LocateBackupSteps();
  return m_nLastError;
}

CardResult CReadQuarnoBackupSDCard::LocateBackupSteps() {
  m_byGeneration = 0;
  if (!m_pLocateBuf || !m_pRecordBuf) return kCardNoBackupArea;  // the device did not open
  if (ReadDiskSectors(0, 1, m_sector0) == kCardMediumGone) return kCardMediumGone;

  DWORD dwFirst = 0;
  DWORD dwCount = 0;
  if (!GetPartitionExtent(&dwFirst, &dwCount)) return kCardNoBackupArea;
  if (dwFirst == 0 || dwCount == 0) return kCardNoBackupArea;  // no partition entry is used

  // The card's partition reaches the end of the device, or stops short of it
  // by at most a tenth of the device; reckoned in 64 bits, so that neither the
  // geometry's product nor the partition's end wraps round to a size that fits.
  DISK_GEOMETRY geometry{};
  std::uint64_t deviceSectors = kDefaultDeviceSectors;
  if (GetDriveGeometry(m_hDevice, &geometry)) {
    deviceSectors = DeviceSectorsOf(geometry);
  }
  if (!cardlark::SectorRangeWithin(dwFirst, dwCount, deviceSectors)) return kCardNoBackupArea;
  const std::uint64_t end = static_cast<std::uint64_t>(dwFirst) + dwCount;
  if (deviceSectors - end > deviceSectors / 10) return kCardNoBackupArea;

  if (!ParseCardHeader(m_sector0)) return kCardNoBackupArea;
  if (m_dwHeaderVersion != kSupportedHeaderVersion) return kCardNoBackupArea;
  // A header naming an empty area names no area at all.
  if (m_dwRecordCount == 0) return kCardNoBackupArea;

  BYTE byHighest = 0;
  if (const CardResult r = CheckGenerations(m_dwRecordCount, &byHighest); r != kCardSuccess)
    return r;
  return FindWritePosition(m_byGeneration);
}

bool CReadQuarnoBackupSDCard::GetPartitionExtent(DWORD* pFirstSector, DWORD* pSectorCount) {
  // The card's header never opens with a jump: that is a volume boot sector.
  if (cardlark::StartsWithJump(m_sector0)) return false;
  const std::optional<cardlark::PartitionTable> table = cardlark::DecodePartitionTable(m_sector0);
  if (!table) return false;
  // Any used entry measures the card, a proper one first; none: 0 and 0.
  const std::optional<cardlark::ChosenPartition> chosen =
      cardlark::ChooseVolumePartition(*table, 0);
  if (pFirstSector) *pFirstSector = chosen ? chosen->firstSector : 0;
  if (pSectorCount) *pSectorCount = chosen ? chosen->sectorCount : 0;
  return true;
}

bool CReadQuarnoBackupSDCard::ParseCardHeader(const BYTE* sector) {
  // The checksum covers the whole sector with its own four bytes taken as zero.
  BYTE copy[kSectorSize];
  std::memcpy(copy, sector, kSectorSize);
  std::memset(copy + kHeaderCrcOffset, 0, 4);
  if (CalcCrc32(copy, kSectorSize) != ReadLe32(sector + kHeaderCrcOffset)) return false;
  m_dwHeaderVersion = ReadLe32(sector + kHeaderVersionOffset);
  m_byGeneration = sector[kHeaderGenerationOffset];
  m_dwAreaStart = ReadLe32(sector + kHeaderAreaStartOffset);
  m_dwRecordCount = ReadLe32(sector + kHeaderRecordCountOffset);
  return true;
}

bool CReadQuarnoBackupSDCard::CheckRecord(DWORD index, const BYTE* rec, BYTE* pGen) {
  const bool bOwnSector =
      (RecordWord0(rec) & kRecordSectorMask) == ((m_dwAreaStart + index) & kRecordSectorMask);
  bool bMatch = bOwnSector;
  if (pGen) {
    const BYTE byGen = rec[kRecordGenerationOffset];
    if (bMatch) bMatch = byGen == *pGen;
    *pGen = bOwnSector ? byGen : 0;
  }
  return bMatch;
}

CardResult CReadQuarnoBackupSDCard::ReadRecord(DWORD index, BYTE* buf, BYTE* pGen) {
  const CardResult r = ReadAreaSectors(index, 1, buf);
  if (r != kCardSuccess) return r;
  const bool bMatch = CheckRecord(index, buf, pGen);
  // Every record of the area carries its sector number, written or not: one
  // of zeros only is a sector the card gave back blank, as good as unreadable.
  const bool bBlank = std::all_of(buf, buf + kSectorSize, [](BYTE b) { return b == 0; });
  if (m_bLastReadFailed || bBlank) return kCardRecordUnreadable;
  return bMatch ? kCardSuccess : kCardRecordMismatch;
}

CardResult CReadQuarnoBackupSDCard::CheckGenerations(DWORD count, BYTE* pHighest) {
  BYTE byHighest = 0;
  CardResult nResult = kCardSuccess;
  // An unreadable sample is taken from its nearest readable neighbour.
  auto sample = [&](DWORD index) {
    BYTE byGen = m_byGeneration;
    DWORD at = index;
    const CardResult r = ProbeRecord(index, 0, count - 1, m_pLocateBuf.get(), &byGen, &at);
    if (r != kCardSuccess && nResult != kCardMediumGone) nResult = Unlocated(r);
    byHighest = std::max(byHighest, byGen);
  };
  for (DWORD index = 0;; index += kGenerationSampleStep) {
    sample(index);
    if (count - index <= kGenerationSampleStep) break;  // the next sample would be past the end
  }
  sample(count - 1);
  if (pHighest) *pHighest = byHighest;
  return nResult;
}

CardResult CReadQuarnoBackupSDCard::FindWritePosition(BYTE generation) {
  const DWORD N = m_dwRecordCount;
  BYTE* buf = m_pLocateBuf.get();
  // Reads the record at `index`, or, when it cannot be read, the nearest
  // readable one within [lo, hi] (any probe point inside a search's bounds
  // serves it as well). Success: *pAt is the record read, and *pMatch whether
  // it carries its own sector number and the generation.
  auto probe = [&](DWORD index, DWORD lo, DWORD hi, DWORD* pAt, bool* pMatch) {
    BYTE byGen = generation;
    const CardResult r = ProbeRecord(index, lo, hi, buf, &byGen, pAt);
    *pMatch = r == kCardSuccess;
    return r == kCardSuccess || r == kCardRecordMismatch ? kCardSuccess : r;
  };
  // The area's first and last records: when one cannot be read, its nearest
  // readable neighbour inwards stands for it.
  auto readEnd = [&](DWORD index, DWORD lo, DWORD hi, bool* pMatch) {
    DWORD at = index;
    return probe(index, lo, hi, &at, pMatch);
  };

  bool bMatch = false;
  // A binary search's probe between lo and hi (exclusive): kCardSuccess with
  // *pMid the record read, or kCardRecordUnreadable when no record left
  // between them can be read, which loses no readable record when the write
  // position is taken at the first of them.
  auto probeBetween = [&](DWORD lo, DWORD hi, DWORD* pMid) {
    *pMid = lo + (hi - lo) / 2;
    const DWORD first = *pMid;
    const CardResult r = probe(first, lo + 1, hi - 1, pMid, &bMatch);
    const bool bAllTried = first - lo <= kProbeNeighbours + 1 && hi - first <= kProbeNeighbours + 1;
    if (r == kCardRecordUnreadable && !bAllTried) return kCardNoBackupArea;
    return r;
  };

  m_bWrapped = 0;
  if (CardResult r = readEnd(0, 0, N - 1, &bMatch); r != kCardSuccess) return Unlocated(r);
  if (!bMatch) return kCardNoBackupArea;
  if (!RecordIsValid(buf)) {
    static_cast<void>(SetJournalPosition(0, 0, nullptr));  // empty area: cannot fail
    return kCardSuccess;
  }
  const bool p0 = RecordPhase(buf);
  if (CardResult r = readEnd(N - 1, 0, N - 1, &bMatch); r != kCardSuccess) return Unlocated(r);
  if (!bMatch) return kCardNoBackupArea;
  const bool pL = RecordPhase(buf);

  DWORD dwWrite = 0;
  DWORD dwNewest = 0;
  if (!RecordIsValid(buf)) {
    // Not yet filled once: the last written record is the last one of phase p0
    // before the first unwritten one. An unreadable probe is not taken for an
    // unwritten record: a readable neighbour stands in for it.
    DWORD lo = 0;
    DWORD hi = N - 1;
    while (lo + 1 != hi) {
      DWORD mid = 0;
      const CardResult r = probeBetween(lo, hi, &mid);
      if (r == kCardRecordUnreadable) {
        hi = lo + 1;  // the write position is taken at the first unreadable record
        continue;
      }
      if (r != kCardSuccess) return Unlocated(r);
      if (!bMatch || !RecordIsValid(buf)) {
        hi = mid;
      } else if (RecordPhase(buf) != p0) {
        return kCardNoBackupArea;
      } else {
        lo = mid;
      }
    }
    dwWrite = hi;
    dwNewest = lo;
  } else if (pL == p0) {
    // Filled exactly once. The walk starts at record 0 and has to step from it
    // to the last record to reach the newer jobs, as in a wrapped area.
    dwWrite = 0;
    dwNewest = N - 1;
    m_bWrapped = 1;
  } else {
    // Wrapped: find k, the first record of the previous pass (phase pL): the
    // records lo and before are of this pass, hi and after of the previous one.
    DWORD lo = 0;
    DWORD hi = N - 1;
    while (lo + 1 != hi) {
      DWORD mid = 0;
      const CardResult r = probeBetween(lo, hi, &mid);
      if (r == kCardRecordUnreadable) {
        hi = lo + 1;  // the write position is taken at the first unreadable record
        continue;
      }
      if (r != kCardSuccess) return Unlocated(r);
      if (!bMatch) return kCardNoBackupArea;
      if (RecordPhase(buf) == pL) {
        hi = mid;
      } else {
        lo = mid;
      }
    }
    m_bWrapped = 1;
    dwWrite = hi;
    dwNewest = hi - 1;
  }
  // A failure here leaves the cursor unset but the area located; the walk
  // starts from the write position.
  static_cast<void>(SetJournalPosition(dwWrite, dwNewest, buf));
  return kCardSuccess;
}

CardResult CReadQuarnoBackupSDCard::ProbeRecord(DWORD index, DWORD lo, DWORD hi, BYTE* buf,
                                                BYTE* pGen, DWORD* pAt) {
  *pAt = index;
  const BYTE generation = *pGen;
  CardResult r = ReadRecord(index, buf, pGen);
  for (DWORD d = 1; r == kCardRecordUnreadable && d <= kProbeNeighbours; ++d) {
    // Alternately after and before the record, within the bounds.
    for (const bool bAfter : {true, false}) {
      if (bAfter ? hi - index < d : index - lo < d) continue;
      const DWORD at = bAfter ? index + d : index - d;
      *pGen = generation;
      r = ReadRecord(at, buf, pGen);
      if (r != kCardRecordUnreadable) {
        *pAt = at;
        break;
      }
    }
  }
  return r;
}

CardResult CReadQuarnoBackupSDCard::Unlocated(CardResult r) {
  return r == kCardMediumGone ? kCardMediumGone : kCardNoBackupArea;
}

CardResult CReadQuarnoBackupSDCard::SetJournalPosition(DWORD writeIndex, DWORD newestIndex,
                                                       BYTE* buf) {
  const DWORD N = m_dwRecordCount;
  if (!buf) {
    m_dwWritePos = m_dwAreaStart;
    m_dwCursor = m_dwAreaStart;
    return kCardSuccess;
  }
  if (!(writeIndex == newestIndex + 1 || (writeIndex == 0 && newestIndex == N - 1)))
    return kCardPositionsFailChecks;
  m_dwWritePos = m_dwAreaStart + writeIndex;

  BYTE byGen = m_byGeneration;
  if (ReadRecord(newestIndex, buf, &byGen) != kCardSuccess || !RecordIsValid(buf)) {
    return kCardPositionsFailChecks;
  }
  // A back-link that reaches outside the area makes the newest record a
  // damaged one, like one without its valid bit: the cursor is left alone.
  DWORD dwStart = 0;
  if (!JobStartSector(m_dwAreaStart, N, m_dwAreaStart + newestIndex, RecordBackLink(buf), &dwStart))
    return kCardPositionsFailChecks;
  m_dwCursor = dwStart;
  return kCardSuccess;
}
