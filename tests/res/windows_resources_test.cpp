// The resources built into cardlark.exe and cardlark-cli.exe, read as the
// system reads them: each program opened as a data file (never run), its
// icon group, its manifest and its version information.
#include <windows.h>
// After <windows.h>:
#include <gtest/gtest.h>
#include <winver.h>

#include <cstdint>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "res/resource.h"
#include "res/version.h"

namespace {

struct Program {
  const char* name;  // the test's name for it
  const char* path;  // the built program, as the build knows it
  const wchar_t* description;
  const wchar_t* originalFilename;
  bool window;  // the window program (common controls, per-monitor DPI)
};

// gtest names the program in a failure's line, not its bytes.
void PrintTo(const Program& program, std::ostream* out) { *out << program.name; }

const Program kPrograms[] = {
    {"window", CARDLARK_WINDOW_EXE, L"Cardlark", L"cardlark.exe", true},
    {"cli", CARDLARK_CLI_EXE, L"Cardlark command line", L"cardlark-cli.exe", false},
};

// The build gives the programs' paths as the build machine's. Under Wine a
// Unix path becomes a DOS one through Wine's own call; on Windows the path is
// already the system's.
std::wstring SystemPath(const char* path) {
  using ToDos = WCHAR*(CDECL*)(const char*);
  const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  const auto toDos = reinterpret_cast<ToDos>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "wine_get_dos_file_name")));
  if (toDos && path[0] == '/') {
    WCHAR* dos = toDos(path);
    if (dos) {
      std::wstring out = dos;
      HeapFree(GetProcessHeap(), 0, dos);
      return out;
    }
  }
  const int n = MultiByteToWideChar(CP_UTF8, 0, path, -1, nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n > 0 ? n - 1 : 0), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, path, -1, out.data(), n);
  return out;
}

struct ModuleCloser {
  void operator()(HMODULE m) const { FreeLibrary(m); }
};
using Module = std::unique_ptr<std::remove_pointer_t<HMODULE>, ModuleCloser>;

// A resource's bytes, empty when the module has none of that type and name.
std::vector<unsigned char> ResourceBytes(HMODULE module, LPCWSTR type, LPCWSTR name) {
  const HRSRC found = FindResourceW(module, name, type);
  if (!found) return {};
  const HGLOBAL loaded = LoadResource(module, found);
  const auto* bytes = static_cast<const unsigned char*>(LockResource(loaded));
  if (!bytes) return {};
  return {bytes, bytes + SizeofResource(module, found)};
}

std::uint16_t Le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t Le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(Le16(p)) | static_cast<std::uint32_t>(Le16(p + 2)) << 16;
}
std::uint32_t Be32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

// One entry of an icon group (GRPICONDIRENTRY: 14 bytes, packed).
struct GroupEntry {
  int width, height, bitCount;
  std::uint32_t bytes;
  std::uint16_t id;
};

std::vector<GroupEntry> GroupEntries(const std::vector<unsigned char>& group) {
  std::vector<GroupEntry> out;
  if (group.size() < 6 || Le16(&group[0]) != 0 || Le16(&group[2]) != 1) return out;
  const std::size_t count = Le16(&group[4]);
  for (std::size_t i = 0; i < count && 6 + (i + 1) * 14 <= group.size(); ++i) {
    const unsigned char* e = &group[6 + i * 14];
    // A width or height of 0 stands for 256.
    out.push_back({e[0] ? e[0] : 256, e[1] ? e[1] : 256, Le16(e + 6), Le32(e + 8), Le16(e + 12)});
  }
  return out;
}

class WindowsResourcesTest : public ::testing::TestWithParam<Program> {
 protected:
  void SetUp() override {
    path_ = SystemPath(GetParam().path);
    module_.reset(LoadLibraryExW(path_.c_str(), nullptr,
                                 LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
    ASSERT_TRUE(module_) << GetParam().path << ": error " << GetLastError();
  }

  std::wstring path_;
  Module module_;
};

TEST_P(WindowsResourcesTest, MainIconGroupHoldsEverySizeTheShellAsksFor) {
  const std::vector<unsigned char> group =
      ResourceBytes(module_.get(), RT_GROUP_ICON, MAKEINTRESOURCEW(IDR_MAINFRAME));
  ASSERT_FALSE(group.empty()) << "no icon group " << IDR_MAINFRAME;
  const std::vector<GroupEntry> entries = GroupEntries(group);
  std::set<int> sizes;
  for (const GroupEntry& e : entries) {
    SCOPED_TRACE(testing::Message() << e.width << " px image, icon " << e.id);
    EXPECT_EQ(e.width, e.height);
    EXPECT_EQ(e.bitCount, 32);
    sizes.insert(e.width);
    // The image the entry names is there, as long as the entry says, and is
    // the size it says: a PNG's header or a bitmap's (twice as high: colour
    // and mask).
    const std::vector<unsigned char> image =
        ResourceBytes(module_.get(), RT_ICON, MAKEINTRESOURCEW(e.id));
    ASSERT_EQ(image.size(), e.bytes);
    ASSERT_GE(image.size(), 40u);
    if (std::memcmp(image.data(), "\x89PNG\r\n\x1a\n", 8) == 0) {
      EXPECT_EQ(Be32(&image[16]), static_cast<std::uint32_t>(e.width));
      EXPECT_EQ(Be32(&image[20]), static_cast<std::uint32_t>(e.height));
    } else {
      EXPECT_EQ(Le32(&image[0]), 40u) << "not a BITMAPINFOHEADER";
      EXPECT_EQ(static_cast<int>(Le32(&image[4])), e.width);
      EXPECT_EQ(static_cast<int>(Le32(&image[8])), 2 * e.height);
      EXPECT_EQ(Le16(&image[14]), 32);
    }
  }
  for (int size : {16, 32, 48, 256}) EXPECT_TRUE(sizes.count(size)) << "no " << size << " px image";

  // The system picks the exact size from the group, and makes an icon of it.
  for (int size : {16, 32, 48}) {
    SCOPED_TRACE(testing::Message() << size << " px");
    const int id = LookupIconIdFromDirectoryEx(const_cast<PBYTE>(group.data()), TRUE, size, size,
                                               LR_DEFAULTCOLOR);
    ASSERT_NE(id, 0);
    const std::vector<unsigned char> image =
        ResourceBytes(module_.get(), RT_ICON, MAKEINTRESOURCEW(id));
    ASSERT_FALSE(image.empty());
    EXPECT_EQ(static_cast<int>(Le32(&image[4])), size);
    const HICON icon =
        CreateIconFromResourceEx(const_cast<PBYTE>(image.data()), static_cast<DWORD>(image.size()),
                                 TRUE, 0x00030000, size, size, LR_DEFAULTCOLOR);
    ASSERT_TRUE(icon);
    ICONINFO info{};
    ASSERT_TRUE(GetIconInfo(icon, &info));
    BITMAP colour{};
    ASSERT_TRUE(info.hbmColor);
    GetObjectW(info.hbmColor, sizeof colour, &colour);
    EXPECT_EQ(colour.bmWidth, size);
    EXPECT_EQ(colour.bmHeight, size);
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    DestroyIcon(icon);
  }
}

TEST_P(WindowsResourcesTest, ManifestAsksForUtf8AndTheStartersRights) {
  const std::vector<unsigned char> bytes =
      ResourceBytes(module_.get(), RT_MANIFEST, MAKEINTRESOURCEW(1));
  ASSERT_FALSE(bytes.empty()) << "no manifest";
  const std::string manifest(bytes.begin(), bytes.end());
  std::vector<std::string> wanted = {
      "<?xml version=\"1.0\" encoding=\"UTF-8\"",
      ">UTF-8</activeCodePage>",
      "<requestedExecutionLevel level=\"asInvoker\"",
  };
  if (GetParam().window) {
    wanted.insert(wanted.end(), {"name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"",
                                 ">PerMonitorV2", ">true/pm</dpiAware>"});
  }
  for (const std::string& text : wanted) {
    EXPECT_NE(manifest.find(text), std::string::npos) << "the manifest lacks " << text;
  }

  // The system reads it as an activation context (a manifest it cannot parse
  // fails here, as it would stop the program from starting).
  ACTCTXW context{};
  context.cbSize = sizeof context;
  context.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
  context.lpSource = path_.c_str();
  context.lpResourceName = MAKEINTRESOURCEW(1);
  const HANDLE actctx = CreateActCtxW(&context);
  ASSERT_NE(actctx, INVALID_HANDLE_VALUE) << "error " << GetLastError();
  if (GetParam().window) {
    // Within the program's context comctl32.dll is the side-by-side common
    // controls 6 (the system's folder of assemblies names their version).
    ULONG_PTR cookie = 0;
    ASSERT_TRUE(ActivateActCtx(actctx, &cookie));
    const HMODULE comctl = LoadLibraryW(L"comctl32.dll");
    ASSERT_TRUE(comctl);
    wchar_t loaded[MAX_PATH] = {};
    GetModuleFileNameW(comctl, loaded, MAX_PATH);
    std::wstring lower = loaded;
    for (wchar_t& c : lower) c = static_cast<wchar_t>(std::towlower(c));
    EXPECT_NE(lower.find(L"microsoft.windows.common-controls_6595b64144ccf1df_6.0."),
              std::wstring::npos)
        << "comctl32.dll came from " << testing::PrintToString(std::wstring(loaded));
    FreeLibrary(comctl);
    DeactivateActCtx(0, cookie);
  }
  ReleaseActCtx(actctx);
}

// A string of the version information's first translation.
std::wstring VersionString(const std::vector<unsigned char>& info, const wchar_t* name) {
  void* value = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation", &value, &length) || length < 4) {
    return L"(no translation)";
  }
  const auto* translation = static_cast<const WORD*>(value);
  wchar_t query[128];
  std::swprintf(query, 128, L"\\StringFileInfo\\%04x%04x\\%ls", translation[0], translation[1],
                name);
  if (!VerQueryValueW(info.data(), query, &value, &length) || length == 0) return L"(none)";
  return static_cast<const wchar_t*>(value);
}

TEST_P(WindowsResourcesTest, VersionInformationIsTheProjectVersion) {
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeW(path_.c_str(), &handle);
  ASSERT_NE(size, 0u) << "error " << GetLastError();
  std::vector<unsigned char> info(size);
  ASSERT_TRUE(GetFileVersionInfoW(path_.c_str(), 0, size, info.data()));
  void* value = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", &value, &length));
  ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
  VS_FIXEDFILEINFO fixed;
  std::memcpy(&fixed, value, sizeof fixed);
  EXPECT_EQ(fixed.dwSignature, 0xFEEF04BDu);
  EXPECT_EQ(fixed.dwFileVersionMS, kCardlarkVersionMS);
  EXPECT_EQ(fixed.dwFileVersionLS, kCardlarkVersionLS);
  EXPECT_EQ(fixed.dwProductVersionMS, kCardlarkVersionMS);
  EXPECT_EQ(fixed.dwProductVersionLS, kCardlarkVersionLS);
  EXPECT_EQ(fixed.dwFileType, static_cast<DWORD>(VFT_APP));

  const std::wstring dotted = std::to_wstring(kCardlarkVersionMS >> 16) + L"." +
                              std::to_wstring(kCardlarkVersionMS & 0xFFFF) + L"." +
                              std::to_wstring(kCardlarkVersionLS >> 16) + L"." +
                              std::to_wstring(kCardlarkVersionLS & 0xFFFF);
  EXPECT_EQ(VersionString(info, L"ProductName"), L"Cardlark");
  EXPECT_EQ(VersionString(info, L"CompanyName"), L"Cardlark");
  EXPECT_EQ(VersionString(info, L"FileDescription"), GetParam().description);
  EXPECT_EQ(VersionString(info, L"OriginalFilename"), GetParam().originalFilename);
  EXPECT_EQ(VersionString(info, L"FileVersion"), dotted);
  EXPECT_EQ(VersionString(info, L"ProductVersion"), dotted);
}

INSTANTIATE_TEST_SUITE_P(Programs, WindowsResourcesTest, ::testing::ValuesIn(kPrograms),
                         [](const testing::TestParamInfo<Program>& program) {
                           return std::string(program.param.name);
                         });

}  // namespace
