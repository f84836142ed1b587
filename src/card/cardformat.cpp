/*
 * Turns byte ranges, counts and time stamps into checksums, file headers and calendar dates,
 * keeping no state between calls. The caller owns the checksum table and must fill it before
 * taking the first sum. Both header builders clear the whole buffer first, so every byte they
 * don't set is zero.
 */
#include "card/cardformat.h"

#include <cstring>

#include "platform/calendar.h"

namespace cardlark::card {

void FillCrc32Table(std::uint32_t table[256]) {
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    // Bits leave at the low end, and each 1 shifted out folds the polynomial in: entry 128 becomes
    // 1 after seven shifts and 0xEDB88320 after the eighth.
    for (int bit = 0; bit < 8; ++bit) c = (c & 1u) ? (c >> 1) ^ 0xEDB88320u : (c >> 1);
    table[i] = c;
  }
}

std::uint32_t Crc32WithTable(const std::uint32_t table[256], const void* data, std::size_t len) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  // With len 0 this start value is returned unchanged.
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
  WriteLe32(out + 20, 1);
  out[288] = 1;
  // sizeof counts the terminating zero, so each 25-key list takes 26 bytes: this one fills 290 to
  // 315, clear of the next at 322.
  std::memcpy(out + 290, kKeyLetters, sizeof kKeyLetters);
  std::memcpy(out + 322, kNumberKeys, sizeof kNumberKeys);
  WriteLe16(out + 354, 0x0507);
  out[356] = 10;
  WriteLe32(out + 512, 0x0A00000Au);
  WriteLe32(out + 516, nStrokes);
  out[520] = 1;
}

void BuildWavHeader(std::uint8_t out[kWavHeaderSize], std::uint32_t cbAudio) {
  std::memset(out, 0, kWavHeaderSize);
  std::memcpy(out + 0, "RIFF", 4);
  // The RIFF size leaves out its own first 8 bytes: 60 + cbAudio - 8.
  WriteLe32(out + 4, cbAudio + 52);
  std::memcpy(out + 8, "WAVEfmt ", 8);
  WriteLe32(out + 16, 20);
  WriteLe16(out + 20, 0x0031);  // GSM 6.10
  WriteLe16(out + 22, 1);       // mono
  WriteLe32(out + 24, 8000);
  // Bytes per second: 8000 / 320 = 25 blocks of 65 bytes.
  WriteLe32(out + 28, 1625);
  WriteLe16(out + 32, 65);  // one GSM block: 65 bytes, 320 samples
  WriteLe16(out + 34, 0);
  WriteLe16(out + 36, 2);
  WriteLe16(out + 38, 320);
  std::memcpy(out + 40, "fact", 4);
  WriteLe32(out + 44, 4);
  // Only whole blocks count: 130 to 194 bytes all give 640 samples.
  WriteLe32(out + 48, (cbAudio / 65) * 320);
  std::memcpy(out + 52, "data", 4);
  WriteLe32(out + 56, cbAudio);
}

CardDateTime BreakDownCardTime(std::uint32_t seconds) {
  const std::int64_t t = seconds;
  const std::int64_t rem = t % 86400;
  const cardlark::CivilDate date = cardlark::CivilFromDays(t / 86400);
  CardDateTime dt{};
  dt.year = static_cast<int>(date.year);
  dt.month = date.month;
  dt.day = date.day;
  // For 2147483648 the remainder after 24855 days is 11648, giving 03:14:08.
  dt.hour = static_cast<int>(rem / 3600);
  dt.minute = static_cast<int>(rem % 3600 / 60);
  dt.second = static_cast<int>(rem % 60);
  return dt;
}

}  // namespace cardlark::card
