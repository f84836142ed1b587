// The test device that damages a medium in memory: reads show the changed
// bytes wherever a read falls, the cut end, and leave the device below as it was.
#include "support/patched_device.h"

#include <gtest/gtest.h>

#include <vector>

namespace cardlark_test {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(PatchedDeviceTest, ReadsShowTheChangesOverTheBaseAndTheCutEnd) {
  Bytes base(4096);
  for (std::size_t i = 0; i < base.size(); ++i) base[i] = static_cast<std::uint8_t>(i * 7 + 1);
  auto baseDevice = cardlark::MakeMemoryDevice(base);
  PatchedDevice dev(baseDevice);
  dev.SetByte(0, 0xA0);
  dev.PutLe16(511, 0xB2B1);        // across a sector boundary
  dev.PutLe32(3000, 0xC4C3C2C1u);  // cut off below
  dev.SetByte(5000, 0xEE);         // past the end: dropped
  dev.Truncate(3002);

  Bytes expected(base.begin(), base.begin() + 3002);
  expected[0] = 0xA0;
  expected[511] = 0xB1;
  expected[512] = 0xB2;
  expected[3000] = 0xC1;
  expected[3001] = 0xC2;
  EXPECT_EQ(dev.Size(), 3002u);

  // Whole, in pieces that start and end on either side of each change, and
  // one byte at a time.
  const struct {
    std::uint64_t off;
    std::size_t len;
  } reads[] = {{0, 3002}, {0, 1}, {1, 510}, {500, 12}, {512, 1}, {2999, 100}, {3002, 10}};
  for (const auto& r : reads) {
    SCOPED_TRACE(r.off);
    Bytes got(r.len, 0x55);
    const std::int64_t n = cardlark::ReadChecked(dev, r.off, got.data(), r.len);
    const std::size_t want = std::min<std::size_t>(r.len, expected.size() - r.off);
    ASSERT_EQ(n, static_cast<std::int64_t>(want));
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + n, expected.begin() + r.off));
  }
  for (std::uint64_t off : {0u, 510u, 511u, 512u, 513u, 3001u})
    EXPECT_EQ(dev.Byte(off), expected[off]);

  Bytes after(base.size());
  ASSERT_EQ(cardlark::ReadChecked(*baseDevice, 0, after.data(), after.size()), 4096);
  EXPECT_EQ(after, base);
}

}  // namespace
}  // namespace cardlark_test
