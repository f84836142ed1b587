// Time zone, module path, version information and FILETIME conversions.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <vector>

#include "platform/bytes.h"
#include "platform/errors.h"
#include "platform/host.h"
#include "platform/win32.h"

namespace {

constexpr std::int64_t kFileTimeEpochOffset = 116444736000000000LL;  // 1601 -> 1970, in 100 ns
constexpr DWORD kFixedInfoSignature = 0xFEEF04BDu;

// The program's version information, kept in the executable itself so that
// GetFileVersionInfoA finds it in the file like any other program's (a copy of
// the program, for one): a tag, then a VS_FIXEDFILEINFO in little-endian
// words. Questions about the running program's own file are answered from
// this constant without reading the file.
struct EmbeddedVersion {
  char tag[16];
  std::uint32_t words[13];
};

__attribute__((used)) const EmbeddedVersion kEmbeddedVersion = {
    {'C', 'a', 'r', 'd', 'l', 'a', 'r', 'k', '-', 'V', 'e', 'r', 's', 'i', 'o', 'n'},
    {kFixedInfoSignature, 0x00010000u, CARDLARK_VERSION_MS, CARDLARK_VERSION_LS,
     CARDLARK_VERSION_MS, CARDLARK_VERSION_LS, 0x3F, 0, 0x40004 /*VOS_NT_WINDOWS32*/, 1 /*VFT_APP*/,
     0, 0, 0}};

constexpr std::size_t kVersionBlockSize = 16 + 13 * 4;

// Finds the tag followed by the fixed-info signature in a file's bytes.
bool FindVersionBlock(const std::string& path, std::vector<unsigned char>& block) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return false;
  const std::streamoff size = in.tellg();
  if (size <= 0) return false;
  std::vector<unsigned char> bytes(static_cast<std::size_t>(size));
  in.seekg(0);
  if (!in.read(reinterpret_cast<char*>(bytes.data()), size)) return false;
  const char* tag = kEmbeddedVersion.tag;
  const unsigned char* begin = bytes.data();
  const unsigned char* end = begin + bytes.size();
  const std::boyer_moore_horspool_searcher find(tag, tag + 16);
  for (const unsigned char* at = begin;
       end - at >= static_cast<std::ptrdiff_t>(kVersionBlockSize);) {
    const auto* found =
        std::search(reinterpret_cast<const char*>(at), reinterpret_cast<const char*>(end), find);
    if (found == reinterpret_cast<const char*>(end)) break;
    at = reinterpret_cast<const unsigned char*>(found);
    if (end - at >= static_cast<std::ptrdiff_t>(kVersionBlockSize) &&
        cardlark::ReadLe32(at + 16) == kFixedInfoSignature) {
      block.assign(at, at + kVersionBlockSize);
      return true;
    }
    at += 1;
  }
  return false;
}

// True when the path names this program's own executable: the same file, by
// device and inode, however the path reaches it.
bool IsOwnExecutable(const char* path) {
  const std::string self = cardlark::host::ProgramPath();
  cardlark::host::EntryStatus own;
  cardlark::host::EntryStatus other;
  return !self.empty() && cardlark::host::StatusOf(self, true, own) &&
         cardlark::host::StatusOf(path, true, other) && own.fileSystem == other.fileSystem &&
         own.fileId == other.fileId;
}

// The version block of a file. The program's own comes from the compiled-in
// constant, so that asking for it does not read and search the whole
// executable; any other file is searched for the block.
bool VersionBlockOf(const char* path, std::vector<unsigned char>& block) {
  if (!IsOwnExecutable(path)) return FindVersionBlock(path, block);
  block.assign(kVersionBlockSize, 0);
  std::memcpy(block.data(), kEmbeddedVersion.tag, sizeof kEmbeddedVersion.tag);
  for (std::size_t i = 0; i < std::size(kEmbeddedVersion.words); ++i) {
    cardlark::WriteLe32(block.data() + 16 + 4 * i, kEmbeddedVersion.words[i]);
  }
  return true;
}

}  // namespace

FILETIME FileTimeFromUnix(std::int64_t seconds) {
  // A FILETIME holds 0 (1601) to 2^63 - 1 hundreds of nanoseconds (the year
  // 30828); a time outside them (a far-future stamp of a file system) is
  // taken as the nearest end rather than overflow the product.
  constexpr std::int64_t kTicksPerSecond = 10000000LL;
  constexpr std::int64_t kEarliest = -kFileTimeEpochOffset / kTicksPerSecond;
  constexpr std::int64_t kLatest = (INT64_MAX - kFileTimeEpochOffset) / kTicksPerSecond;
  std::uint64_t v = 0;
  if (seconds > kLatest) {
    v = static_cast<std::uint64_t>(INT64_MAX);
  } else if (seconds >= kEarliest) {
    v = static_cast<std::uint64_t>(seconds * kTicksPerSecond + kFileTimeEpochOffset);
  }
  return FILETIME{static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)};
}

std::int64_t UnixFromFileTime(const FILETIME& ft) {
  const std::int64_t v = static_cast<std::int64_t>(
      (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
  const std::int64_t d = v - kFileTimeEpochOffset;
  // Round towards minus infinity so that times before 1970 stay ordered.
  return d >= 0 ? d / 10000000LL : -((-d + 9999999LL) / 10000000LL);
}

DWORD GetTimeZoneInformation(TIME_ZONE_INFORMATION* tzi) {
  if (tzi == nullptr) {
    cardlark::Fail(ERROR_INVALID_PARAMETER);
    return TIME_ZONE_ID_INVALID;
  }
  *tzi = TIME_ZONE_INFORMATION{};
  const cardlark::host::TimeZone tz = cardlark::host::LocalTimeZone();
  tzi->Bias = tz.biasMinutes;
  tzi->StandardBias = 0;
  tzi->DaylightBias = tz.hasDaylight ? -60 : 0;
  cardlark::Succeed();
  if (!tz.hasDaylight) return TIME_ZONE_ID_UNKNOWN;
  return tz.inDaylight ? TIME_ZONE_ID_DAYLIGHT : TIME_ZONE_ID_STANDARD;
}

DWORD GetModuleFileNameA(HMODULE /*hModule*/, LPSTR lpFilename, DWORD nSize) {
  if (lpFilename == nullptr || nSize == 0) {
    cardlark::Fail(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  const std::string self = cardlark::host::ProgramPath();
  if (self.empty()) {
    cardlark::FailWithErrno(errno);
    lpFilename[0] = '\0';
    return 0;
  }
  const char* buf = self.c_str();
  const DWORD len = static_cast<DWORD>(self.size());
  if (len >= nSize) {
    // Truncated, as Windows does: nSize - 1 characters and the terminator.
    std::memcpy(lpFilename, buf, nSize - 1);
    lpFilename[nSize - 1] = '\0';
    cardlark::Fail(ERROR_INSUFFICIENT_BUFFER);
    return nSize;
  }
  std::memcpy(lpFilename, buf, len);
  lpFilename[len] = '\0';
  cardlark::Succeed();
  return len;
}

DWORD GetFileVersionInfoSizeA(LPCSTR lptstrFilename, LPDWORD lpdwHandle) {
  if (lpdwHandle) *lpdwHandle = 0;
  std::vector<unsigned char> block;
  if (lptstrFilename == nullptr || !VersionBlockOf(lptstrFilename, block)) {
    cardlark::Fail(ERROR_FILE_NOT_FOUND);
    return 0;
  }
  cardlark::Succeed();
  return static_cast<DWORD>(block.size());
}

BOOL GetFileVersionInfoA(LPCSTR lptstrFilename, DWORD /*dwHandle*/, DWORD dwLen, LPVOID lpData) {
  std::vector<unsigned char> block;
  if (lptstrFilename == nullptr || lpData == nullptr || !VersionBlockOf(lptstrFilename, block)) {
    cardlark::Fail(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  if (dwLen < block.size()) {
    cardlark::Fail(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(lpData, block.data(), block.size());
  cardlark::Succeed();
  return TRUE;
}

BOOL VerQueryValueA(LPCVOID pBlock, LPCSTR lpSubBlock, LPVOID* lplpBuffer, UINT* puLen) {
  if (pBlock == nullptr || lpSubBlock == nullptr || lplpBuffer == nullptr ||
      std::strcmp(lpSubBlock, "\\") != 0) {
    cardlark::Fail(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const auto* bytes = static_cast<const unsigned char*>(pBlock);
  if (cardlark::ReadLe32(bytes + 16) != kFixedInfoSignature) {
    cardlark::Fail(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *lplpBuffer = const_cast<unsigned char*>(bytes + 16);
  if (puLen) *puLen = sizeof(VS_FIXEDFILEINFO);
  cardlark::Succeed();
  return TRUE;
}
