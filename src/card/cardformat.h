// Byte layouts of the backup card and of the files exported from it: the card
// header and record header fields, the CRC-32 the writer uses, the 640-byte
// steno file header, the 60-byte GSM 6.10 WAV header, and the breakdown of a
// job's time stamp into its name. Pure functions over bytes; no I/O.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/bytes.h"

namespace cardlark::card {

// ---- Sector 0 of the card ----------------------------------------------------------

constexpr std::uint32_t kSectorSize = 512;
constexpr std::size_t kHeaderCrcOffset = 8;
constexpr std::size_t kHeaderVersionOffset = 48;
constexpr std::size_t kHeaderGenerationOffset = 52;
constexpr std::size_t kHeaderAreaStartOffset = 56;
constexpr std::size_t kHeaderRecordCountOffset = 60;
constexpr std::uint32_t kSupportedHeaderVersion = 1;

// ---- Record header (first 16 bytes of every record of the area) ---------------------

constexpr std::uint32_t kRecordSectorMask = 0x03FFFFFFu;  // word 0, bits 0-25
constexpr std::uint32_t kRecordJobStartBit = 1u << 29;
constexpr std::uint32_t kRecordValidBit = 1u << 30;
constexpr std::uint32_t kRecordPhaseBit = 1u << 31;
constexpr std::uint32_t kBackLinkMask = 0x00FFFFFFu;  // word 1, low 24 bits
constexpr std::size_t kRecordGenerationOffset = 7;
constexpr std::size_t kRecordTimeOffset = 12;
constexpr std::size_t kRecordPayloadOffset = 16;
constexpr std::uint32_t kRecordPayloadSize = kSectorSize - kRecordPayloadOffset;  // 496

inline std::uint32_t RecordWord0(const std::uint8_t* rec) { return ReadLe32(rec); }
inline std::uint32_t RecordBackLink(const std::uint8_t* rec) {
  return ReadLe32(rec + 4) & kBackLinkMask;
}
inline bool RecordIsValid(const std::uint8_t* rec) {
  return (RecordWord0(rec) & kRecordValidBit) != 0;
}
inline bool RecordPhase(const std::uint8_t* rec) {
  return (RecordWord0(rec) & kRecordPhaseBit) != 0;
}
// A job-start record: job-start flag set and back-link 0.
inline bool RecordIsJobStart(const std::uint8_t* rec) {
  return (RecordWord0(rec) & kRecordJobStartBit) != 0 && RecordBackLink(rec) == 0;
}

// The start record of the job that record `sector` (at or after areaStart)
// belongs to: `link` records before it, counted backwards around the end of
// an area of `count` records. False when the link reaches outside the area
// (link >= count), which no undamaged record carries.
inline bool JobStartSector(std::uint32_t areaStart, std::uint32_t count, std::uint32_t sector,
                           std::uint32_t link, std::uint32_t* pStart) {
  if (link >= count) return false;
  *pStart = link <= sector - areaStart ? sector - link : sector + (count - link);
  return true;
}

// ---- Packet stream ------------------------------------------------------------------

constexpr std::uint8_t kPacketStrokes = 1;
constexpr std::uint8_t kPacketAudio = 2;
constexpr std::uint8_t kPacketApr = 3;
constexpr std::uint32_t kPacketHeaderSize = 3;
constexpr std::uint32_t kStrokeEntrySize = 8;
// The largest packet (65,535 bytes) is taken only once the three bytes after it
// are held, so up to 65,537 bytes can wait for the next record's payload.
constexpr std::uint32_t kPacketBufferSize = 0xFFFF + 2 + kRecordPayloadSize;  // 66,033

// ---- CRC-32 (the JAMCRC variant: reflected 0xEDB88320, start 0xFFFFFFFF, no final
// inversion) ---------------------------------------------------------------------------

void FillCrc32Table(std::uint32_t table[256]);
std::uint32_t Crc32WithTable(const std::uint32_t table[256], const void* data, std::size_t len);

// ---- Output headers ---------------------------------------------------------------

constexpr std::size_t kStenoHeaderSize = 640;
constexpr std::size_t kWavHeaderSize = 60;

// The steno file header for a file holding nStrokes 8-byte entries.
void BuildStenoHeader(std::uint8_t out[kStenoHeaderSize], std::uint32_t nStrokes);
// The RIFF/WAVE GSM 6.10 header for cbAudio bytes of audio data.
void BuildWavHeader(std::uint8_t out[kWavHeaderSize], std::uint32_t cbAudio);

// ---- Time stamps --------------------------------------------------------------------

struct CardDateTime {
  int year;    // full year, e.g. 2005
  int month;   // 1-12
  int day;     // 1-31
  int hour;    // 0-23
  int minute;  // 0-59
  int second;  // 0-59
};

// Breaks seconds since 1970-01-01 00:00 down as UTC, in 64-bit arithmetic so
// that stamps from 2038-01-19 03:14:08 on get their true date.
CardDateTime BreakDownCardTime(std::uint32_t seconds);

}  // namespace cardlark::card
