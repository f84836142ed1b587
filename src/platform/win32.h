// The Windows calls Cardlark makes, written over POSIX.
//
// Everything above src/platform speaks Windows: drive letters, backslash paths,
// `\\.\E:` volumes and `\\.\PHYSICALDRIVEn` disks, handles and Windows results.
// This header declares exactly the calls, types and constants the program uses,
// with Windows' names and values, so that the dialogs and the card reader read
// like the program they are. The drive table (drivetable.h) decides what each
// path means on this machine.
//
// Failure contract shared by every call here: a failing call returns Windows'
// failure value (INVALID_HANDLE_VALUE, FALSE, 0, INVALID_SET_FILE_POINTER) and
// records two reasons for the caller: GetLastError() answers a Windows error
// code, PlatformLastErrno() the system's errno (0 when the failure was ours, such
// as a path that names no drive). Nothing here throws.
#pragma once

#include <cstddef>
#include <cstdint>

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using UINT = unsigned int;
using BOOL = int;
using LONGLONG = std::int64_t;
using ULONGLONG = std::uint64_t;
using LPVOID = void*;
using LPCVOID = const void*;
using LPSTR = char*;
using LPCSTR = const char*;
using PLONG = LONG*;
using LPDWORD = DWORD*;
using HANDLE = void*;
using HMODULE = void*;

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1)))

constexpr DWORD MAX_PATH = 260;

// Access, sharing, creation and flag values of CreateFileA.
constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;
constexpr DWORD FILE_SHARE_READ = 0x00000001u;
constexpr DWORD FILE_SHARE_WRITE = 0x00000002u;
constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x00000010u;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x00000080u;
constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x00000001u;
constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x00000002u;
constexpr DWORD FILE_ATTRIBUTE_SYSTEM = 0x00000004u;
constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x00000020u;
constexpr DWORD FILE_FLAG_NO_BUFFERING = 0x20000000u;
constexpr DWORD FILE_FLAG_RANDOM_ACCESS = 0x10000000u;

// SetFilePointer.
constexpr DWORD FILE_BEGIN = 0;
constexpr DWORD FILE_CURRENT = 1;
constexpr DWORD FILE_END = 2;
constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFFu;

// GetDriveTypeA.
constexpr UINT DRIVE_UNKNOWN = 0;
constexpr UINT DRIVE_NO_ROOT_DIR = 1;
constexpr UINT DRIVE_REMOVABLE = 2;
constexpr UINT DRIVE_FIXED = 3;
constexpr UINT DRIVE_REMOTE = 4;
constexpr UINT DRIVE_CDROM = 5;
constexpr UINT DRIVE_RAMDISK = 6;

// GetLastError codes the layer reports.
constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_TOO_MANY_OPEN_FILES = 4;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_NO_MORE_FILES = 18;
constexpr DWORD ERROR_NOT_READY = 21;
constexpr DWORD ERROR_CRC = 23;
constexpr DWORD ERROR_WRITE_PROTECT = 19;
constexpr DWORD ERROR_HANDLE_EOF = 38;
constexpr DWORD ERROR_NOT_SUPPORTED = 50;
constexpr DWORD ERROR_FILE_EXISTS = 80;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_DISK_FULL = 112;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
constexpr DWORD ERROR_INVALID_NAME = 123;
constexpr DWORD ERROR_NEGATIVE_SEEK = 131;
constexpr DWORD ERROR_ALREADY_EXISTS = 183;
constexpr DWORD ERROR_MORE_DATA = 234;
constexpr DWORD ERROR_IO_DEVICE = 1117;

// DeviceIoControl codes.
constexpr DWORD IOCTL_DISK_GET_DRIVE_GEOMETRY = 0x00070000u;
constexpr DWORD IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS = 0x00560000u;

union LARGE_INTEGER {
  struct {
    DWORD LowPart;
    LONG HighPart;
  } u;
  LONGLONG QuadPart;
};

// Media types reported in DISK_GEOMETRY.
enum MEDIA_TYPE : int { Unknown = 0, RemovableMedia = 11, FixedMedia = 12 };

// 24 bytes, as Windows lays it out.
struct DISK_GEOMETRY {
  LARGE_INTEGER Cylinders;
  MEDIA_TYPE MediaType;
  DWORD TracksPerCylinder;
  DWORD SectorsPerTrack;
  DWORD BytesPerSector;
};
static_assert(sizeof(DISK_GEOMETRY) == 24);

struct DISK_EXTENT {
  DWORD DiskNumber;
  LARGE_INTEGER StartingOffset;
  LARGE_INTEGER ExtentLength;
};

// Room for one extent: 32 bytes.
struct VOLUME_DISK_EXTENTS {
  DWORD NumberOfDiskExtents;
  DISK_EXTENT Extents[1];
};
static_assert(sizeof(VOLUME_DISK_EXTENTS) == 32);

// 100-nanosecond intervals since 1601-01-01 UTC.
struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};

struct WIN32_FIND_DATAA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  char cFileName[MAX_PATH];
  char cAlternateFileName[14];
};

struct WIN32_FILE_ATTRIBUTE_DATA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
};

enum GET_FILEEX_INFO_LEVELS { GetFileExInfoStandard = 0 };

struct SYSTEMTIME {
  WORD wYear, wMonth, wDayOfWeek, wDay, wHour, wMinute, wSecond, wMilliseconds;
};

struct TIME_ZONE_INFORMATION {
  LONG Bias;  // minutes; UTC = local time + Bias
  wchar_t StandardName[32];
  SYSTEMTIME StandardDate;
  LONG StandardBias;
  wchar_t DaylightName[32];
  SYSTEMTIME DaylightDate;
  LONG DaylightBias;
};
constexpr DWORD TIME_ZONE_ID_UNKNOWN = 0;
constexpr DWORD TIME_ZONE_ID_STANDARD = 1;
constexpr DWORD TIME_ZONE_ID_DAYLIGHT = 2;
constexpr DWORD TIME_ZONE_ID_INVALID = 0xFFFFFFFFu;

struct VS_FIXEDFILEINFO {
  DWORD dwSignature;  // 0xFEEF04BD
  DWORD dwStrucVersion;
  DWORD dwFileVersionMS;
  DWORD dwFileVersionLS;
  DWORD dwProductVersionMS;
  DWORD dwProductVersionLS;
  DWORD dwFileFlagsMask;
  DWORD dwFileFlags;
  DWORD dwFileOS;
  DWORD dwFileType;
  DWORD dwFileSubtype;
  DWORD dwFileDateMS;
  DWORD dwFileDateLS;
};

struct SECURITY_ATTRIBUTES;
struct OVERLAPPED;

// ---- Files, volumes and disks --------------------------------------------------

// Opens a file (`E:\dir\name`, or an absolute POSIX path), a volume (`\\.\E:`)
// or a disk (`\\.\PHYSICALDRIVEn`).
// Returns a handle, or INVALID_HANDLE_VALUE. A volume or disk can only be opened
// for reading (GENERIC_WRITE on one fails with ERROR_ACCESS_DENIED), and a handle
// opened without GENERIC_WRITE never writes: the source stays untouched.
// Share modes and flags are accepted and have no effect on Linux.
HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   SECURITY_ATTRIBUTES* lpSecurityAttributes, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);

// Reads up to nNumberOfBytesToRead at the handle's position and advances it.
// Returns TRUE with *lpNumberOfBytesRead the count read (0 at the end; short
// only at the end of the data), FALSE on an error (the count is then the bytes
// read before it, possibly 0, and the position moves past them). On a volume
// or disk, an unreadable sector is an error (ERROR_IO_DEVICE) and so is a
// medium that is gone (ERROR_NOT_READY).
BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
              LPDWORD lpNumberOfBytesRead, OVERLAPPED* lpOverlapped);

// Writes at the handle's position and advances it. Returns TRUE when every byte
// was written; FALSE (ERROR_ACCESS_DENIED) on a handle opened without
// GENERIC_WRITE, ERROR_DISK_FULL when the device is full.
BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
               LPDWORD lpNumberOfBytesWritten, OVERLAPPED* lpOverlapped);

// Moves the position to the 64-bit offset (lDistanceToMove, *lpDistanceToMoveHigh)
// from dwMoveMethod. Returns the new position's low 32 bits (and its high part
// in *lpDistanceToMoveHigh when given); INVALID_SET_FILE_POINTER with
// GetLastError() != 0 on failure. A position past the end is allowed.
DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh,
                     DWORD dwMoveMethod);

// Closes any handle of this layer except find handles. FALSE on a bad handle.
BOOL CloseHandle(HANDLE hObject);

// IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS on a volume handle: one extent with the
// disk number and the volume's byte start and length on that disk.
// IOCTL_DISK_GET_DRIVE_GEOMETRY on a volume or disk: 255 tracks per cylinder, 63
// sectors per track, 512 bytes per sector, cylinders = the disk's sectors / 16,065.
// Returns FALSE with *lpBytesReturned = 0 when the handle cannot answer the code
// (ERROR_NOT_SUPPORTED) or the output buffer is too small
// (ERROR_INSUFFICIENT_BUFFER).
BOOL DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer,
                     DWORD nInBufferSize, LPVOID lpOutBuffer, DWORD nOutBufferSize,
                     LPDWORD lpBytesReturned, OVERLAPPED* lpOverlapped);

// Reads a file's attributes, times and size by path.
BOOL GetFileAttributesExA(LPCSTR lpFileName, GET_FILEEX_INFO_LEVELS fInfoLevelId,
                          LPVOID lpFileInformation);

// Sets a file's times through a handle opened with GENERIC_WRITE; a null time
// is left as it is.
BOOL SetFileTime(HANDLE hFile, const FILETIME* lpCreationTime,
                 const FILETIME* lpLastAccessTime, const FILETIME* lpLastWriteTime);

// ---- Directories -----------------------------------------------------------------

// Finds the first entry of a directory matching the last path element, which
// may hold `*` and `?`; names match case-insensitively, as on Windows. "." and
// ".." are never reported. Returns a find handle or INVALID_HANDLE_VALUE
// (ERROR_FILE_NOT_FOUND / ERROR_PATH_NOT_FOUND).
HANDLE FindFirstFileA(LPCSTR lpFileName, WIN32_FIND_DATAA* lpFindFileData);
// The next match; FALSE with ERROR_NO_MORE_FILES at the end.
BOOL FindNextFileA(HANDLE hFindFile, WIN32_FIND_DATAA* lpFindFileData);
BOOL FindClose(HANDLE hFindFile);

// Creates one directory level. FALSE with ERROR_ALREADY_EXISTS when it exists,
// ERROR_PATH_NOT_FOUND when its parent does not.
BOOL CreateDirectoryA(LPCSTR lpPathName, SECURITY_ATTRIBUTES* lpSecurityAttributes);

// Free and total space of the file system holding lpRootPathName ("E:\").
// Counts larger than 32 bits are capped at 0xFFFFFFFF clusters, as Windows does.
BOOL GetDiskFreeSpaceA(LPCSTR lpRootPathName, LPDWORD lpSectorsPerCluster,
                       LPDWORD lpBytesPerSector, LPDWORD lpNumberOfFreeClusters,
                       LPDWORD lpTotalNumberOfClusters);

// ---- Drives ------------------------------------------------------------------------

// Bit n set when drive letter 'A' + n is in the drive table.
DWORD GetLogicalDrives();
// The type of the drive of a root path ("E:\"); DRIVE_NO_ROOT_DIR for a letter
// that is not in the table or a malformed path.
UINT GetDriveTypeA(LPCSTR lpRootPathName);

// ---- Time, errors, modules and versions ---------------------------------------------

// Bias = the local standard offset in minutes (UTC = local + Bias), from TZ.
DWORD GetTimeZoneInformation(TIME_ZONE_INFORMATION* lpTimeZoneInformation);

DWORD GetLastError();
void SetLastError(DWORD dwErrCode);
// errno of the last failing call of this layer, 0 when the failure was not the
// system's.
int PlatformLastErrno();

// hModule null: the path of the running program. Returns the length copied.
DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize);

// The version information of a program file: our own programs carry the
// product version set by the build; any other file has none (size 0).
DWORD GetFileVersionInfoSizeA(LPCSTR lptstrFilename, LPDWORD lpdwHandle);
BOOL GetFileVersionInfoA(LPCSTR lptstrFilename, DWORD dwHandle, DWORD dwLen, LPVOID lpData);
// lpSubBlock "\\" gives the VS_FIXEDFILEINFO inside the block.
BOOL VerQueryValueA(LPCVOID pBlock, LPCSTR lpSubBlock, LPVOID* lplpBuffer, UINT* puLen);

// ---- FILETIME helpers (not Windows calls) -------------------------------------------

// Seconds since 1970 <-> FILETIME. A time before 1601 or after the last
// FILETIME (2^63 - 1, in the year 30828) becomes that end.
FILETIME FileTimeFromUnix(std::int64_t seconds);
std::int64_t UnixFromFileTime(const FILETIME& ft);
