// What the diskette layout's stroke file and time file hold for a list of
// stroke records, worked out here bit by bit, independently of the program.
#pragma once

#include <cstdint>
#include <vector>

#include "cardlark_test/backup_builder.h"

namespace cardlark_test {

// Each code byte: 0b11 then six bits of the stroke word, from bit 25 down to bit 2.
inline std::vector<std::uint8_t> StrokeFileBytes(const std::vector<StrokeRecord>& records,
                                                 bool finished = true) {
  std::vector<std::uint8_t> bytes;
  for (const auto& r : records) {
    int bit = 25;
    for (int b = 0; b < 4; ++b) {
      std::uint8_t code = 0x03;
      for (int i = 0; i < 6; ++i, --bit)
        code = static_cast<std::uint8_t>((code << 1) | ((r.stroke >> bit) & 1));
      bytes.push_back(code);
    }
  }
  if (finished) bytes.push_back(0x1A);
  return bytes;
}

// Each code: hours (five bits), minutes (six), seconds / 2 (five), low byte first.
inline std::vector<std::uint8_t> TimeFileBytes(const std::vector<StrokeRecord>& records,
                                               bool finished = true) {
  std::vector<std::uint8_t> bytes;
  for (const auto& r : records) {
    const std::uint64_t seconds = r.time / 100;
    const unsigned hours = static_cast<unsigned>(seconds / 3600) % 32;
    const unsigned minutes = static_cast<unsigned>(seconds / 60 % 60);
    const unsigned halfSeconds = static_cast<unsigned>(seconds % 60 / 2);
    const unsigned code = hours * 2048 + minutes * 32 + halfSeconds;
    bytes.push_back(static_cast<std::uint8_t>(code % 256));
    bytes.push_back(static_cast<std::uint8_t>(code / 256));
  }
  if (finished) bytes.push_back(0x1A);
  return bytes;
}

}  // namespace cardlark_test
