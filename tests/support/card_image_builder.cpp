/*
 * Keeps a backup card as a sparse set of stored sectors and works out the others when asked for
 * them. AddJob cuts a job's padded stream into records at the write head, while the damaging calls
 * edit stored records or queue header changes. Sector merges all of this, and both the in-memory
 * device and the image file take their bytes from it. Damage to a record must follow the jobs that
 * use its index, because AddJob replaces the whole record.
 */
#include "card_image_builder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace cardlark::testsupport {

namespace {

constexpr std::uint32_t kPayload = 496;
// The low 26 bits of word 0 hold the sector number and flags sit above, so sector numbers are
// masked before they are stored or compared.
constexpr std::uint32_t kSectorMask = 0x03FFFFFFu;
constexpr std::uint32_t kJobStart = 1u << 29;
constexpr std::uint32_t kValid = 1u << 30;
constexpr std::uint32_t kPhase = 1u << 31;
// Bits 26-28 of word 0 mean nothing to the reader; written records carry one
// of them so that a reader that forgets to mask them fails.
constexpr std::uint32_t kUninterpretedBit = 1u << 27;

void Put16(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint32_t Get32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

CardPacket MakePacket(std::uint8_t type, const std::vector<std::uint8_t>& data) {
  CardPacket p;
  p.type = type;
  p.data = data;
  return p;
}

// A snapshot of a builder served as a read-only disk.
class CardImageDevice final : public BlockDevice {
 public:
  explicit CardImageDevice(CardImageBuilder image) : image_(std::move(image)) {}
  std::int64_t ReadAt(std::uint64_t off, void* buf, std::size_t len) override {
    auto* out = static_cast<std::uint8_t*>(buf);
    std::size_t done = 0;
    while (done < len) {
      const std::uint64_t pos = off + done;
      const auto sector = image_.Sector(static_cast<std::uint32_t>(pos / 512));
      const std::size_t inSector = static_cast<std::size_t>(pos % 512);
      const std::size_t n = std::min<std::size_t>(512 - inSector, len - done);
      std::memcpy(out + done, sector.data() + inSector, n);
      done += n;
    }
    return static_cast<std::int64_t>(done);
  }
  std::uint64_t Size() const override {
    return static_cast<std::uint64_t>(image_.Layout().diskSectors) * 512;
  }

 private:
  CardImageBuilder image_;
};

}  // namespace

CardPacket StrokePacket(const std::vector<std::uint8_t>& entries) { return MakePacket(1, entries); }
CardPacket AudioPacket(const std::vector<std::uint8_t>& gsm) { return MakePacket(2, gsm); }
CardPacket AprPacket(const std::vector<std::uint8_t>& data) { return MakePacket(3, data); }

std::vector<std::uint8_t> MakeStrokeEntries(std::uint32_t n, std::uint8_t seed) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(n) * 8);
  for (std::uint32_t i = 0; i < n; ++i) {
    for (std::uint32_t b = 0; b < 8; ++b) {
      // `i * 8` repeats in a byte after 32 entries, so `i >> 5` shifts each further block by one:
      // with seed 0, entry 0 starts with 0 and entry 32 with 1. This keeps the first 256 entries
      // distinct.
      out[i * 8 + b] = static_cast<std::uint8_t>(i * 8 + b + seed * 31 + (i >> 5));
    }
  }
  return out;
}

std::vector<std::uint8_t> MakePattern(std::size_t n, std::uint8_t seed) {
  std::vector<std::uint8_t> out(n);
  std::uint32_t x = 0x9E3779B9u ^ seed;
  for (auto& b : out) {
    // The same seed gives the same bytes. The top byte is used because the low bits of a linear
    // congruential generator repeat after short cycles.
    x = x * 1664525u + 1013904223u;
    b = static_cast<std::uint8_t>(x >> 24);
  }
  return out;
}

std::vector<std::uint8_t> JobStream(const CardJob& job) {
  std::vector<std::uint8_t> s;
  if (!job.rawStream.empty()) {
    s = job.rawStream;
  } else {
    for (const CardPacket& p : job.packets) {
      // The length counts the 3 header bytes, so 32 data bytes give 35. A declared length changes
      // only the field, not how many data bytes follow.
      std::uint32_t len = static_cast<std::uint32_t>(p.data.size()) + 3;
      if (p.declaredLength >= 0) {
        len = static_cast<std::uint32_t>(p.declaredLength);
      } else if (len > 0xFFFF) {
        throw std::invalid_argument("packet data longer than 65,532 bytes");
      }
      const std::size_t at = s.size();
      s.resize(at + 3);
      s[at] = p.type;
      Put16(s.data() + at + 1, len);
      s.insert(s.end(), p.data.begin(), p.data.end());
    }
    // The padding below is zeros too, the same byte as this terminator, so leaving it out shows
    // only when the packets fill the last record exactly.
    if (job.terminated) s.push_back(0);
  }
  // One packet of 493 data bytes makes 496 with its header and 497 with the terminator, so the job
  // takes two records. An empty stream still takes one.
  std::size_t records = (s.size() + kPayload - 1) / kPayload;
  records = std::max<std::size_t>({records, 1, job.minRecords});
  s.resize(records * kPayload, 0);
  return s;
}

std::uint32_t JobRecordCount(const CardJob& job) {
  return static_cast<std::uint32_t>(JobStream(job).size() / kPayload);
}

CardImageBuilder::CardImageBuilder(CardLayout layout) : layout_(std::move(layout)) {
  phase_ = layout_.firstPassPhase;
  if (layout_.partitions.empty()) {
    // Rounds up to a multiple of 64: an area of 1,000 records from sector 64 ends before 1,064, so
    // the partition starts at 1,088.
    const std::uint32_t first = (layout_.areaStart + layout_.recordCount + 63) / 64 * 64;
    layout_.partitions.push_back(
        {0x0C, first, layout_.diskSectors > first ? layout_.diskSectors - first : 1});
  }
}

PlacedJob CardImageBuilder::AddJob(const CardJob& job) {
  const std::vector<std::uint8_t> stream = JobStream(job);
  const std::uint32_t n = static_cast<std::uint32_t>(stream.size() / kPayload);
  const PlacedJob placed{head_, n, job.time};
  for (std::uint32_t k = 0; k < n; ++k) {
    SectorBytes rec{};
    const std::uint32_t sector = layout_.areaStart + head_;
    std::uint32_t word0 = (sector & kSectorMask) | kValid | kUninterpretedBit;
    if (k == 0) word0 |= kJobStart;
    if (phase_) word0 |= kPhase;
    Put32(rec.data(), word0);
    // The low 24 bits hold the distance back to the job's start record; the generation above them
    // ends up in byte 7.
    Put32(rec.data() + 4,
          (k & 0x00FFFFFFu) | (static_cast<std::uint32_t>(layout_.generation) << 24));
    Put32(rec.data() + 8, 0xC0DE0000u | k);  // not interpreted by the reader
    Put32(rec.data() + 12, job.time);
    std::memcpy(rec.data() + 16, stream.data() + static_cast<std::size_t>(k) * kPayload, kPayload);
    records_[head_] = rec;
    ++written_;
    // A job may cross the wrap: three records from index 1,023 of 1,024 go to 1,023, 0 and 1 with
    // back-links 0, 1 and 2, and the last two carry the other phase.
    if (++head_ == layout_.recordCount) {
      head_ = 0;
      phase_ = !phase_;
    }
  }
  jobs_.push_back(placed);
  return placed;
}

std::vector<PlacedJob> CardImageBuilder::AddFillerJobs(std::uint32_t total, std::uint32_t records,
                                                       std::uint32_t firstTime) {
  std::vector<PlacedJob> added;
  // `total` counts from the builder's start, not from this call. With nothing written, a total of
  // 10 and 4 records each, two jobs are added and 8 records written.
  while (written_ + records <= total) {
    CardJob job;
    job.time = firstTime + static_cast<std::uint32_t>(added.size()) * 60;
    job.packets.push_back(
        StrokePacket(MakeStrokeEntries(4, static_cast<std::uint8_t>(added.size()))));
    job.minRecords = records;
    added.push_back(AddJob(job));
  }
  return added;
}

CardImageBuilder::SectorBytes CardImageBuilder::UnwrittenRecord(std::uint32_t index) const {
  SectorBytes rec{};
  Put32(rec.data(), (layout_.areaStart + index) & kSectorMask);
  rec[7] = layout_.generation;
  return rec;
}

// Lets a damaging call name a record no job has written, by storing its unwritten form first. The
// reference survives later insertions, as std::map does not move its elements.
CardImageBuilder::SectorBytes& CardImageBuilder::MaterialiseRecord(std::uint32_t index) {
  if (index >= layout_.recordCount) throw std::out_of_range("record index outside the area");
  auto it = records_.find(index);
  if (it == records_.end()) it = records_.emplace(index, UnwrittenRecord(index)).first;
  return it->second;
}

void CardImageBuilder::PutForeignRecord(std::uint32_t index) {
  SectorBytes& rec = MaterialiseRecord(index);
  const auto pattern = MakePattern(512, static_cast<std::uint8_t>(index * 7 + 1));
  std::copy(pattern.begin(), pattern.end(), rec.begin());
  // The pattern could by chance begin with the record's own sector number; flipping one bit then
  // makes sure it does not.
  if ((Get32(rec.data()) & kSectorMask) == ((layout_.areaStart + index) & kSectorMask)) rec[0] ^= 1;
}

void CardImageBuilder::SetRecordGeneration(std::uint32_t index, std::uint8_t generation) {
  MaterialiseRecord(index)[7] = generation;
}

void CardImageBuilder::ClearValidBit(std::uint32_t index) {
  SectorBytes& rec = MaterialiseRecord(index);
  Put32(rec.data(), Get32(rec.data()) & ~kValid);
}

void CardImageBuilder::SetBackLink(std::uint32_t index, std::uint32_t backLink) {
  SectorBytes& rec = MaterialiseRecord(index);
  Put32(rec.data() + 4, (Get32(rec.data() + 4) & 0xFF000000u) | (backLink & 0x00FFFFFFu));
}

void CardImageBuilder::SetRecordPhase(std::uint32_t index, bool phase) {
  SectorBytes& rec = MaterialiseRecord(index);
  const std::uint32_t w = Get32(rec.data());
  Put32(rec.data(), phase ? (w | kPhase) : (w & ~kPhase));
}

void CardImageBuilder::TamperHeaderByte(std::size_t offset, std::uint8_t value) {
  // Only queued here: BuildHeader applies the changes in call order, so the last one for a byte
  // wins, and an offset past 511 throws there.
  headerTampers_.emplace_back(offset, value);
}

void CardImageBuilder::PutSector(std::uint32_t sector, const std::vector<std::uint8_t>& bytes) {
  SectorBytes s{};
  std::copy_n(bytes.begin(), std::min<std::size_t>(bytes.size(), 512), s.begin());
  rawSectors_[sector] = s;
}

CardImageBuilder::SectorBytes CardImageBuilder::BuildHeader() const {
  SectorBytes h{};
  h[0] = layout_.bootByte;
  h[1] = 0xC0;
  // Fields the writer keeps for itself; covered by the checksum only.
  Put32(h.data() + 28, 0x00000200u);
  Put32(h.data() + 32, layout_.areaStart + layout_.recordCount);
  Put32(h.data() + 36, 0x00010000u);
  Put32(h.data() + 40, 7);
  Put32(h.data() + 48, layout_.version);
  h[52] = layout_.generation;
  Put32(h.data() + 56, layout_.areaStart);
  Put32(h.data() + 60, layout_.recordCount);
  for (std::size_t i = 0; i < layout_.partitions.size() && i < 4; ++i) {
    std::uint8_t* e = h.data() + 446 + i * 16;
    e[0] = layout_.partitions[i].status;
    e[4] = layout_.partitions[i].type;
    Put32(e + 8, layout_.partitions[i].firstSector);
    Put32(e + 12, layout_.partitions[i].sectorCount);
  }
  if (layout_.signature) {
    h[510] = 0x55;
    h[511] = 0xAA;
  }
  // Computed after the other fields are set and while bytes 8 to 11 are still zero, so recomputing
  // it needs those four zeroed. The tampering comes later and does not update it.
  Put32(h.data() + 8, ReferenceJamCrc(h.data(), h.size()));
  for (const auto& [offset, value] : headerTampers_) h.at(offset) = value;
  return h;
}

std::array<std::uint8_t, 512> CardImageBuilder::Sector(std::uint32_t sector) const {
  // The order decides what wins: a raw sector covers even the header or a record, and a stored
  // record covers the unwritten form.
  if (auto it = rawSectors_.find(sector); it != rawSectors_.end()) return it->second;
  if (sector == 0) return BuildHeader();
  if (sector >= layout_.areaStart && sector - layout_.areaStart < layout_.recordCount) {
    const std::uint32_t index = sector - layout_.areaStart;
    if (auto it = records_.find(index); it != records_.end()) return it->second;
    return UnwrittenRecord(index);
  }
  return SectorBytes{};
}

std::shared_ptr<BlockDevice> CardImageBuilder::BuildDevice() const {
  // The device gets a copy of the builder, so later jobs or damage do not reach it.
  return std::make_shared<CardImageDevice>(*this);
}

bool CardImageBuilder::WriteImageFile(const std::string& path, std::string* error) const {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) {
    if (error) *error = "cannot create " + path;
    return false;
  }
  auto writeSector = [&](std::uint32_t sector) {
    const auto bytes = Sector(sector);
    out.seekp(static_cast<std::streamoff>(sector) * 512);
    out.write(reinterpret_cast<const char*>(bytes.data()), 512);
  };
  writeSector(0);
  // Records no job has filled are written as well, since they still carry a sector number and
  // generation. Gaps skipped by seeking read as zeros.
  for (std::uint32_t i = 0; i < layout_.recordCount; ++i) writeSector(layout_.areaStart + i);
  for (const auto& entry : rawSectors_) writeSector(entry.first);
  // Closed before the test so that a failed flush is reported, and before the resize so that
  // buffered bytes are already in the file.
  out.close();
  if (!out) {
    if (error) *error = "cannot write " + path;
    return false;
  }
  std::error_code ec;
  std::filesystem::resize_file(path, static_cast<std::uintmax_t>(layout_.diskSectors) * 512, ec);
  if (ec) {
    if (error) *error = "cannot size " + path + ": " + ec.message();
    return false;
  }
  return true;
}

std::uint32_t ReferenceJamCrc(const std::uint8_t* data, std::size_t len) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < len; ++i) {
    crc ^= data[i];
    // Uses the reflected polynomial, low bit first. JAMCRC is CRC-32 without the final inversion,
    // so empty input gives 0xFFFFFFFF.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ ((crc & 1u) ? 0xEDB88320u : 0u);
  }
  return crc;
}

FailingSectorsDevice::FailingSectorsDevice(std::shared_ptr<BlockDevice> base,
                                           std::set<std::uint64_t> badSectors)
    : base_(std::move(base)), bad_(std::move(badSectors)) {}

std::int64_t FailingSectorsDevice::ReadAt(std::uint64_t off, void* buf, std::size_t len) {
  // For an empty read, `off + len - 1` below would name the byte before it.
  if (len == 0) return 0;
  const std::uint64_t first = off / 512;
  const std::uint64_t last = (off + len - 1) / 512;
  // Finds the first bad sector at or after the read's first. With sector 3 bad, 2,000 bytes at
  // offset 1,000 touch sectors 1 to 5, and the read is cut to 536 bytes, ending at offset 1,536.
  const auto it = bad_.lower_bound(first);
  if (it == bad_.end() || *it > last) return ReadChecked(*base_, off, buf, len);
  if (*it == first) {
    errno = EIO;
    return -1;
  }
  const std::int64_t n = ReadChecked(*base_, off, buf, static_cast<std::size_t>(*it * 512 - off));
  errno = EIO;  // a short count says why, as a device's does
  return n;
}

}  // namespace cardlark::testsupport
