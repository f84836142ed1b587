// The version text, the version the build gives the program, and the
// resources the dialogs are made from.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "app/about_dlg.h"
#include "cardlark_test/temp_dir.h"
#include "framework/resources.h"
#include "platform/bytes.h"
#include "res/resource.h"
#include "res/version.h"

namespace cardlark {
namespace {

// A program file carrying version information the way the build embeds it:
// a tag, then the fixed version block in little-endian words.
std::vector<std::uint8_t> ProgramWithVersion(DWORD productMS, DWORD productLS) {
  // The filler puts the tag at offset 100, so a reader has to search for it instead of finding it
  // at the start. The tag takes 16 bytes with no terminating zero, and the version words follow at
  // offset 116.
  std::vector<std::uint8_t> bytes(100, 0x90);
  // Appended one by one: GCC 12 at -O3 takes a range insert after the first
  // hundred bytes for a write past them (-Warray-bounds).
  const std::string tag = "Cardlark-Version";
  for (char c : tag) bytes.push_back(static_cast<std::uint8_t>(c));
  // The two version words stand twice, at positions 2 and 3 and again at 4 and 5, with equal
  // values, so the expected text is the same whichever pair is read.
  const DWORD words[13] = {0xFEEF04BDu, 0x10000, productMS, productLS, productMS, productLS, 0x3F,
                           0,           0x40004, 1,         0,         0,         0};
  for (DWORD w : words) {
    std::uint8_t le[4];
    WriteLe32(le, w);
    bytes.insert(bytes.end(), le, le + 4);
  }
  // Trailing zeros keep the version block from being the last thing in the file, which comes to
  // 218 bytes.
  bytes.resize(bytes.size() + 50, 0);
  return bytes;
}

struct VersionCase {
  const char* name;
  // Each holds two 16-bit numbers, the high half first: 0x30001 and 0x20005 stand for 3, 1, 2, 5.
  DWORD ms, ls;
  const char* text;
};
class VersionText : public ::testing::TestWithParam<VersionCase> {};

TEST_P(VersionText, RunsTheLastThreeNumbersTogetherUnpadded) {
  cardlark_test::TempDir dir;
  const std::string path =
      dir.WriteFile("cardlark", ProgramWithVersion(GetParam().ms, GetParam().ls));
  EXPECT_EQ(ProductVersionTextOf(path.c_str()), GetParam().text);
}

// Only the first number is set off by a point: 3, 10, 0, 0 gives 3.1000. The text cannot be split
// back into numbers, since 3, 1, 12, 0 and 3, 11, 2, 0 would both read 3.1120. Case names use
// underscores because a test name may not contain points.
INSTANTIATE_TEST_SUITE_P(Versions, VersionText,
                         ::testing::Values(VersionCase{"v3_0_0_0", 0x30000, 0x0, "3.000"},
                                           VersionCase{"v3_1_2_5", 0x30001, 0x20005, "3.125"},
                                           VersionCase{"v3_10_0_0", 0x3000A, 0x0, "3.1000"},
                                           VersionCase{"v65535", 0xFFFFFFFF, 0xFFFF0001,
                                                       "65535.65535655351"}),
                         [](const auto& tc) { return std::string(tc.param.name); });

// A file without the tag and a file that does not exist give the same text. The parameterized
// suite registers under its Versions prefix, so this plain test shares its name but not its
// fixture.
TEST(VersionText, AnUnreadableVersionReadsZero) {
  cardlark_test::TempDir dir;
  const std::string plain = dir.WriteText("plain", "no version here");
  EXPECT_EQ(ProductVersionTextOf(plain.c_str()), "0.000");
  EXPECT_EQ(ProductVersionTextOf((dir / "missing").c_str()), "0.000");
  // Starting from 7 makes a stray write of zero show up as a failure.
  DWORD ms = 7, ls = 7;
  EXPECT_FALSE(GetVersionInfoOf(plain.c_str(), &ms, &ls));
  EXPECT_EQ(ms, 7u);  // outputs untouched
  EXPECT_EQ(ls, 7u);
}

TEST(VersionText, TheProgramCarriesTheBuildsVersion) {
  DWORD ms = 0, ls = 0;
  // Each call passes null for one output, so both halves must be obtainable on their own.
  ASSERT_TRUE(GetVersionInfo(&ms, nullptr));
  ASSERT_TRUE(GetVersionInfo(nullptr, &ls));
  EXPECT_EQ(ms, kCardlarkVersionMS);
  EXPECT_EQ(ls, kCardlarkVersionLS);
  // This text and the 3.000 below are literals, so a change of the build's version has to be made
  // here too.
  EXPECT_STREQ(CARDLARK_VERSION_TEXT, "3, 0, 0, 0");
  CString text;
  GetProductVersionText(text);
  EXPECT_EQ(text, "3.000");
}

// Each resource test installs the resources itself and can run alone; in a shared process the
// installation is therefore repeated.
TEST(Resources, StringTable) {
  InstallCardlarkResources();
  const std::pair<UINT, const char*> strings[] = {
      {101, "&About Cardlark..."}, {102, "Job Name"}, {103, "Date"},
      {104, "Time File"},          {105, "Strokes"},  {106, "Job Dictionary"},
      {107, "Missing Marker"},     {108, "Size"},     {109, "Advanced Options..."},
      {57344, "Cardlark"}};
  for (const auto& [id, text] : strings) {
    // A fresh string for each id keeps the text of the previous one from standing in after a
    // failed load.
    CString s;
    EXPECT_TRUE(s.LoadString(id)) << id;
    EXPECT_EQ(s, text) << id;
  }
}

TEST(Resources, TemplatesKeepTheirDefaultButtonsAndHiddenControls) {
  InstallCardlarkResources();
  struct Expect {
    UINT dialog;
    const char* caption;
    short cx, cy;
    int defaultButton;        // 0: none
    std::vector<int> hidden;  // controls without WS_VISIBLE
    // Compared element by element, so moving, adding or removing even an unnamed control means
    // editing this list. The hidden ids must follow template order as well.
    std::vector<int> order;   // ids in template order (-1: unnamed)
  };
  const Expect expects[] = {
      {IDD_ABOUTBOX, "About Cardlark", 235, 55, IDOK, {}, {-1, 1009, -1, IDOK}},
      {IDD_VOSKCF_DIALOG,
       "Cardlark",
       320,
       231,
       0,
       {4, 1010, 1011, 1024},
       {2, 1001, 1002, -1, -1, 1003, 3, 4, -1, 1010, 1011, 1012, 1020, 1024}},
      {IDD_READING, "Reading", 258, 90, 0, {1004, 1005}, {2, 1004, 1005}},
      {IDD_EXTRACTING, "Extracting File(s)", 186, 110, 0, {}, {2, 1004, 1007, 1008, 1009}},
      {IDD_OPTIONS,
       "Options",
       276,
       71,
       IDOK,
       {1013, 1014, 1023},
       {IDOK, IDCANCEL, 1013, 1014, 1015, 1018, 1022, 1023}},
      {IDD_OPTIONS_ADVANCED,
       "Options",
       276,
       114,
       IDOK,
       {},
       {IDOK, IDCANCEL, 1013, 1014, 1015, 1018, 1022, 1023}},
  };
  for (const Expect& e : expects) {
    const DialogTemplate* t = FindDialogTemplate(e.dialog);
    ASSERT_NE(t, nullptr) << e.dialog;
    EXPECT_STREQ(t->caption, e.caption);
    EXPECT_EQ(t->cx, e.cx);
    EXPECT_EQ(t->cy, e.cy);
    EXPECT_STREQ(t->fontName, "MS Sans Serif");
    EXPECT_EQ(t->pointSize, 8);
    std::vector<int> order, hidden;
    // Stays 0 when no default button is found, matching the "none" value in the table.
    int def = 0;
    for (std::size_t i = 0; i < t->itemCount; ++i) {
      const DialogItemTemplate& it = t->items[i];
      order.push_back(it.id);
      if (!(it.style & WS_VISIBLE)) hidden.push_back(it.id);
      // The class is checked first because the same low style bits mean something else for other
      // controls. Button types are numbers, not flags: an automatic check box is 3, which contains
      // the bit of a default push button, 1, so the masked value is compared whole.
      if (std::strcmp(it.className, "Button") == 0 &&
          (it.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON) {
        def = it.id;
      }
    }
    EXPECT_EQ(order, e.order) << e.dialog;
    EXPECT_EQ(hidden, e.hidden) << e.dialog;
    EXPECT_EQ(def, e.defaultButton) << e.dialog;
  }
}

// Each Options template is as tall as what it shows: no strip of the dialog
// lies empty above, between or below its visible controls.
TEST(Resources, OptionsTemplatesHaveNoEmptyArea) {
  InstallCardlarkResources();
  for (UINT id : {IDD_OPTIONS, IDD_OPTIONS_ADVANCED}) {
    SCOPED_TRACE(id);
    const DialogTemplate* t = FindDialogTemplate(id);
    ASSERT_NE(t, nullptr);
    std::vector<std::pair<int, int>> spans;  // top, bottom of each visible control
    for (std::size_t i = 0; i < t->itemCount; ++i) {
      const DialogItemTemplate& it = t->items[i];
      if (it.style & WS_VISIBLE) spans.emplace_back(it.y, it.y + it.cy);
    }
    ASSERT_FALSE(spans.empty());
    // The sweep below needs the tops in ascending order.
    std::sort(spans.begin(), spans.end());
    EXPECT_LE(spans.front().first, 14) << "empty strip at the top";
    int bottom = spans.front().second;
    for (const auto& [top, end] : spans) {
      EXPECT_LE(top - bottom, 12) << "empty strip above y=" << top;
      // Controls may stand side by side, so the lowest edge so far counts, not the last one. With
      // spans 7-60, 10-20 and 65-75, the gap before the third is 5, not 45.
      bottom = std::max(bottom, end);
    }
    EXPECT_LE(t->cy - bottom, 10) << "empty strip at the bottom";
  }
}

TEST(Resources, TheIconIsA32PixelImage) {
  InstallCardlarkResources();
  const IconResource* icon = IconFromHandle(LoadIconResource(IDR_MAINFRAME));
  ASSERT_NE(icon, nullptr);
  int w = 0, h = 0, colours = 0, chars = 0;
  ASSERT_EQ(std::sscanf(icon->xpm[0], "%d %d %d %d", &w, &h, &colours, &chars), 4);
  EXPECT_EQ(w, 32);
  EXPECT_EQ(h, 32);
  // One header line, the colour lines, then the pixel rows. A mismatch stops the test here, before
  // the loop indexes rows that may not exist.
  ASSERT_EQ(icon->xpmLines, static_cast<std::size_t>(1 + colours + h));
  for (int row = 0; row < h; ++row) {
    // A length equal to the width also means one character per pixel; two would give 64.
    EXPECT_EQ(std::strlen(icon->xpm[1 + colours + row]), 32u) << row;
  }
}

// Windows and the desktop take the icon at each of these sizes: every one is
// a PNG image of exactly that width and height.
TEST(Resources, TheIconComesAsAPngImageOfEachSize) {
  InstallCardlarkResources();
  const IconResource* icon = IconFromHandle(LoadIconResource(IDR_MAINFRAME));
  ASSERT_NE(icon, nullptr);
  std::vector<int> sizes;
  for (std::size_t i = 0; i < icon->imageCount; ++i) {
    const IconImage& image = icon->images[i];
    sizes.push_back(image.size);
    // The checks below read up to byte 23: 8 of signature, 4 of chunk length, 4 of chunk type,
    // then width and height.
    ASSERT_GT(image.length, 24u) << image.size;
    static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    EXPECT_EQ(std::memcmp(image.png, kSignature, 8), 0) << image.size;
    EXPECT_EQ(std::memcmp(image.png + 12, "IHDR", 4), 0) << image.size;
    // PNG stores numbers high byte first: 00 00 01 00 is 256.
    auto be32 = [&](std::size_t at) {
      return static_cast<int>((image.png[at] << 24) | (image.png[at + 1] << 16) |
                              (image.png[at + 2] << 8) | image.png[at + 3]);
    };
    EXPECT_EQ(be32(16), image.size) << "width";
    EXPECT_EQ(be32(20), image.size) << "height";
  }
  // Order counts too, and a missing, extra or repeated size fails.
  EXPECT_EQ(sizes, (std::vector<int>{16, 24, 32, 48, 64, 128, 256}));
}

}  // namespace
}  // namespace cardlark
