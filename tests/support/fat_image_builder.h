// Builds FAT images with the real tools: mkfs.fat formats the volume, mtools
// (mmd, mcopy, mdel) carries out a list of jobs on it, and sfdisk writes an MBR
// partition table when the volume is to sit inside a whole-disk image. Also
// reads files back with mtools, so that tests can compare what the reader
// returns with what the tools see.
//
// Everything runs in a temporary directory that is removed afterwards.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cardlark_test {

enum class FatJobKind { kMakeDirectory, kPutFile, kDelete };

// One step done with mtools on the fresh volume. Paths use '/' and are taken
// from the root ("Dir/Sub/File.txt"); names keep their case and are UTF-8.
struct FatJob {
  FatJobKind kind = FatJobKind::kPutFile;
  std::string path;
  std::vector<std::uint8_t> bytes;  // kPutFile: the file's content
  std::int64_t mtime = 0;           // kPutFile: modification time to keep (0: now)

  static FatJob MakeDirectory(std::string path);
  static FatJob PutFile(std::string path, std::vector<std::uint8_t> bytes);
  static FatJob PutFile(std::string path, const std::string& text);
  // A file whose modification time mcopy keeps (seconds since 1970; the
  // volume stores it as local time, so run with TZ=UTC to store it as given).
  static FatJob PutFileWithTime(std::string path, std::vector<std::uint8_t> bytes,
                                std::int64_t mtime);
  static FatJob Delete(std::string path);
};

struct FatImageOptions {
  int fatBits = 32;                       // 12, 16 or 32
  std::uint64_t volumeBytes = 40u << 20;  // multiple of 1024
  unsigned sectorsPerCluster = 0;         // 0: mkfs.fat's choice
  std::string label = "CARDLARK";
  // mkfs.fat's --invariant: the volume label's time stamp fixed instead of
  // now, so that the same jobs give the same bytes.
  bool invariant = false;
  // FAT32: false unlinks the FSInfo sector from the boot sector. mtools then
  // allocates from the first free cluster instead of after the last one it
  // used, so that write, delete, write leaves a fragmented file.
  bool freeClusterHint = true;
  // When non-zero, the result is a whole disk: an MBR (sfdisk) whose one
  // partition starts at this byte offset (a multiple of 512) and holds the
  // volume. diskBytes is the disk's size (0: just large enough).
  std::uint64_t partitionOffset = 0;
  std::uint64_t diskBytes = 0;
  std::string partitionType = "c";  // W95 FAT32 (LBA)
  std::vector<FatJob> jobs;
};

struct FatImage {
  std::vector<std::uint8_t> bytes;  // the volume, or the whole disk
  std::uint64_t volumeOffset = 0;   // where the volume starts in bytes
  std::uint64_t volumeBytes = 0;
};

// True when mkfs.fat and mtools (and sfdisk, when partitions is set) can be
// run; otherwise names the first missing tool in *missing.
bool FatToolsAvailable(bool partitions, std::string* missing);

// Formats and fills an image as the options say. Returns nullopt with the
// failing command's message in *error.
std::optional<FatImage> BuildFatImage(const FatImageOptions& options, std::string* error);

// Reads a file of the FAT volume starting at volumeOffset in the image with
// mtools (mcopy to standard output). path uses '/' from the root.
// Returns nullopt with a message in *error when mtools fails.
std::optional<std::vector<std::uint8_t>> ReadFileWithMtools(const std::vector<std::uint8_t>& image,
                                                            std::uint64_t volumeOffset,
                                                            const std::string& path,
                                                            std::string* error);

// Same, for an image already on disk.
std::optional<std::vector<std::uint8_t>> ReadFileWithMtools(const std::string& imagePath,
                                                            std::uint64_t volumeOffset,
                                                            const std::string& path,
                                                            std::string* error);

// The clusters of a file as mshowfat prints them ("<5-9><14-20>").
std::optional<std::string> ShowFatChain(const std::vector<std::uint8_t>& image,
                                        std::uint64_t volumeOffset, const std::string& path,
                                        std::string* error);

// Same, for an image already on disk.
std::optional<std::string> ShowFatChain(const std::string& imagePath, std::uint64_t volumeOffset,
                                        const std::string& path, std::string* error);

// Runs a program (searched on PATH) with arguments, without a shell; its
// standard output goes to *out when given. Returns the exit status, or -1 when
// it could not be run (message in *error).
int RunTool(const std::vector<std::string>& argv, std::string* out, std::string* error);

// Writes bytes to a file; false on failure.
bool WriteWholeFile(const std::string& path, const std::vector<std::uint8_t>& bytes);

}  // namespace cardlark_test
