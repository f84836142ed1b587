// Real GSM 6.10 audio, made and decoded by sox, survives the trip through a
// card job and its exported ".wav" file sample for sample.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "card_test_util.h"

namespace cardtest {
namespace {

using cardlark::ReadLe16;
using cardlark::ReadLe32;
using cardlark::testsupport::AudioPacket;
using cardlark::testsupport::MakeStrokeEntries;
using cardlark::testsupport::StrokePacket;
using cardlark_test::ReadHostFile;
using Bytes = std::vector<std::uint8_t>;

// The shell's command -v exits with 0 only when it finds the program, so a machine without sox
// skips the test instead of failing it.
bool HaveSox() { return std::system("command -v sox >/dev/null 2>&1") == 0; }

bool RunSox(const std::string& cmd) { return std::system((cmd + " 2>/dev/null").c_str()) == 0; }

// The data chunk of a RIFF/WAVE file and its format tag; empty when malformed.
Bytes DataChunk(const Bytes& wav, std::uint16_t* formatTag) {
  // The length check comes first because the two comparisons read the first 12 bytes.
  if (wav.size() < 12 || std::memcmp(wav.data(), "RIFF", 4) != 0 ||
      std::memcmp(wav.data() + 8, "WAVE", 4) != 0) {
    return {};
  }
  std::size_t pos = 12;
  while (pos + 8 <= wav.size()) {
    const std::uint32_t size = ReadLe32(wav.data() + pos + 4);
    const std::size_t body = pos + 8;
    // The loop condition keeps body within the file, so this subtraction cannot wrap, whereas body
    // + size could overflow where size_t has 32 bits.
    if (size > wav.size() - body) return {};
    // The tag is written only if a format chunk comes before the data chunk; otherwise the
    // caller's value stays, which is why callers start it at 0.
    if (std::memcmp(wav.data() + pos, "fmt ", 4) == 0 && size >= 2) {
      *formatTag = ReadLe16(wav.data() + body);
    }
    if (std::memcmp(wav.data() + pos, "data", 4) == 0) {
      return Bytes(wav.begin() + static_cast<long>(body),
                   wav.begin() + static_cast<long>(body + size));
    }
    // RIFF chunks start on even offsets, so an odd-sized body is followed by a pad byte that its
    // size does not count.
    pos = body + size + (size & 1);
  }
  return {};
}

TEST_F(CardTest, GsmAudioDecodesToTheSameSamplesAfterExport) {
  if (!HaveSox()) GTEST_SKIP() << "sox is not installed";
  const std::string tone = out_ / "tone.wav";
  const std::string gsm = out_ / "gsm.wav";
  ASSERT_TRUE(RunSox("sox -n -r 8000 -c 1 '" + tone + "' synth 1 sine 440"));
  ASSERT_TRUE(RunSox("sox '" + tone + "' -e gsm-full-rate '" + gsm + "'"));
  std::uint16_t tag = 0;
  const Bytes audio = DataChunk(ReadHostFile(gsm), &tag);
  ASSERT_EQ(tag, 0x0031);
  ASSERT_GE(audio.size(), 65u * 20);

  // The audio in packets of uneven sizes, between stroke packets.
  CardJob job;
  job.time = 1106490330;
  for (std::size_t at = 0, n = 0; at < audio.size(); ++n) {
    // Packet sizes grow as 97, 228, 359 and so on, with the last cut to what is left. As 97 is no
    // multiple of 65, GSM blocks are split across packets, and the export must join them again
    // without a gap.
    const std::size_t len = std::min<std::size_t>(audio.size() - at, 97 + n * 131);
    job.packets.push_back(AudioPacket(
        Bytes(audio.begin() + static_cast<long>(at), audio.begin() + static_cast<long>(at + len))));
    // Stroke packets between the audio packets show that their bytes do not leak into the WAV
    // file.
    job.packets.push_back(StrokePacket(MakeStrokeEntries(3, static_cast<std::uint8_t>(n))));
    at += len;
  }
  CardImageBuilder image;
  image.AddJob(job);
  MapOutputDrive();
  auto card = LocatedCard(image);
  ASSERT_EQ(ExportJob(*card, image.AbsoluteSector(0)), 0);
  card->CloseDevice();

  // The name comes from the job time: 1106490330 is 2005-01-23 14:25:30 UTC.
  const std::string exported = OutPath("200501/20050123-142530.wav");
  std::uint16_t exportedTag = 0;
  EXPECT_EQ(DataChunk(ReadHostFile(exported), &exportedTag), audio);
  const std::string refRaw = out_ / "ref.raw";
  const std::string gotRaw = out_ / "got.raw";
  ASSERT_TRUE(RunSox("sox '" + gsm + "' -t raw -e signed -b 16 '" + refRaw + "'"));
  ASSERT_TRUE(RunSox("sox '" + exported + "' -t raw -e signed -b 16 '" + gotRaw + "'"));
  const Bytes ref = ReadHostFile(refRaw);
  // One second at 8000 samples of two bytes is 16000 bytes. Without this check, two empty files
  // would pass as equal below.
  ASSERT_EQ(ref.size(), 8000u * 2);
  EXPECT_TRUE(ReadHostFile(gotRaw) == ref);
}

}  // namespace
}  // namespace cardtest
