#include "card/cardformat.h"

#include <cstring>

namespace cardlark::card {

void FillCrc32Table(std::uint32_t table[256]) {
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int bit = 0; bit < 8; ++bit) c = (c & 1u) ? (c >> 1) ^ 0xEDB88320u : (c >> 1);
    table[i] = c;
  }
}

std::uint32_t Crc32WithTable(const std::uint32_t table[256], const void* data, std::size_t len) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < len; ++i) crc = (crc >> 8) ^ table[(crc ^ p[i]) & 0xFFu];
  return crc;  // not inverted: the writer stores the raw register
}

void BuildStenoHeader(std::uint8_t out[kStenoHeaderSize], std::uint32_t nStrokes) {
  static constexpr char kMagic[] = "QMCAT32";
  // Steno key order; the second list puts the number-bar digits in place of
  // the keys that carry one.
  static constexpr char kKeyLetters[] = "STKPWHRAO*EUFRPBLGTSDZ#(!";
  static constexpr char kNumberKeys[] = "12K3W4R50*EU6R7B8G9SDZ#(!";
  std::memset(out, 0, kStenoHeaderSize);
  std::memcpy(out, kMagic, sizeof kMagic);
  PutLe32(out + 20, 1);
  out[288] = 1;
  std::memcpy(out + 290, kKeyLetters, sizeof kKeyLetters);
  std::memcpy(out + 322, kNumberKeys, sizeof kNumberKeys);
  PutLe16(out + 354, 0x0507);
  out[356] = 10;
  PutLe32(out + 512, 0x0A00000Au);
  PutLe32(out + 516, nStrokes);
  out[520] = 1;
}

void BuildWavHeader(std::uint8_t out[kWavHeaderSize], std::uint32_t cbAudio) {
  std::memset(out, 0, kWavHeaderSize);
  std::memcpy(out + 0, "RIFF", 4);
  PutLe32(out + 4, cbAudio + 52);
  std::memcpy(out + 8, "WAVEfmt ", 8);
  PutLe32(out + 16, 20);
  PutLe16(out + 20, 0x0031);  // GSM 6.10
  PutLe16(out + 22, 1);       // mono
  PutLe32(out + 24, 8000);
  PutLe32(out + 28, 1625);
  PutLe16(out + 32, 65);  // one GSM block: 65 bytes, 320 samples
  PutLe16(out + 34, 0);
  PutLe16(out + 36, 2);
  PutLe16(out + 38, 320);
  std::memcpy(out + 40, "fact", 4);
  PutLe32(out + 44, 4);
  PutLe32(out + 48, (cbAudio / 65) * 320);
  std::memcpy(out + 52, "data", 4);
  PutLe32(out + 56, cbAudio);
}

CardDateTime BreakDownCardTime(std::uint32_t seconds) {
  const std::int64_t t = seconds;
  const std::int64_t days = t / 86400;
  const std::int64_t rem = t % 86400;
  // Civil date from a day count (days since 1970-01-01), proleptic Gregorian.
  const std::int64_t z = days + 719468;
  const std::int64_t era = z / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  CardDateTime dt{};
  dt.year = static_cast<int>(year);
  dt.month = static_cast<int>(month);
  dt.day = static_cast<int>(day);
  dt.hour = static_cast<int>(rem / 3600);
  dt.minute = static_cast<int>(rem % 3600 / 60);
  dt.second = static_cast<int>(rem % 60);
  return dt;
}

}  // namespace cardlark::card
