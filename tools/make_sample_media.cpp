// cardlark-sample-media FOLDER: writes the sample card, backup file and raw
// volume into FOLDER, for trying the program without a writer's card.
#include <cstdio>
#include <string>

#include "sample_media.h"

int main(int argc, char** argv) {
  if (argc != 2 || argv[1][0] == '-') {
    std::fprintf(stderr, "usage: cardlark-sample-media FOLDER\n");
    return 2;
  }
  cardlark_test::SampleMediaReport report;
  std::string error;
  if (!cardlark_test::WriteSampleMedia(argv[1], &report, &error)) {
    std::fprintf(stderr, "cardlark-sample-media: %s\n", error.c_str());
    return 1;
  }
  for (const std::string& file : report.files) std::printf("%s\n", file.c_str());
  if (report.audio == "tone") {
    std::fprintf(stderr,
                 "cardlark-sample-media: espeak-ng is not installed; the card's audio is a tone\n");
  } else if (report.audio == "none") {
    std::fprintf(stderr,
                 "cardlark-sample-media: sox is not installed; the card's jobs have no audio\n");
  }
  return 0;
}
