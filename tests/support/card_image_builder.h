// Builds backup card disk images from a list of jobs.
//
// A card image is a whole disk: sector 0 holds the partition table and the card
// header (with its checksum), and a circular area of 512-byte records holds the
// jobs as the writer leaves them: every record of the area carries its own
// sector number and the generation byte; written records carry the valid bit,
// the pass's phase bit, the back-link to their job's start record and 496 bytes
// of the job's packet stream. Jobs are appended at the write head, which wraps
// from the area's last record to its first and flips the phase as it does.
//
// A test states its jobs, then breaks the image on demand (foreign data, a wrong
// generation byte, a broken chain, a tampered header) and takes it either as an
// in-memory device (sparse: only written sectors take memory) or as an image file.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/blockdevice.h"

namespace cardlark::testsupport {

struct CardPacket {
  std::uint8_t type = 0;           // 1 strokes, 2 audio, 3 .qmapr data
  std::vector<std::uint8_t> data;  // bytes after the 3-byte packet header
  int declaredLength = -1;         // -1: 3 + data size; otherwise the length field as given
};

// Stroke entries as the writer stores them (8 bytes each, the first word in the
// writer's byte order).
CardPacket StrokePacket(const std::vector<std::uint8_t>& entries);
CardPacket AudioPacket(const std::vector<std::uint8_t>& gsm);
CardPacket AprPacket(const std::vector<std::uint8_t>& data);
// n distinct 8-byte stroke entries (entry i holds bytes derived from i and seed).
std::vector<std::uint8_t> MakeStrokeEntries(std::uint32_t n, std::uint8_t seed = 0);
// n bytes of a recognisable pattern.
std::vector<std::uint8_t> MakePattern(std::size_t n, std::uint8_t seed);

struct CardJob {
  std::uint32_t time = 0;  // seconds since 1970-01-01 00:00, stored as is
  std::vector<CardPacket> packets;
  bool terminated = true;  // a type-0 byte after the last packet ends the stream
  // When not empty, the job's stream is exactly these bytes (packets ignored).
  std::vector<std::uint8_t> rawStream;
  // When nonzero, the job occupies at least this many records (padding with zeros).
  std::uint32_t minRecords = 0;
};

// The job's packet stream, padded with zeros to whole record payloads.
std::vector<std::uint8_t> JobStream(const CardJob& job);
std::uint32_t JobRecordCount(const CardJob& job);

struct CardPartition {
  std::uint8_t type = 0x0C;
  std::uint32_t firstSector = 0;
  std::uint32_t sectorCount = 0;
  std::uint8_t status = 0x00;  // 0x80: bootable; anything else is no valid status
};

struct CardLayout {
  // Whole disk; a multiple of 16,065 (255 x 63) makes the reported geometry exact.
  std::uint32_t diskSectors = 16065 * 2;
  std::uint32_t areaStart = 64;
  std::uint32_t recordCount = 1024;
  std::uint8_t generation = 0x5C;
  std::uint32_t version = 1;
  bool firstPassPhase = false;  // phase bit of the first pass around the area
  // Empty: one FAT32 (0x0C) partition from the first 64-aligned sector after the
  // area to the end of the disk.
  std::vector<CardPartition> partitions;
  std::uint8_t bootByte = 0x33;  // first byte of sector 0
  bool signature = true;         // 0x55 0xAA at 510
};

struct PlacedJob {
  std::uint32_t startIndex;   // record index of its job-start record
  std::uint32_t recordCount;  // records it occupies
  std::uint32_t time;
};

class CardImageBuilder {
 public:
  explicit CardImageBuilder(CardLayout layout = {});

  const CardLayout& Layout() const { return layout_; }

  // Appends a job at the write head; returns where it went.
  PlacedJob AddJob(const CardJob& job);
  // Appends jobs of `records` records each (distinct times from `firstTime`,
  // one stroke packet each) until `total` records have been written since the
  // start; for placing the head. Returns the jobs added.
  std::vector<PlacedJob> AddFillerJobs(std::uint32_t total, std::uint32_t records,
                                       std::uint32_t firstTime);

  std::uint32_t WriteIndex() const { return head_; }
  bool CurrentPhase() const { return phase_; }
  std::uint64_t RecordsWritten() const { return written_; }
  const std::vector<PlacedJob>& Jobs() const { return jobs_; }
  std::uint32_t AbsoluteSector(std::uint32_t index) const { return layout_.areaStart + index; }

  // ---- Breaking the image ------------------------------------------------------
  // Replaces record `index` with bytes that are no record (no own sector number).
  void PutForeignRecord(std::uint32_t index);
  void SetRecordGeneration(std::uint32_t index, std::uint8_t generation);
  void ClearValidBit(std::uint32_t index);
  void SetBackLink(std::uint32_t index, std::uint32_t backLink);
  void SetRecordPhase(std::uint32_t index, bool phase);
  // Changes a byte of sector 0 after the checksum has been computed.
  void TamperHeaderByte(std::size_t offset, std::uint8_t value);
  // Any sector, raw (applied last, over everything else).
  void PutSector(std::uint32_t sector, const std::vector<std::uint8_t>& bytes);

  // ---- Output ------------------------------------------------------------------
  // The 512 bytes of a sector as the image holds it.
  std::array<std::uint8_t, 512> Sector(std::uint32_t sector) const;
  // The image as a read-only in-memory device.
  std::shared_ptr<BlockDevice> BuildDevice() const;
  // The image as a (sparse) file of diskSectors x 512 bytes. False with a reason.
  bool WriteImageFile(const std::string& path, std::string* error) const;

 private:
  using SectorBytes = std::array<std::uint8_t, 512>;
  SectorBytes& MaterialiseRecord(std::uint32_t index);
  SectorBytes BuildHeader() const;
  SectorBytes UnwrittenRecord(std::uint32_t index) const;

  CardLayout layout_;
  std::uint32_t head_ = 0;
  bool phase_ = false;
  std::uint64_t written_ = 0;
  std::vector<PlacedJob> jobs_;
  std::map<std::uint32_t, SectorBytes> records_;  // by record index
  std::vector<std::pair<std::size_t, std::uint8_t>> headerTampers_;
  std::map<std::uint32_t, SectorBytes> rawSectors_;  // by absolute sector
};

// Bitwise CRC-32/JAMCRC, written independently of the product's table-driven one.
std::uint32_t ReferenceJamCrc(const std::uint8_t* data, std::size_t len);

// Wraps a device and fails every read that touches one of the given sectors:
// the read returns the bytes before the first bad sector (a short read, errno
// EIO), or -1 with EIO when it starts on one.
class FailingSectorsDevice : public BlockDevice {
 public:
  FailingSectorsDevice(std::shared_ptr<BlockDevice> base, std::set<std::uint64_t> badSectors);
  std::int64_t ReadAt(std::uint64_t off, void* buf, std::size_t len) override;
  std::uint64_t Size() const override { return base_->Size(); }

 private:
  std::shared_ptr<BlockDevice> base_;
  std::set<std::uint64_t> bad_;
};

}  // namespace cardlark::testsupport
